// The stand-alone viewer in the whole program on a real terminal (a private
// tmux server) against the daemon stand-in, opened from the picker's watch
// key: the live screen from session.sync with the transcript under it, the
// chat, /history without a cache, a take granted (the session is attached
// at once), q back to the picker, and a sync refusal followed silently.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "standin/harness.h"

namespace vantel::app::viewer {
namespace viewer_tmux_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using verb_kit::testing::TmuxRun;

const std::string kScenario =
    tmux_rig::PairedScenario(R"({"sessions": [
      {"sid": "alpha111x", "name": "alpha", "state": "live", "alive": true, "pty": true, "cols": 80, "rows": 24,
       "writer": {"device": "phone", "fp": "SHA256:phonekey", "kind": "app"}, "viewers": 2}],
      "chat": {"alpha111x": [{"seq": 1, "at": 1700000000, "device": "phone", "text": "hello from the phone"}]}})",
                             R"({"program": ["/bin/sh", "-c", "echo VIEWER-MARK; exec cat"]})");

class ViewerTmux : public tmux_rig::PairedStandinTmux {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    StartPaired(kScenario);
  }

  std::unique_ptr<TmuxRun> StartViewer() {
    auto run = std::make_unique<TmuxRun>(home_.path(), std::vector<std::string>{"local"},
                                         std::vector<std::string>{"VANTEL_STATE_DIR=" + home_.path() + "/state"},
                                         verb_kit::testing::TmuxOptions{.cols = 100, .rows = 30});
    EXPECT_TRUE(run->started());
    EXPECT_TRUE(run->WaitForScreen("alpha")) << run->Screen();
    EXPECT_TRUE(run->SendKeys({"Down", "w"}));
    EXPECT_TRUE(run->WaitForScreen("viewing · alpha")) << run->Screen();
    return run;
  }
};

TEST_F(ViewerTmux, ShowsTheWriterScreenChatAndTakesWrite) {
  auto run = StartViewer();
  ASSERT_TRUE(run->WaitForScreen("writer: phone · 2 viewers")) << run->Screen();
  // The live screen arrives through session.sync.
  ASSERT_TRUE(run->WaitForScreen("VIEWER-MARK")) << run->Screen();
  EXPECT_GE(Count("session.sync"), 1);
  EXPECT_EQ(Count("session.screen"), 0);

  ASSERT_TRUE(run->SendKeys({"c"}));
  ASSERT_TRUE(run->WaitForScreen("hello from the phone")) << run->Screen();
  EXPECT_THAT(run->Screen(), HasSubstr("send pasteable (/chat --paste <text>)"));
  // The notice fades by itself after 8 s: it is read from what was drawn.
  const std::string drawn = home_.Join("drawn.bytes");
  ASSERT_TRUE(run->PipeOutput(drawn));
  ASSERT_TRUE(run->SendKeys({"-l", "/history"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForDrawn(drawn, "history: this session has no local cache")) << run->Screen();

  ASSERT_TRUE(run->SendKeys({"t"}));
  ASSERT_TRUE(testing::Eventually([&] { return Count("session.take") == 1; })) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("asking phone…")) << run->Screen();
  ASSERT_FALSE(standin_->Command("take-grant"));
  // Granted: the viewer ends and the session is attached for writing.
  ASSERT_TRUE(testing::Eventually([&] {
    auto log = standin_->FrameLog();
    if (!log.ok()) return false;
    for (const auto& e : *log) {
      if (e.note.find("pty attach sid alpha111x") != std::string::npos) return true;
    }
    return false;
  })) << run->Screen();
  EXPECT_THAT(run->Screen(), Not(HasSubstr("viewing ·")));
}

TEST_F(ViewerTmux, QReturnsToThePickerAndLeavingCancelsAPendingTake) {
  auto run = StartViewer();
  ASSERT_TRUE(run->SendKeys({"t"}));
  ASSERT_TRUE(testing::Eventually([&] { return Count("session.take") == 1; })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"q"}));
  ASSERT_TRUE(run->WaitForScreen("new session (n)")) << run->Screen();
  ASSERT_TRUE(testing::Eventually([&] { return Count("session.take.cancel") == 1; })) << run->Screen();
}

TEST_F(ViewerTmux, AHolderWithoutSyncIsFollowedBySnapshotsSilently) {
  ASSERT_FALSE(standin_->Command("sync-refuse holder too old for session.sync"));
  auto run = StartViewer();
  ASSERT_TRUE(testing::Eventually([&] { return Count("session.screen") == 1; })) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("VIEWER-MARK")) << run->Screen();
  EXPECT_THAT(run->Screen(), Not(HasSubstr("holder too old")));
}

}  // namespace
}  // namespace viewer_tmux_test
}  // namespace vantel::app::viewer
