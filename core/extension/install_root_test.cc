#include "core/extension/install_root.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vantel::extension {
namespace install_root_test {
namespace {

// The resolved folder, or the error's text.
std::string Resolve(const InstallRoot& root, const std::map<std::string, std::string>& env,
                    std::string home = "/home/u") {
  auto getenv = [&env](std::string_view name) {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::string() : it->second;
  };
  base::Result<std::string> r = root.Resolve(getenv, home);
  if (!r.ok()) {
    EXPECT_TRUE(base::Is(r.error(), kErrInstallRoot)) << r.error().Text();
    return r.error().Text();
  }
  return *r;
}

TEST(InstallRoot, HomeForm) {
  EXPECT_EQ(Resolve({.home = "~/bin"}, {}), "/home/u/bin");
  EXPECT_EQ(Resolve({.home = "~/../x"}, {}), R"(extension: install root: "~/../x" is not under ~/)");
  for (const char* home : {"/home/u/", "home/u", "", "/home/./u"}) {
    EXPECT_EQ(Resolve({.home = "~/bin"}, {}, home),
              std::string("extension: install root: home \"") + home + "\" is not an absolute, clean path");
  }
  EXPECT_EQ(Resolve({.home = "~/bin"}, {}, "/"), "/bin");
}

TEST(InstallRoot, VariableForm) {
  const InstallRoot xdg{.env = "XDG_DATA_HOME", .path = "acme/bin", .default_path = "~/.local/share/acme/bin"};
  EXPECT_EQ(Resolve(xdg, {}), "/home/u/.local/share/acme/bin");
  EXPECT_EQ(Resolve(xdg, {{"XDG_DATA_HOME", ""}}), "/home/u/.local/share/acme/bin");
  EXPECT_EQ(Resolve(xdg, {{"XDG_DATA_HOME", "/data"}}), "/data/acme/bin");
  EXPECT_EQ(Resolve(xdg, {{"XDG_DATA_HOME", "/data/"}}),
            R"(extension: install root: XDG_DATA_HOME="/data/" is not an absolute, clean path)");
  EXPECT_EQ(Resolve(xdg, {{"XDG_DATA_HOME", "data"}}),
            R"(extension: install root: XDG_DATA_HOME="data" is not an absolute, clean path)");

  InstallRoot home_var = xdg;
  home_var.env = "HOME";
  home_var.path = "../x";  // looked at only once the variable passes
  EXPECT_EQ(Resolve(home_var, {}),
            "extension: install root: HOME is not one of XDG_CACHE_HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME");
  InstallRoot bad_path = xdg;
  bad_path.path = "../x";
  EXPECT_EQ(Resolve(bad_path, {}), R"(extension: install root: path "../x" is not a safe relative path)");
  InstallRoot bad_default = xdg;
  bad_default.default_path = "/opt";
  EXPECT_EQ(Resolve(bad_default, {}), R"(extension: install root: "/opt" is not under ~/)");
}

TEST(InstallRoot, NoneDeclared) {
  EXPECT_FALSE(InstallRoot{}.IsSet());
  EXPECT_TRUE(InstallRoot{.env = "XDG_DATA_HOME"}.IsSet());
  EXPECT_EQ(Resolve({}, {}), "extension: install root: the manifest declares none");
}

}  // namespace
}  // namespace install_root_test
}  // namespace vantel::extension
