/*
 * Checks the socket choice against temporary home and runtime folders, creating files step by step
 * to change which sockets count as bound. The expected paths are spelled out here rather than
 * taken from the code under test, so a changed path or search order shows up as a failure. The
 * last test covers the choice of relay program.
 */
#include "cli/internal/config/client_config/relay_socket.h"

#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::client_config {
namespace relay_socket_test {
namespace {

// The folders are declared before the environment members because these read the folder paths
// while being built, and members are built in order of declaration.
class RelaySocket : public ::testing::Test {
 protected:
  void Touch(const std::string& rel) {
    const std::string path = home_.path() + "/" + rel;
    // A failed assertion here leaves this helper but not the calling test, which runs on.
    ASSERT_TRUE(base::MkdirAll(base::filepath::Dir(path)).ok());
    // An empty regular file will do, since bound means no more than that something exists at the
    // path.
    ASSERT_TRUE(base::WriteFile(path, "").ok());
  }
  std::string Home(const std::string& rel) const { return home_.path() + "/" + rel; }

  testing::TempDir home_;
  testing::TempDir runtime_;
  testing::ScopedEnv home_env_{"HOME", home_.path()};
  testing::ScopedEnv xdg_env_{"XDG_RUNTIME_DIR", runtime_.path()};
  const std::string prod_ = ".quillane/cli/sockets/transport.sock";
  const std::string beta_ = ".quillane/beta/cli/sockets/transport.beta.sock";
  const std::string legacy_beta_ = ".quillane/cli/sockets/transport.beta.sock";
  // Lets the expectations for "auto" hold in a beta build and in any other.
  const bool beta_build_ = build_channel::Text() == "beta";
};

TEST_F(RelaySocket, ProductionAndBeta) {
  EXPECT_EQ(TransportSocketFor(""), Home(prod_));
  EXPECT_EQ(TransportSocketFor("production"), Home(prod_));
  // An unknown transport word is treated as production, not as an error.
  EXPECT_EQ(TransportSocketFor("staging"), Home(prod_));
  EXPECT_EQ(DefaultTransportSocket(), Home(prod_));
  EXPECT_EQ(TransportSocketFor("beta"), Home(beta_));
  // The legacy file is made first to show that it wins while alone and loses once the newer one
  // exists.
  Touch(legacy_beta_);
  EXPECT_EQ(TransportSocketFor("beta"), Home(legacy_beta_));
  Touch(beta_);
  EXPECT_EQ(TransportSocketFor("beta"), Home(beta_));
}

TEST_F(RelaySocket, AutoFollowsTheBuildChannel) {
  // Nothing bound: the build channel's own socket.
  EXPECT_EQ(TransportSocketFor("auto"), Home(beta_build_ ? beta_ : prod_));
  // Only the other channel's socket bound: that one.
  Touch(beta_build_ ? prod_ : beta_);
  EXPECT_EQ(TransportSocketFor("auto"), Home(beta_build_ ? prod_ : beta_));
  // Both bound: the build channel's.
  Touch(beta_build_ ? beta_ : prod_);
  EXPECT_EQ(TransportSocketFor("auto"), Home(beta_build_ ? beta_ : prod_));
}

TEST_F(RelaySocket, LongHomeFallsBackToRuntimeFolder) {
  // The production path is HOME + 36 bytes; make it exactly 100, then 101.
  const std::string suffix = "/" + prod_;
  std::string exact = home_.path() + "/h";
  // The suffix is 37 bytes with its slash, so the padded home comes to 63. The subtraction is
  // unsigned, so the temporary folder's path may take up to 61 bytes.
  exact += std::string(100 - suffix.size() - exact.size(), 'x');
  {
    testing::ScopedEnv h("HOME", exact);
    EXPECT_EQ(DefaultTransportSocket().size(), 100u);
    EXPECT_EQ(DefaultTransportSocket(), exact + suffix);
  }
  const std::string longer = exact + "y";
  testing::ScopedEnv h("HOME", longer);
  EXPECT_EQ(DefaultTransportSocket(), runtime_.path() + "/quillane/transport.sock");
  // The beta path is too long here as well and keeps its own file name in the runtime folder.
  EXPECT_EQ(TransportSocketFor("beta"), runtime_.path() + "/quillane/transport.beta.sock");
  {
    // An empty XDG_RUNTIME_DIR is passed over just like a missing one.
    testing::ScopedEnv x("XDG_RUNTIME_DIR", "");
    testing::ScopedEnv t("TMPDIR", "/var/tmp");
    EXPECT_EQ(DefaultTransportSocket(), "/var/tmp/quillane/transport.sock");
    testing::ScopedEnv t2("TMPDIR", std::nullopt);
    EXPECT_EQ(DefaultTransportSocket(), "/tmp/quillane/transport.sock");
  }
  // The inner overrides have ended, so the fixture's runtime folder is expected again.
  testing::ScopedEnv none("HOME", "");
  EXPECT_EQ(DefaultTransportSocket(), runtime_.path() + "/quillane/transport.sock");
}

TEST_F(RelaySocket, ResolveOrder) {
  // Asking for beta throughout makes a wrongly skipped value visible, as the result would be a
  // beta path.
  EXPECT_EQ(ResolveSocket("/flag", "/env", "/conf", "beta"), "/flag");
  EXPECT_EQ(ResolveSocket("", "/env", "/conf", "beta"), "/env");
  EXPECT_EQ(ResolveSocket("", "", "/conf", "beta"), "/conf");
  EXPECT_EQ(ResolveSocket("", "", "", "beta"), Home(beta_));
  EXPECT_EQ(ResolveSocket("", "", "", ""), Home(prod_));
}

TEST_F(RelaySocket, RelayProgram) {
  testing::TempDir bin;
  // PATH holds just an empty folder, which keeps a relay program installed on the machine out of
  // the lookup.
  testing::ScopedEnv path("PATH", bin.path());
  Config c;
  EXPECT_EQ(c.ResolvedQuillaneBinFor("/x/transport.beta.sock"), "quillaneb-cli");
  // The mode makes the file executable, as a program search on PATH expects.
  ASSERT_TRUE(base::WriteFile(bin.Join("quillane-cli"), "#!/bin/sh\n", 0755).ok());
  EXPECT_EQ(c.ResolvedQuillaneBinFor("/x/transport.sock"), "quillane-cli");
  // A configured program wins over the socket's name, for beta and production alike.
  c.QuillaneBin = "/opt/q";
  EXPECT_EQ(c.ResolvedQuillaneBinFor("/x/transport.beta.sock"), "/opt/q");
  EXPECT_EQ(c.ResolvedQuillaneBinFor("/x/transport.sock"), "/opt/q");
}

}  // namespace
}  // namespace relay_socket_test
}  // namespace vantel::client_config
