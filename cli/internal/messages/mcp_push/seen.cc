#include "cli/internal/messages/mcp_push/seen.h"

#include <algorithm>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"

namespace vantel::mcp_push {
namespace {

constexpr std::size_t kMaxLine = 64 * 1024;

}  // namespace

base::Result<std::string> SeenDir(const std::function<std::string(const std::string&)>& getenv, std::string_view app,
                                  std::string_view sid) {
  if (sid.empty() || sid == "." || sid == ".." || sid.find_first_of("/\\") != std::string_view::npos) {
    return base::Errorf("mcp_push: session id %q cannot name a directory", sid);
  }
  std::string root = getenv("XDG_STATE_HOME");
  if (!root.starts_with('/')) {
    const std::string home = getenv("HOME");
    if (!home.starts_with('/')) return base::Errorf("mcp_push: neither XDG_STATE_HOME nor HOME is an absolute path");
    root = base::filepath::Join(home, ".local", "state");
  }
  return base::filepath::Join(root, app, "mcp_push", sid);  // an empty app is no level
}

std::string Seen::path() const { return base::filepath::Join(dir_, "seen"); }

std::vector<std::string> Seen::Read(base::Error* err) const {
  *err = {};
  std::vector<std::string> ids;
  base::Result<std::string> text = base::ReadFile(path());
  if (!text.ok()) {
    if (!base::Is(text.error(), base::kNotExist)) *err = text.error();
    return ids;
  }
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    if (line.size() > kMaxLine) {
      *err = base::Errorf("mcp_push: %s: a line over %d bytes", path(), kMaxLine);
      return ids;
    }
    std::string id = base::strings::TrimSpace(line);
    if (!id.empty()) ids.push_back(std::move(id));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return ids;
}

std::set<std::string> Seen::Load(base::Error* err) const {
  base::Error ignored;
  std::vector<std::string> ids = Read(err != nullptr ? err : &ignored);
  return std::set<std::string>(ids.begin(), ids.end());
}

base::Error Seen::Add(std::string_view id) {
  std::lock_guard lock(mu_);
  base::Error err;
  std::vector<std::string> ids = Read(&err);
  if (err) return err;
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return {};
  ids.emplace_back(id);
  if (ids.size() > kMaxSeen) ids.erase(ids.begin(), ids.end() - kMaxSeen);
  VANTEL_TRY(base::MkdirAll(dir_, 0700));
  return Write(ids);
}

base::Error Seen::Remove(std::string_view id) {
  std::lock_guard lock(mu_);
  base::Error err;
  std::vector<std::string> ids = Read(&err);
  if (err) return err;
  const auto it = std::find(ids.begin(), ids.end(), id);
  if (it == ids.end()) return {};
  ids.erase(it);
  return Write(ids);
}

base::Error Seen::Write(const std::vector<std::string>& ids) const {
  std::string text;
  for (const std::string& i : ids) text += i + "\n";
  return base::WriteFileAtomic(path(), text, base::AtomicWriteOptions{.mode = 0600, .sync = true, .temp_pattern = "seen.*"});
}

}  // namespace vantel::mcp_push
