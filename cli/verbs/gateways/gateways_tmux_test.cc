// The gateways verb's question answered on a real terminal: a private tmux
// server runs the built program, the test reads the screen and types.
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/testing.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::verbs::gateways {
namespace gateways_tmux_test {
namespace {

using verb_kit::testing::Prog;
using verb_kit::testing::TmuxRun;

class GatewaysOnATerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel"), 0700));
    ASSERT_FALSE(base::WriteFile(ConfigFile(), R"({"gateways":{"local":{"kind":"local"}}})", 0600));
  }
  std::string ConfigFile() const {
    return home_.Join(".vantel") + "/" + std::string(build_channel::Names().ClientConfigFile);
  }

  vantel::testing::TempDir home_;
};

TEST_F(GatewaysOnATerminal, AddAnsweredYesAddsTheUser) {
  TmuxRun run(home_.path(), {"gw", "add", "alice@local"});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitForScreen(Prog() + ": add users alice to gateway local? [y/N] ")) << run.Screen();
  ASSERT_TRUE(run.SendKeys({"y", "Enter"}));
  EXPECT_EQ(run.WaitForExit(), 0) << run.Screen();
  EXPECT_NE(run.Screen().find("gateways add: local now has users alice (default alice)"), std::string::npos)
      << run.Screen();
  client_config::Config c;
  ASSERT_FALSE(client_config::LoadFromWithEnv(ConfigFile(), "", c));
  EXPECT_EQ(c.GatewaySelectedUser("local"), "alice");
}

TEST_F(GatewaysOnATerminal, OneInvalidNameAddsNobody) {
  const std::string before = vantel::testing::ReadFileOrEmpty(ConfigFile());
  TmuxRun run(home_.path(), {"gw", "add", "--user", "bad name", "--user", "bob", "alice@local"});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitForScreen("? [y/N] ")) << run.Screen();
  ASSERT_TRUE(run.SendKeys({"y", "Enter"}));
  EXPECT_EQ(run.WaitForExit(), 2) << run.Screen();
  EXPECT_NE(run.Screen().find(Prog() + ": gateways add: "), std::string::npos) << run.Screen();
  EXPECT_NE(run.Screen().find("bad name"), std::string::npos) << run.Screen();
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(ConfigFile()), before);
}

}  // namespace
}  // namespace gateways_tmux_test
}  // namespace vantel::verbs::gateways
