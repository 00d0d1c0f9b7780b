// The whole program on a real terminal of a private tmux server, attached to
// a shell of the daemon stand-in: a full-screen remote program's modes as
// the terminal sees them, what reaches the terminal when it leaves, and the
// sizes the daemon is told on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "core/protocol/pty_frame.h"
#include "standin/harness.h"

namespace vantel::app::attach {
namespace attach_output_tmux_test {
namespace {

using vantel::testing::Eventually;
using verb_kit::testing::TmuxRun;

using OutputTmux = tmux_rig::LocalShellTmux;

TEST_F(OutputTmux, FullScreenProgramsModesAreUndoneWhenItLeaves) {
  std::unique_ptr<TmuxRun> attached = Attach();
  TmuxRun& run = *attached;
  ASSERT_TRUE(run.WaitForScreen("$ ")) << run.Screen();
  const std::string piped = home_.Join("pane-output");
  ASSERT_TRUE(run.PipeOutput(piped));

  // Entering: the mouse reaches the terminal, and the remote screen leaves
  // the box's rows free.
  run.SendKeys({"printf '\\033[?1049h\\033[>1u\\033[?1000h'", "Enter"});
  ASSERT_TRUE(run.WaitForQuery("#{mouse_standard_flag}", "1")) << run.Screen();
  ASSERT_TRUE(Eventually([&] { return !Resizes().empty(); }));
  EXPECT_EQ(Resizes(), std::vector<std::string>{"80x18"});

  // Leaving without undoing them: the client undoes both, right after the
  // leave, and the rows come back.
  run.SendKeys({"printf '\\033[?1049l'", "Enter"});
  ASSERT_TRUE(run.WaitForQuery("#{mouse_standard_flag}", "0")) << run.Screen();
  const std::string healed = "\x1b[?1049l\x1b[<9999u\x1b[?9l\x1b[?1000l";
  ASSERT_TRUE(Eventually([&] { return vantel::testing::ReadFileOrEmpty(piped).find(healed) != std::string::npos; }))
      << base::Quote(vantel::testing::ReadFileOrEmpty(piped));
  ASSERT_TRUE(Eventually([&] { return Resizes().size() == 2; }));
  EXPECT_EQ(Resizes(), (std::vector<std::string>{"80x18", "80x24"}));
}

}  // namespace
}  // namespace attach_output_tmux_test
}  // namespace vantel::app::attach
