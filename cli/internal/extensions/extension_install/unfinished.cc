// The record of an install that has no current version yet. Between the
// first links and the current pointer a hook runs, which may take long and
// may be killed; what such a kill leaves is then told apart from what an
// unfinished removal leaves, and its links can be found and taken out.
#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "cli/internal/extensions/extension_install/install_internal.h"
#include "core/extension/state/state.h"

namespace vantel::extension_install {

VANTEL_JSON(Unfinished, (version, "version"), (install_root, "install_root"), (files, "files"))

namespace fp = base::filepath;

namespace {

constexpr std::string_view kUnfinishedFile = ".installing";
constexpr std::size_t kMaxUnfinished = 1 << 20;

std::string UnfinishedPath(const Installer& in, std::string_view name) {
  return fp::Join(fp::Join(in.registry.root, name), kUnfinishedFile);
}

}  // namespace

base::Error MarkUnfinished(const Installer& in, std::string_view name, const Unfinished& u) {
  VANTEL_ASSIGN_OR_RETURN(std::string body, base::json::Marshal(u));
  return base::WriteFileAtomic(UnfinishedPath(in, name), body + "\n", 0600);
}

base::Error ClearUnfinished(const Installer& in, std::string_view name) {
  const std::string path = UnfinishedPath(in, name);
  base::Result<base::FileInfo> st = base::Lstat(path);
  if (!st.ok()) return st.error();
  if (!st->exists) return {};
  return base::Remove(path);
}

base::Result<std::optional<Unfinished>> ReadUnfinished(const Installer& in, std::string_view name) {
  const std::string path = UnfinishedPath(in, name);
  base::Result<base::FileInfo> st = base::Lstat(path);
  if (!st.ok()) return base::Errorf("%s: %w", path, st.error());
  if (!st->exists) return std::optional<Unfinished>();
  if (st->is_symlink || !st->is_reg) return base::Errorf("%w: %s is not a regular file", kErrRefused, path);
  VANTEL_ASSIGN_OR_RETURN(std::string body, base::ReadRegularFile(path, kMaxUnfinished));
  Unfinished u;
  if (base::Error err = base::json::Unmarshal(body, u)) return base::Errorf("%s: %w", path, err);
  return std::optional<Unfinished>(std::move(u));
}

base::Result<std::optional<Unfinished>> UnfinishedInstall(const Installer& in, std::string_view name) {
  VANTEL_ASSIGN_OR_RETURN(std::optional<std::string> left, Leftover(in, name));
  if (!left) return std::optional<Unfinished>();
  return ReadUnfinished(in, name);
}

base::Error UnfinishedError(const Installer& in, std::string_view name, const Unfinished& u) {
  return base::Errorf("the install of %s did not finish; run %s extension uninstall %s to remove it and its links",
                      u.version, in.names.Client, name);
}

base::Result<std::vector<std::pair<std::string, Unfinished>>> UnfinishedInstalls(const Installer& in) {
  std::vector<std::pair<std::string, Unfinished>> out;
  base::Result<std::vector<std::string>> names = base::Readdir(in.registry.root);
  if (!names.ok()) {
    if (base::ErrnoOf(names.error()) == ENOENT) return out;
    return base::Errorf("%s: %w", in.registry.root, names.error());
  }
  for (const std::string& name : *names) {
    if (!extension::state::IsName(name)) continue;
    VANTEL_ASSIGN_OR_RETURN(std::optional<Unfinished> u, UnfinishedInstall(in, name));
    if (u) out.emplace_back(name, std::move(*u));
  }
  return out;
}

}  // namespace vantel::extension_install
