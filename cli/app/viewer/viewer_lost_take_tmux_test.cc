// The stand-alone viewer an attach drops into when another device took
// write and the daemon closed this attach's stream as superseded: the
// whole program on a private tmux server against the daemon stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "standin/harness.h"

namespace vantel::app::viewer {
namespace viewer_lost_take_tmux_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using verb_kit::testing::TmuxRun;

constexpr const char* kScenario = R"({"auth": "required", "daemon_version": "v0.5.0",
    "login": {"unknown_keys": "accept"},
    "control": {"session.*": {"reply": {"sessions": [
      {"sid": "alpha111x", "name": "alpha", "state": "live", "alive": true, "pty": true, "cols": 80, "rows": 24,
       "writer": {"device": "phone", "fp": "SHA256:phonekey", "kind": "tui"}, "viewers": 2,
       "connections": [{"device": "phone", "fp": "SHA256:phonekey", "kind": "tui", "role": "writer", "stream": "pty"}]}],
      "chat": {"alpha111x": [{"seq": 1, "at": 1700000000, "device": "phone", "text": "hello from the phone"}]}}}},
    "pty": {"program": ["/bin/sh", "-c", "echo VIEWER-MARK; exec cat"]}})";

class ViewerLostTakeTmux : public tmux_rig::PairedStandinTmux {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    StartPaired(kScenario);
  }

  int CountNotesWith(const std::string& part) {
    int n = 0;
    auto log = standin_->FrameLog();
    if (!log.ok()) return 0;
    for (const auto& e : *log) {
      if (e.kind == "note" && e.note.find(part) != std::string::npos) ++n;
    }
    return n;
  }

  // The stand-in's log, for a failure's message.
  std::string Log() {
    std::string out;
    auto log = standin_->FrameLog();
    if (!log.ok()) return out;
    for (const auto& e : *log) {
      if (e.kind == "note") out += "note " + e.note + "\n";
      if (e.kind == "control") out += "control " + e.dir + " " + e.verb + " " + e.raw.substr(0, 200) + "\n";
    }
    return out;
  }

  // The session attached directly; then phone takes write (the watch's role
  // event) and the daemon closes this attach's stream as superseded. What
  // the program draws from its first screen on is copied to Drawn().
  std::unique_ptr<TmuxRun> AttachAndLoseWrite() {
    auto run = std::make_unique<TmuxRun>(home_.path(), std::vector<std::string>{"local", "-s", "alpha111x"},
                                         std::vector<std::string>{"VANTEL_STATE_DIR=" + home_.path() + "/state"},
                                         verb_kit::testing::TmuxOptions{.cols = 100, .rows = 30});
    EXPECT_TRUE(run->started());
    EXPECT_TRUE(run->WaitForScreen("VIEWER-MARK")) << run->Screen();
    EXPECT_TRUE(run->PipeOutput(Drawn()));
    EXPECT_TRUE(testing::Eventually([&] { return CountNotesWith("watch started") >= 1; }));
    EXPECT_FALSE(standin_->Command(
        R"(watch-event {"sid":"alpha111x","event":"role","role":"viewer","by_device":"phone","by_kind":"tui"})"));
    // The role event has reached the attach once it shows view mode.
    EXPECT_TRUE(run->WaitForScreen("view mode")) << run->Screen() << Log();
    EXPECT_FALSE(standin_->Command("close alpha111x superseded"));
    EXPECT_TRUE(run->WaitForScreen("viewing · alpha")) << run->Screen();
    return run;
  }
  std::string Drawn() const { return home_.path() + "/drawn.bytes"; }
};

TEST_F(ViewerLostTakeTmux, ASupersededAttachViewsTheSessionAndTakesItBack) {
  auto run = AttachAndLoseWrite();
  ASSERT_TRUE(run->WaitForScreen("writer: phone · 2 viewers")) << run->Screen();
  // The banner fades by itself after 8 s: it is read from what was drawn.
  ASSERT_TRUE(run->WaitForDrawn(Drawn(), "phone (tui) took write — viewing")) << run->Screen();
  // The live screen from session.sync, the transcript under it.
  ASSERT_TRUE(run->WaitForScreen("VIEWER-MARK")) << run->Screen();
  ASSERT_TRUE(testing::Eventually([&] { return Count("session.sync") >= 1; }));
  ASSERT_TRUE(testing::Eventually([&] { return Count("session.follow") >= 1; }));
  // The banner fades by itself.
  ASSERT_TRUE(testing::Eventually([&] { return run->Screen().find("took write — viewing") == std::string::npos; }))
      << run->Screen();

  ASSERT_TRUE(run->SendKeys({"c"}));
  ASSERT_TRUE(run->WaitForScreen("hello from the phone")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "/history"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  // The attach before cached the session's history: the viewer pages it.
  ASSERT_TRUE(run->WaitForScreen("alpha111x line 4")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"q"}));
  ASSERT_TRUE(run->WaitForScreen("viewing · alpha")) << run->Screen();

  const int attaches = CountNotesWith("pty attach sid alpha111x");
  ASSERT_TRUE(run->SendKeys({"t"}));
  ASSERT_TRUE(testing::Eventually([&] { return Count("session.take") == 1; })) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("asking phone…")) << run->Screen();
  ASSERT_FALSE(standin_->Command("take-grant"));
  // Granted: the viewer ends and the session is attached again.
  ASSERT_TRUE(testing::Eventually([&] { return CountNotesWith("pty attach sid alpha111x") > attaches; }))
      << run->Screen();
  ASSERT_TRUE(testing::Eventually([&] { return run->Screen().find("viewing ·") == std::string::npos; }))
      << run->Screen();
}

TEST_F(ViewerLostTakeTmux, QGoesToThePickerAndWithdrawsAPendingTake) {
  auto run = AttachAndLoseWrite();
  ASSERT_TRUE(run->SendKeys({"t"}));
  ASSERT_TRUE(testing::Eventually([&] { return Count("session.take") == 1; })) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("asking phone…")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"q"}));
  ASSERT_TRUE(run->WaitForScreen("new session (n)")) << run->Screen();
  ASSERT_TRUE(testing::Eventually([&] { return Count("session.take.cancel") == 1; })) << run->Screen();
  EXPECT_THAT(run->Screen(), Not(HasSubstr("viewing ·")));
}

}  // namespace
}  // namespace viewer_lost_take_tmux_test
}  // namespace vantel::app::viewer
