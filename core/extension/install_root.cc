#include "core/extension/install_root.h"

#include <algorithm>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "core/extension/manifest.h"
#include "core/extension/manifest_rules.h"

namespace vantel::extension {

const base::Error& kErrInstallRoot = base::Sentinel("extension: install root");

bool isCleanAbsolute(std::string_view p) {
  return !p.empty() && p.front() == '/' && base::filepath::Clean(p) == p;
}

base::Result<std::string> underHome(std::string_view home, std::string_view p) {
  if (!isHomePath(p)) return base::Errorf("%w: %q is not under ~/", kErrInstallRoot, p);
  return base::filepath::Join(home, p.substr(2));
}

base::Result<std::string> InstallRoot::Resolve(const std::function<std::string(std::string_view)>& getenv,
                                               std::string_view home_dir) const {
  if (!isCleanAbsolute(home_dir)) {
    return base::Errorf("%w: home %q is not an absolute, clean path", kErrInstallRoot, home_dir);
  }
  if (!home.empty()) return underHome(home_dir, home);
  if (env.empty()) return base::Errorf("%w: the manifest declares none", kErrInstallRoot);
  if (std::find(std::begin(kInstallRootVars), std::end(kInstallRootVars), env) == std::end(kInstallRootVars)) {
    std::vector<std::string> names(std::begin(kInstallRootVars), std::end(kInstallRootVars));
    return base::Errorf("%w: %s is not one of %s", kErrInstallRoot, env, base::strings::Join(names, ", "));
  }
  if (!IsSafePath(path)) return base::Errorf("%w: path %q is not a safe relative path", kErrInstallRoot, path);
  const std::string value = getenv(env);
  if (value.empty()) return underHome(home_dir, default_path);
  if (!isCleanAbsolute(value)) {
    return base::Errorf("%w: %s=%q is not an absolute, clean path", kErrInstallRoot, env, value);
  }
  return base::filepath::Join(value, path);
}

}  // namespace vantel::extension
