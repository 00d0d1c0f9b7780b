// Copy joining in the whole program, on a real terminal (a private tmux
// server) attached to a shell of the daemon stand-in: an empty bracketed
// paste is this client's copy-join request and never reaches the shell.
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
namespace attach_copy_join_tmux_test {
namespace {

using verb_kit::testing::TmuxRun;

class CopyJoinTmuxTest : public tmux_rig::PairedShellTmux {
 protected:
  std::string Prompt() const override { return "cj$ "; }
};

TEST_F(CopyJoinTmuxTest, AnEmptyBracketedPasteSendsNothing) {
  TmuxRun run(home_.path(), {"local", "--user", "alice", "-s", "s1"}, Env());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitForScreen("cj$ ")) << run.Screen();
  ASSERT_TRUE(run.SendKeys({"echo before-$((1+2))", "Enter"}));
  ASSERT_TRUE(run.WaitForScreen("before-3")) << run.Screen();

  // ESC [ 200 ~ ESC [ 201 ~, byte for byte.
  ASSERT_TRUE(run.SendKeys({"-H", "1b", "5b", "32", "30", "30", "7e", "1b", "5b", "32", "30", "31", "7e"}));
  ASSERT_TRUE(run.SendKeys({"echo after-$((3+4))", "Enter"}));
  ASSERT_TRUE(run.WaitForScreen("after-7")) << run.Screen();
  for (const std::string& f : SentFrames()) {
    EXPECT_EQ(f.find("\x1b[20"), std::string::npos) << f;
  }

  ExitThroughThePicker(run);
}

}  // namespace
}  // namespace attach_copy_join_tmux_test
}  // namespace vantel::app::attach
