// The offline check of installed versions: the kept package proved again,
// the links of its install root, its Mach-O files. Reads only.
#include <algorithm>

#include "base/files.h"
#include "base/format.h"
#include "cli/internal/extensions/extension_install/install_internal.h"

namespace vantel::extension_install {

namespace fp = base::filepath;

namespace {

// Each file of the manifest must have a symlink at the same relative path under the install root.
// The link's text is compared, not where it leads, so a relative link to the right file fails too.
// The first mismatch ends the check.
base::Error CheckLinks(const extension::Installed& inst) {
  const std::string& root = inst.receipt.install_root;
  // Without an install root there are no links to prove.
  if (root.empty()) return {};
  for (const std::string& f : inst.manifest.files) {
    const std::string link = fp::Join(root, f);
    const std::string want = fp::Join(inst.FilesDir(), f);
    base::Result<std::string> got = base::Readlink(link);
    if (!got.ok()) return base::Errorf("%s: not linked to the installed version: %w", link, got.error());
    if (*got != want) return base::Errorf("%s: links to %s, not to the installed version", link, *got);
  }
  return {};
}

// Runs from the package to the links to the Mach-O files and stops at the first failure, which
// goes into the report and not to the caller as an error.
Report CheckOne(const Installer& in, const base::Context& ctx, const extension::Installed& inst) {
  Report r{.name = inst.name, .version = inst.version, .key_id = inst.receipt.key_id, .dev = inst.receipt.dev};
  base::Result<extension::Verified> v = inst.Check(in.trust);
  if (!v.ok()) {
    r.err = v.error();
    return r;
  }
  // Set before the later steps, so a package of 7 files with a broken link reports both 7 files
  // and the error.
  r.files = static_cast<int>(v->files.size());
  if (base::Error err = CheckLinks(inst)) {
    r.err = err;
    return r;
  }
  for (const extension::File& f : v->files) {
    if (!f.macho) continue;
    const std::string path = fp::Join(inst.FilesDir(), f.path);
    // With no checker wired, a Mach-O file fails the report; skipping it would pass a file nobody
    // had looked at.
    if (!in.macho) {
      r.err = base::Errorf("%w: %s is a Mach-O file and no signature check is wired", kErrRefused, path);
      return r;
    }
    if (base::Error err = in.macho->Check(ctx, path)) {
      r.err = err;
      return r;
    }
  }
  return r;
}

}  // namespace

base::Result<std::vector<Report>> Installer::Check(const base::Context& ctx, const std::vector<std::string>& names) const {
  VANTEL_ASSIGN_OR_RETURN(std::vector<extension::Installed> installed, registry.List());
  // An install that did not finish is reported with the command that
  // removes it: its links may well run, but nothing recorded it.
  VANTEL_ASSIGN_OR_RETURN(auto unfinished, UnfinishedInstalls(*this));
  // One unknown name fails the whole call before any package is proved, even when the other names
  // are installed.
  for (const std::string& n : names) {
    if (std::none_of(installed.begin(), installed.end(), [&](const extension::Installed& i) { return i.name == n; }) &&
        std::none_of(unfinished.begin(), unfinished.end(), [&](const auto& u) { return u.first == n; })) {
      return base::Errorf("%w: %s", kErrNotInstalled, n);
    }
  }
  std::vector<Report> out;
  for (const extension::Installed& i : installed) {
    // The walk is over what is installed, not over names, so a name given twice still yields one
    // report.
    if (!names.empty() && std::find(names.begin(), names.end(), i.name) == names.end()) continue;
    out.push_back(CheckOne(*this, ctx, i));
  }
  for (const auto& [name, u] : unfinished) {
    if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end()) continue;
    out.push_back(Report{.name = name, .version = u.version, .err = UnfinishedError(*this, name, u)});
  }
  // Stable, so a name found in both lists keeps its installed report ahead of the unfinished one.
  std::stable_sort(out.begin(), out.end(), [](const Report& a, const Report& b) { return a.name < b.name; });
  return out;
}

}  // namespace vantel::extension_install
