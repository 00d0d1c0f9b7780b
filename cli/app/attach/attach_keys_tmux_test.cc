// The key loop in the whole program, on a real terminal (a private tmux
// server) attached to a shell of the daemon stand-in: keys reach the shell
// as input frames, and while the remote output says a nested client runs,
// keys go to it raw until a double Ctrl+] ends the nesting here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "core/protocol/pty_frame.h"
#include "standin/harness.h"

namespace vantel::app::attach {
namespace attach_keys_tmux_test {
namespace {

using verb_kit::testing::TmuxRun;

class KeysTmuxTest : public tmux_rig::PairedShellTmux {
 protected:
  std::string Prompt() const override { return "keys$ "; }
};

TEST_F(KeysTmuxTest, NestedClientGetsRawKeysUntilADoubleCtrlRBracket) {
  TmuxRun run(home_.path(), {"local", "--user", "alice", "-s", "s1"}, Env());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitForScreen("keys$ ")) << run.Screen();

  // The remote output announces a nested client.
  ASSERT_TRUE(run.SendKeys({"printf '\\033]5227;nest=1\\007'; echo nested-$((1+1))", "Enter"}));
  ASSERT_TRUE(run.WaitForScreen("nested-2")) << run.Screen();

  // Ctrl+\ (the lock key here) goes to the nested client as it is.
  ASSERT_TRUE(run.SendKeys({"C-\\"}));
  EXPECT_TRUE(WaitSent("1:\x1c"));

  // A double Ctrl+] ends the nesting: the remote program is nudged to
  // redraw (a resize, then Ctrl+L).
  ASSERT_TRUE(run.SendKeys({"C-]", "C-]"}));
  EXPECT_TRUE(WaitSent("1:\x0c"));

  // Now Ctrl+\ is this client's own key again, the lock key: nothing is
  // sent, and the bare lock it gives opens on Enter. (The shell's line
  // still holds the raw keys; a new line starts afresh.)
  const int enters = CountSent("1:\r");
  ASSERT_TRUE(run.SendKeys({"C-\\"}));
  ASSERT_TRUE(run.WaitForScreen("  passphrase: ")) << run.Screen();
  ASSERT_TRUE(run.SendKeys({"Enter"}));
  ASSERT_TRUE(vantel::testing::Eventually([&] { return run.Screen().find("  passphrase: ") == std::string::npos; }))
      << run.Screen();
  // Enter again until one reaches the shell (a second empty line costs
  // nothing).
  const auto enter_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (CountSent("1:\r") == enters && std::chrono::steady_clock::now() < enter_by) {
    ASSERT_TRUE(run.SendKeys({"Enter"}));
    for (int i = 0; i < 20 && CountSent("1:\r") == enters; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ASSERT_GT(CountSent("1:\r"), enters);
  ASSERT_TRUE(run.SendKeys({"echo after-$((2+2))", "Enter"}));
  EXPECT_TRUE(run.WaitForScreen("after-4")) << run.Screen();
  EXPECT_EQ(CountSent("1:\x1c"), 1);

  ExitThroughThePicker(run);
}

}  // namespace
}  // namespace attach_keys_tmux_test
}  // namespace vantel::app::attach
