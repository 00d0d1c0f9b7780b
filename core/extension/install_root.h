// Where an extension's payload files are linked: the install root its
// manifest declares, resolved against the user's home folder and
// environment. Pure; the environment is read only through the function the
// caller passes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace vantel::extension {

extern const base::Error& kErrInstallRoot;  // "extension: install root"

// A manifest's install_root, in one of two forms: the string form ("~/" and
// a safe relative path, in home) or the object form (a folder variable, a
// safe relative path below it, and a "~/" default for when the variable is
// unset or empty). All empty when the manifest declares none.
struct InstallRoot {
  std::string home;
  std::string env;
  std::string path;
  std::string default_path;  // the manifest's "default"

  bool IsSet() const { return !home.empty() || !env.empty(); }

  // The absolute folder, or an error that wraps kErrInstallRoot. `getenv`
  // gives a variable's value ("" when unset); `home` must be absolute and
  // clean. A folder variable's value is used as it is, even outside home.
  base::Result<std::string> Resolve(const std::function<std::string(std::string_view)>& getenv,
                                    std::string_view home) const;
};

// The four folder variables an install root may name.
inline constexpr std::string_view kInstallRootVars[] = {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                                        "XDG_STATE_HOME"};

// The folder p ("~/" and a safe relative path) below home.
base::Result<std::string> underHome(std::string_view home, std::string_view p);

// p is not empty, begins with a slash and is its own lexically cleaned form.
bool isCleanAbsolute(std::string_view p);

}  // namespace vantel::extension
