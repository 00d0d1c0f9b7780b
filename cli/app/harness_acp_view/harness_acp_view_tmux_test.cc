// Whole-process tests of an ACP harness shown in place of the session: the
// program on an 80 x 24 pane of a private tmux server (TZ=UTC), attached to
// the stand-in's shell session s1, whose box runs the ACP harness
// 2025-01-01-demo/agent (agent x) over the two-turn fixture of the
// transcript model's tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"

namespace vantel::app::harness_acp_view {
namespace harness_acp_view_tmux_test {
namespace {

using vantel::testing::Eventually;
using verb_kit::testing::TmuxRun;

constexpr char kAgent[] = "2025-01-01-demo/agent";

std::string Fixture() {
  const char* root = std::getenv("VANTEL_SOURCE_DIR");
  return std::string(root ? root : ".") + "/cli/app/harness_acp/testdata/two_turns.jsonl";
}

std::string Scenario() {
  return R"({
  "daemon_version": "v0.5.0",
  "auth": "required",
  "login": {"unknown_keys": "accept"},
  "control": {
    "session.*": {"reply": {"sessions": [
      {"sid": "s1", "name": "shell", "shell": "sh", "cols": 80, "rows": 24, "state": "running", "alive": true}
    ]}},
    "harness.*": {"reply": {"harnesses": [
      {"harness": ")" + std::string(kAgent) + R"(", "project": "2025-01-01-demo", "name": "agent",
       "state": "running", "started_at": 1735689600, "transport": "acp", "agent": "x", "session": "s1",
       "turn_s": 2.5, "transcript": ")" + Fixture() + R"("}]}},
    "message.*": {"reply": {"endpoint": "s:s1"}},
    "notify.subscribe": {"reply": {"ok": true}}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}}
})";
}

class ACPViewTmux : public tmux_rig::LocalShellTmux {
 protected:
  std::string Scenario() const override { return harness_acp_view_tmux_test::Scenario(); }

  // The attach with the ACP harness shown and its transcript drawn; the
  // composer closed with the line that showed it, so keys reach the view.
  std::unique_ptr<TmuxRun> StartShown(const std::vector<std::string>& env = {}) {
    std::vector<std::string> all{"TZ=UTC"};
    all.insert(all.end(), env.begin(), env.end());
    std::unique_ptr<TmuxRun> run = Attach("", "", all);
    EXPECT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
    Compose(*run, std::string("/harness ") + kAgent);
    EXPECT_TRUE(run->WaitForScreen("turn 2 end_turn · 12.4s")) << run->Screen() << Dump();
    return run;
  }

  // The open composer closed (Esc), so keys reach the view.
  static void CloseComposer(TmuxRun& run) {
    ASSERT_TRUE(Eventually([&] { return run.Screen().find("❯") != std::string::npos; })) << run.Screen();
    run.SendKeys({"Escape"});
    EXPECT_TRUE(Eventually([&] { return run.Screen().find("❯") == std::string::npos; })) << run.Screen();
  }

  std::vector<std::string> GuardViolations() {
    std::vector<std::string> out;
    for (const std::string& n : Notes()) {
      if (n.starts_with("acp guard violation")) out.push_back(n);
    }
    return out;
  }
  // The init lines of ACP harness streams the stand-in read, in order.
  std::vector<base::json::Value> HarnessInits() {
    std::vector<base::json::Value> out;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "init" && l.dir == "in" && l.raw.find(R"("kind":"harness")") != std::string::npos) {
        out.push_back(l.json);
      }
    }
    return out;
  }
  static std::int64_t Offset(const base::json::Value& line) {
    const base::json::Value* v = line.Find("from_offset");
    return v ? v->Int64().value_or(-1) : 0;
  }
  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  std::string Dump() { return base::strings::Join(Notes(), "\n"); }
  void Command(const std::string& line) { ASSERT_FALSE(daemon_->Command(line)) << line; }
};

TEST_F(ACPViewTmux, TheTranscriptFillsTheRowsAboveTheComposerAndItsLinesBecomePrompts) {
  std::unique_ptr<TmuxRun> run = StartShown();
  run->SendKeys({"C-]"});
  ASSERT_TRUE(run->WaitForScreen("acp x")) << run->Screen();
  std::string screen = run->Screen();
  EXPECT_NE(screen.find("10:00:00 you › run the tests"), std::string::npos) << screen;
  EXPECT_NE(screen.find("▸ Run tests · exit 0 · 3.2s"), std::string::npos) << screen;
  EXPECT_NE(screen.find("acp x"), std::string::npos) << screen;
  EXPECT_NE(screen.find("idle · wakeable"), std::string::npos) << screen;
  EXPECT_NE(screen.find("enter sends a message to agent · ctrl+] → harness"), std::string::npos) << screen;

  // A line of the composer is a prompt to h:<ref>; its turn runs. What
  // stands only while it runs (a few seconds) is read from what was drawn.
  const std::string drawn = home_.Join("drawn.bytes");
  ASSERT_TRUE(run->PipeOutput(drawn));
  run->SendKeys({"-l", "go"});
  run->SendKeys({"Enter"});
  ASSERT_TRUE(Eventually([&] { return !Sent("message.send").empty(); })) << run->Screen() << Dump();
  EXPECT_NE(Sent("message.send")[0].find(R"("payload":{"to":"h:2025-01-01-demo/agent","body":"go"})"),
            std::string::npos)
      << Sent("message.send")[0];
  ASSERT_TRUE(run->WaitForScreen("working on: go")) << run->Screen() << Dump();
  // While it runs the chips count its time, the tick moving them on.
  ASSERT_TRUE(run->WaitForDrawn(drawn, "running 00:01 · wakeable")) << base::Quote(testing::ReadFileOrEmpty(drawn));
  EXPECT_TRUE(run->WaitForDrawn(drawn, "turn 3 running — new text queues, it never interrupts"))
      << base::Quote(testing::ReadFileOrEmpty(drawn));
  ASSERT_TRUE(run->WaitForScreen("turn 3 end_turn")) << run->Screen() << Dump();
  EXPECT_TRUE(GuardViolations().empty()) << Dump();
}

TEST_F(ACPViewTmux, AStreamAtFullSpeedEndsWithItsLastRowsDrawnWhole) {
  // Chunks as fast as the stand-in writes them: paints skipped while more
  // is at hand, the last one after the turn's end draws the end of the
  // text, every chunk of it in place.
  std::unique_ptr<TmuxRun> run = StartShown();
  constexpr int kChunks = 3000;
  std::string steps;
  for (int i = 0; i < kChunks; ++i) {
    steps += base::Sprintf(R"(%s{"say":"w%d%s"})", i == 0 ? "" : ",", i, i % 10 == 9 ? "\\n" : " ");
  }
  Command(std::string("acp-turn ") + kAgent + R"( {"prompt":"flood","steps":[)" + steps + "]}");
  ASSERT_TRUE(run->WaitForScreen("turn 3 end_turn")) << run->Screen() << Dump();
  const std::string screen = run->Screen();
  std::size_t at = 0;
  for (int line = kChunks / 10 - 8; line < kChunks / 10; ++line) {
    std::string want;
    for (int i = line * 10; i < line * 10 + 10; ++i) want += base::Sprintf("%sw%d", i == line * 10 ? "" : " ", i);
    const std::size_t found = screen.find(want, at);
    ASSERT_NE(found, std::string::npos) << want << "\n" << screen;
    at = found + want.size();
  }
  EXPECT_LT(at, screen.find("turn 3 end_turn")) << screen;
}

TEST_F(ACPViewTmux, APermissionCardIsAnsweredWithADigitAndASpoofStaysOnTheDesk) {
  std::unique_ptr<TmuxRun> run = StartShown();
  Command(std::string("acp-turn ") + kAgent +
          R"( {"steps":[{"permission":{"tool":"Bash","title":"List the folder?","command":"ls"}}]})");
  // The request message can come before the stream's line of its turn.
  ASSERT_TRUE(Eventually([&] {
    const std::string s = run->Screen();
    return s.find("[2] Always") != std::string::npos && s.find("other (agent) › scripted turn") != std::string::npos;
  })) << run->Screen() << Dump();
  std::string screen = run->Screen();
  EXPECT_NE(screen.find("[1] Allow once"), std::string::npos) << screen;
  EXPECT_NE(screen.find("sent to you as a message"), std::string::npos) << screen;
  // The card belongs to the turn that asks.
  EXPECT_LT(screen.find("other (agent) › scripted turn"), screen.find("[1] Allow once")) << screen;
  EXPECT_NE(screen.find("1-2 answer · esc r refuse"), std::string::npos) << screen;
  // The composer's target line tells the turn waits on the card.
  run->SendKeys({"C-]"});
  ASSERT_TRUE(run->WaitForScreen("running · permission")) << run->Screen();
  CloseComposer(*run);

  run->SendKeys({"2"});
  ASSERT_TRUE(run->WaitForScreen("you pressed [2] Always")) << run->Screen() << Dump();
  std::vector<std::string> sent = Sent("message.send");
  ASSERT_EQ(sent.size(), 1u) << Dump();
  EXPECT_NE(sent[0].find(R"("to":"h:2025-01-01-demo/agent")"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find(R"(\"type\":\"permission_reply\")"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find(R"(\"option\":\"always\")"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find(R"("thread":")"), std::string::npos) << sent[0];

  // A request from anyone but the harness is no live card.
  Command("acp-spoof-permission s:other");
  run->SendKeys({"C-]"});
  ASSERT_TRUE(run->WaitForScreen("1 unread")) << run->Screen();
  CloseComposer(*run);
  EXPECT_EQ(run->Screen().find("Run rm -rf"), std::string::npos) << run->Screen();
  // The refusal is a one-off status: it is read from what was drawn.
  const std::string drawn = home_.Join("drawn.bytes");
  ASSERT_TRUE(run->PipeOutput(drawn));
  run->SendKeys({"1"});
  ASSERT_TRUE(run->WaitForDrawn(drawn, "acp harness is view only")) << run->Screen();
  EXPECT_EQ(Sent("message.send").size(), 1u) << Dump();
}

TEST_F(ACPViewTmux, EscThenRRefusesAndTypingOrResizingReachesNothing) {
  std::unique_ptr<TmuxRun> run = StartShown();
  Command(std::string("acp-turn ") + kAgent + R"( {"steps":[{"permission":{"tool":"Bash","command":"ls"}}]})");
  ASSERT_TRUE(run->WaitForScreen("[2] Always")) << run->Screen() << Dump();
  run->SendKeys({"Escape"});
  run->SendKeys({"1"});
  run->SendKeys({"Escape"});
  run->SendKeys({"r"});
  ASSERT_TRUE(run->WaitForScreen("Refused: true")) << run->Screen() << Dump();
  const std::vector<std::string> sent = Sent("message.send");
  ASSERT_EQ(sent.size(), 1u) << Dump();
  EXPECT_NE(sent[0].find(R"(\"refused\":true)"), std::string::npos) << sent[0];

  // The status line is a one-off status, read from what was drawn; wider
  // than the pane, its start is enough.
  const std::string drawn = home_.Join("drawn.bytes");
  ASSERT_TRUE(run->PipeOutput(drawn));
  run->SendKeys({"-l", "q"});
  ASSERT_TRUE(
      run->WaitForDrawn(drawn, "✗ acp harness is view only — send with: vantel message send h:2025-01-01-demo/ag"))
      << run->Screen();
  run->SendKeys({"C-o"});
  ASSERT_TRUE(run->WaitForScreen("▾ ")) << run->Screen();
  ASSERT_TRUE(run->ResizeWindow(70, 24));
  run->SendKeys({"F5"});
  run->SendKeys({"-l", "typed"});
  ASSERT_TRUE(run->WaitForScreen("tool rows: ctrl+o expand")) << run->Screen();
  EXPECT_TRUE(GuardViolations().empty()) << Dump();
}

// Ctrl+O unfolds the selected tool row (the newest when none is) with its
// command and output; Up moves the selection to the row above it.
TEST_F(ACPViewTmux, CtrlOUnfoldsTheSelectedToolRowAndUpMovesTheSelection) {
  std::unique_ptr<TmuxRun> run = StartShown();
  run->SendKeys({"C-o"});
  ASSERT_TRUE(run->WaitForScreen("▾ ls · 5.0s")) << run->Screen();
  std::string screen = run->Screen();
  EXPECT_NE(screen.find("│ command: ls"), std::string::npos) << screen;
  EXPECT_NE(screen.find("│ output:  a.txt"), std::string::npos) << screen;
  run->SendKeys({"Up"});
  run->SendKeys({"C-o"});
  // The rows above the composer end with the newest: the unfolded row's
  // head is above them now, its output in them.
  ASSERT_TRUE(run->WaitForScreen("│ output:  ok 1")) << run->Screen();
  EXPECT_NE(run->Screen().find("▾ ls · 5.0s"), std::string::npos) << run->Screen();  // still unfolded
}

// Keys that reach the program in one write (an ESC and the key after it,
// an arrow and Ctrl+O) are each the view's: none is lost in the other.
TEST_F(ACPViewTmux, KeysArrivingInOneWriteAreTakenOneByOne) {
  std::unique_ptr<TmuxRun> run = StartShown();
  // ESC alone is no key of the view's without a card; the Ctrl+O after it
  // is. The ESC's refusal is a one-off status, read from what was drawn.
  const std::string drawn = home_.Join("drawn.bytes");
  ASSERT_TRUE(run->PipeOutput(drawn));
  ASSERT_TRUE(run->SendKeys({"-H", "1b", "0f"}));
  ASSERT_TRUE(run->WaitForScreen("▾ ls · 5.0s")) << run->Screen();
  EXPECT_TRUE(run->WaitForDrawn(drawn, "acp harness is view only")) << base::Quote(testing::ReadFileOrEmpty(drawn));
  // Up then Ctrl+O unfolds the row above the newest.
  ASSERT_TRUE(run->SendKeys({"-H", "1b", "5b", "41", "0f"}));
  ASSERT_TRUE(run->WaitForScreen("│ output:  ok 1")) << run->Screen();

  // With a live card: ESC r in one write refuses it, as two writes do.
  Command(std::string("acp-turn ") + kAgent + R"( {"steps":[{"permission":{"tool":"Bash","command":"ls"}}]})");
  ASSERT_TRUE(run->WaitForScreen("[2] Always")) << run->Screen() << Dump();
  ASSERT_TRUE(run->SendKeys({"-H", "1b", "72"}));
  ASSERT_TRUE(Eventually([&] { return Sent("message.send").size() == 1; })) << Dump();
  EXPECT_NE(Sent("message.send")[0].find(R"(\"refused\":true)"), std::string::npos) << Sent("message.send")[0];
}

TEST_F(ACPViewTmux, ASplitReplayAndADropLoseNothingAndShowNoTurnTwice) {
  Command("acp-split-replay 3");
  std::unique_ptr<TmuxRun> run = StartShown();
  EXPECT_EQ(Count(run->Screen(), "turn 2 end_turn · 12.4s"), 1u) << run->Screen();
  ASSERT_EQ(HarnessInits().size(), 1u);
  EXPECT_EQ(Offset(HarnessInits()[0]), 0);

  // With the daemon refusing connects the view says it reconnects, below
  // the transcript it keeps.
  Command("down on");
  Command(std::string("harness-drop ") + kAgent);
  ASSERT_TRUE(run->WaitForScreen("-> reconnecting")) << run->Screen() << Dump();
  const std::string waiting = run->Screen();
  EXPECT_LT(waiting.find("turn 2 end_turn · 12.4s"), waiting.find("-> reconnecting")) << waiting;
  Command("down off");
  ASSERT_TRUE(Eventually([&] { return HarnessInits().size() == 2; })) << run->Screen() << Dump();
  // The new stream asks for the lines after the twelve of the fixture.
  EXPECT_EQ(Offset(HarnessInits()[1]), 12) << Dump();
  Command(std::string("acp-turn ") + kAgent + R"( {"prompt":"after the drop","steps":[{"say":"still here"}]})");
  ASSERT_TRUE(run->WaitForScreen("turn 3 end_turn")) << run->Screen() << Dump();
  const std::string screen = run->Screen();
  EXPECT_EQ(Count(screen, "turn 2 end_turn · 12.4s"), 1u) << screen;
  EXPECT_EQ(Count(screen, "still here"), 1u) << screen;
  // The view's own reconnecting line went with the new stream's replay,
  // and the reconnect box with the view's paint over its rows.
  EXPECT_EQ(screen.find("-> reconnecting"), std::string::npos) << screen;
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("reconnecting") == std::string::npos; })) << run->Screen();
}

TEST_F(ACPViewTmux, AQueuedPromptShowsItsReceiptAndBackReturnsALiveCardToTheDesk) {
  // The tick at 100 ms: the draft below sees ten of them in a second.
  std::unique_ptr<TmuxRun> run = StartShown({"VANTEL_TEST_ACP_TICK_MS=100"});
  // The view's frames are counted in what the program writes.
  const std::string out = home_.Join("pane.out");
  ASSERT_TRUE(run->PipeOutput(out));
  const auto frames = [&] { return Count(testing::ReadFileOrEmpty(out), "\x1b" "7\x1b[1;1H\x1b[2K"); };
  Command(std::string("acp-turn ") + kAgent + R"( {"steps":[{"permission":{"tool":"Bash","command":"ls"}}]})");
  ASSERT_TRUE(run->WaitForScreen("[2] Always")) << run->Screen() << Dump();
  Compose(*run, "go");
  ASSERT_TRUE(run->WaitForScreen("receipt queued · 1 ahead of it · delivered after turn 3 ends")) << run->Screen();
  // A three-line draft keeps its rows while the view repaints each tick.
  if (run->Screen().find("❯") == std::string::npos) run->SendKeys({"C-]"});
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("❯") != std::string::npos; })) << run->Screen();
  ASSERT_TRUE(run->Command({"set-buffer", "one\ntwo\nthree"}));
  ASSERT_TRUE(run->Command({"paste-buffer", "-p"}));
  ASSERT_TRUE(run->WaitForScreen("three")) << run->Screen();
  const std::string drawn = run->Screen();
  ASSERT_NE(drawn.find("one"), std::string::npos) << drawn;
  // Each tick paints the view while the card waits: ten frames of it drawn
  // after the draft.
  const std::size_t before = frames();
  ASSERT_TRUE(Eventually([&] { return frames() >= before + 10; })) << frames() - before;
  std::string later = run->Screen();
  EXPECT_NE(later.find("one"), std::string::npos) << later;
  EXPECT_NE(later.find("two"), std::string::npos) << later;
  EXPECT_NE(later.find("three"), std::string::npos) << later;
  // The draft goes as a prompt of its own, queued too.
  run->SendKeys({"Enter"});
  ASSERT_TRUE(run->WaitForScreen("2 ahead of it")) << run->Screen();

  // Back on the session the open request is a desk card again: shown
  // anew, the harness takes it from the desk as a live card.
  Submit(*run, "/back");
  // The session's screen again: drawn anew by the daemon, whose drawing
  // leaves a row's trailing blank unwritten.
  ASSERT_TRUE(Eventually([&] { const std::string rows = "\n" + run->Capture({});
    return rows.find("\n$\n") != std::string::npos; })) << run->Screen();
  ASSERT_EQ(run->Screen().find("1-2 answer"), std::string::npos) << run->Screen();
  Compose(*run, std::string("/harness ") + kAgent);
  ASSERT_TRUE(run->WaitForScreen("1-2 answer · esc r refuse")) << run->Screen() << Dump();
}

// An answered request is over: /back drops it, and the inbox's history,
// which still lists the request without a receipt, does not bring it back.
TEST_F(ACPViewTmux, AnAnsweredRequestStaysOffTheInboxAfterBack) {
  std::unique_ptr<TmuxRun> run = StartShown();
  Command(std::string("acp-turn ") + kAgent + R"( {"steps":[{"permission":{"tool":"Bash","command":"ls"}}]})");
  ASSERT_TRUE(run->WaitForScreen("[2] Always")) << run->Screen() << Dump();
  run->SendKeys({"1"});
  ASSERT_TRUE(run->WaitForScreen("you pressed [1] Allow once")) << run->Screen() << Dump();
  Compose(*run, "/back");
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("you pressed") == std::string::npos; })) << run->Screen();
  Compose(*run, "/inbox");
  ASSERT_TRUE(Eventually([&] { return !Sent("message.history").empty(); })) << run->Screen() << Dump();
  ASSERT_TRUE(run->WaitForScreen("tab chat · ctrl+] compose")) << run->Screen();
  const std::string screen = run->Screen();
  EXPECT_NE(screen.find("no messages to this session"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("permission_request"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("UNREAD"), std::string::npos) << screen;
}

TEST_F(ACPViewTmux, WithTextGlyphsACardIsOneLineAndNothingButTheSelectionIsEscaped) {
  std::unique_ptr<TmuxRun> run = Attach("", "", {"TZ=UTC", "VANTEL_ICONS=text"});
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  Compose(*run, std::string("/harness ") + kAgent);
  ASSERT_TRUE(run->WaitForScreen("turn 2 end_turn - 12.4s")) << run->Screen() << Dump();
  Command(std::string("acp-turn ") + kAgent + R"( {"steps":[{"permission":{"tool":"Bash","command":"ls"}}]})");
  ASSERT_TRUE(run->WaitForScreen("! permission request - Bash ls - [1] Allow once [2] Always")) << run->Screen();
  // The drawn rows carry no colour: only a selected row would be reversed.
  const std::string shown = run->Capture({"-e"});
  const std::string top = shown.substr(0, shown.find("[2] Always"));
  EXPECT_EQ(top.find("\x1b[38;2;"), std::string::npos) << top;
}

// The same at 40 columns: every row is cut to the width.
class ACPViewNarrowTmux : public ACPViewTmux {
 protected:
  int PaneCols() const override { return 40; }
};

TEST_F(ACPViewNarrowTmux, NoRowSpillsIntoTheComposer) {
  std::unique_ptr<TmuxRun> run = StartShown();
  run->SendKeys({"C-]"});
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("❯") != std::string::npos; })) << run->Screen();
  run->SendKeys({"-l", "draft-kept"});
  ASSERT_TRUE(run->WaitForScreen("draft-kept")) << run->Screen();
  Command(std::string("acp-turn ") + kAgent +
          R"( {"steps":[{"say":"a long line of agent text that wraps well past forty columns"},)"
          R"({"permission":{"tool":"Bash","title":"A title much wider than the forty columns of this pane","command":"ls"}}]})");
  ASSERT_TRUE(run->WaitForScreen("[2] Always")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("59s left") == std::string::npos; })) << run->Screen();
  const std::vector<std::string> rows = base::strings::Split(run->Screen(), "\n");
  // The view's rows end six above the bottom; the composer's line is intact.
  ASSERT_GE(rows.size(), 24u);
  EXPECT_NE(run->Screen().find("❯ draft-kept"), std::string::npos) << run->Screen();
  EXPECT_TRUE(rows[18].empty() || rows[18].find("Tips") != std::string::npos || rows[18].find("─") != std::string::npos)
      << run->Screen();
}

}  // namespace
}  // namespace harness_acp_view_tmux_test
}  // namespace vantel::app::harness_acp_view
