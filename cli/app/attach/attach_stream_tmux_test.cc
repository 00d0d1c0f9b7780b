// Whole-process test of the wire size: the program on a real terminal of a
// private tmux server, attached to a shell of the daemon stand-in; the sizes
// the stand-in was told as the remote program enters and leaves the
// alternate screen, and as the terminal's window is resized.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/testing.h"
#include "cli/app/session/attach_rows.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"

namespace vantel::app::attach {
namespace attach_stream_tmux_test {
namespace {

class AttachSizeTmux : public tmux_rig::LocalShellTmux {
 protected:
  bool LastResizeIs(const std::string& want) {
    return testing::Eventually([&] {
      auto r = Resizes();
      return !r.empty() && r.back() == want;
    });
  }
};

TEST_F(AttachSizeTmux, AlternateScreenAndWindowResizeReachTheDaemon) {
  std::unique_ptr<verb_kit::testing::TmuxRun> attached = Attach();
  verb_kit::testing::TmuxRun& run = *attached;
  ASSERT_TRUE(run.WaitForScreen("$ ")) << run.Screen();
  EXPECT_TRUE(Resizes().empty()) << "the init line carried the size";

  // A full-screen program leaves the composer box its rows below.
  run.SendKeys({"printf '\\033[?1049h\\033[>1u\\033[?1000h'", "Enter"});
  const std::string alt = "80x" + std::to_string(24 - session::BoxReserve());
  EXPECT_TRUE(LastResizeIs(alt)) << "resizes seen: " << Resizes().size();

  run.SendKeys({"printf '\\033[?1049l'", "Enter"});
  EXPECT_TRUE(LastResizeIs("80x24"));

  // Once attached (the connected title is up), a resize of the terminal's
  // window reaches the daemon.
  ASSERT_TRUE(testing::Eventually([&] { return run.Query("#{pane_title}").starts_with("\xE2\x97\x8F "); }));
  ASSERT_TRUE(run.ResizeWindow(100, 30));
  ASSERT_TRUE(run.WaitForQuery("#{window_width}x#{window_height}", "100x30"))
      << run.Query("#{window_width}x#{window_height}");
  EXPECT_TRUE(LastResizeIs("100x30"));
  run.SendKeys({"stty size", "Enter"});
  EXPECT_TRUE(run.WaitForScreen("30 100")) << run.Screen();

  const std::vector<std::string> all = Resizes();
  EXPECT_EQ(all, (std::vector<std::string>{alt, "80x24", "100x30"}));
}

}  // namespace
}  // namespace attach_stream_tmux_test
}  // namespace vantel::app::attach
