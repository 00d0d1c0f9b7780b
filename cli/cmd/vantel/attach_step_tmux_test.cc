// The session flow in the whole program, on a real terminal (a private tmux
// server) against the daemon stand-in on the local route: what a direct
// attach of a missing session ends with, and the local record an attach
// leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "standin/harness.h"

namespace vantel::cmd {
namespace attach_step_tmux_test {
namespace {

using verb_kit::testing::TmuxRun;

class FlowTmuxTest : public tmux_rig::PairedShellTmux {
 protected:
  std::string Prompt() const override { return "flow$ "; }
  std::string DaemonVersion() const override { return ""; }

  std::string ConnLog() const {
    std::string all;
    auto names = base::Readdir(State() + "/logs");
    if (names.ok()) {
      for (const std::string& n : *names) all += vantel::testing::ReadFileOrEmpty(State() + "/logs/" + n);
    }
    return all;
  }
};

// A session the box does not list goes to the picker with its notice and a
// "direct_missing" event; the picker lists the box's sessions and q ends the
// run.
TEST_F(FlowTmuxTest, DirectMissingSessionEndsAtThePicker) {
  TmuxRun run(home_.path(), {"local", "--user", "alice", "-s", "nosuch"}, Env());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitForScreen("no session nosuch for alice")) << run.Screen();
  ASSERT_TRUE(run.WaitForScreen("s1")) << run.Screen();
  EXPECT_THAT(run.Screen(), ::testing::Not(::testing::HasSubstr("did not answer")));
  EXPECT_THAT(ConnLog(), ::testing::HasSubstr(R"("event":"picker","cause":"direct_missing")"));
  ASSERT_TRUE(run.SendKeys({"q"}));
  EXPECT_EQ(run.WaitForExit(), 0) << run.Screen();
}

// A direct attach finds or makes the session's local record, takes the
// daemon's name for it and reaches the remote shell.
TEST_F(FlowTmuxTest, AttachLeavesItsLocalRecordNamedLikeTheDaemon) {
  TmuxRun run(home_.path(), {"local", "--user", "alice", "-s", "s1"}, Env());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitForScreen("flow$ ")) << run.Screen();
  {
    vantel::testing::ScopedEnv state("VANTEL_STATE_DIR", State());
    auto all = local_session::ListAllForUser("alice");
    ASSERT_TRUE(all.ok()) << all.error().Text();
    int found = 0;
    for (const auto& [gateway, records] : *all) {
      for (const local_session::Meta& m : records) {
        if (m.PtySid != "s1") continue;
        ++found;
        EXPECT_EQ(m.Name, "shell");
        EXPECT_EQ(m.NameSource, "auto");
        EXPECT_EQ(m.SyncedPtyName, "shell");
        EXPECT_EQ(m.User, "alice");
        EXPECT_GT(m.LastUsedAt, 0);
      }
    }
    EXPECT_EQ(found, 1);
  }
  ExitThroughThePicker(run);
}

}  // namespace
}  // namespace attach_step_tmux_test
}  // namespace vantel::cmd
