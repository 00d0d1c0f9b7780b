// Whole-process tests of the room's questions: the program on a real
// terminal of a private tmux server, attached to a shell of the daemon
// stand-in, which pushes join and take requests on its watch stream and
// logs the answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/app/session/attach_name.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::app::composer {
namespace room_tmux_test {
namespace {

using vantel::testing::Eventually;
using verb_kit::testing::TmuxRun;

class RoomTmux : public tmux_rig::LocalShellTmux {
 protected:
  std::unique_ptr<TmuxRun> AttachAt(int cols, int rows) { return AttachFrom(home_.path(), StateDir(), cols, rows); }

  // The control verbs the client sent, in order.
  std::vector<std::string> VerbsIn() {
    std::vector<std::string> out;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "control" && l.dir == "in") out.push_back(l.verb);
    }
    return out;
  }

  bool Sent(const std::string& verb) {
    for (const std::string& v : VerbsIn()) {
      if (v == verb) return true;
    }
    return false;
  }

  // The seconds the join panel shows; -1 while it shows none.
  static int PendingSeconds(const std::string& screen) {
    const std::string key = "stays pending in ";
    const std::size_t at = screen.find(key);
    if (at == std::string::npos) return -1;
    return std::atoi(screen.c_str() + at + key.size());
  }
  // The seconds of the first count drawn ("stays pending in 30s"); -1 until
  // one is drawn whole.
  static int FirstDrawnSeconds(const std::string& drawn) {
    const std::string key = "stays pending in ";
    const std::size_t at = drawn.find(key);
    if (at == std::string::npos) return -1;
    std::size_t end = at + key.size();
    int secs = 0;
    while (end < drawn.size() && drawn[end] >= '0' && drawn[end] <= '9') secs = secs * 10 + (drawn[end++] - '0');
    return end > at + key.size() && end < drawn.size() && drawn[end] == 's' ? secs : -1;
  }

  // Lines of a screen capture, from row 1.
  static std::vector<std::string> Rows(const std::string& screen) { return base::strings::Split(screen, "\n"); }
};

// `/chat --paste` with nothing after the mark sends no message: the mark is
// no text. With text after it, the text goes marked pasteable.
struct ChatPasteCase {
  std::string name;
  std::string line;
  std::string answer;  // what the attach shows
  std::string sent;    // a part of the chat request, "" when none goes
  friend void PrintTo(const ChatPasteCase& c, std::ostream* os) { *os << c.name; }
};

class RoomChatTmux : public RoomTmux, public ::testing::WithParamInterface<ChatPasteCase> {};

TEST_P(RoomChatTmux, APasteMarkAloneIsAnEmptyText) {
  const ChatPasteCase& c = GetParam();
  std::unique_ptr<TmuxRun> run = AttachAt(80, 24);
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  const std::string drawn = home_.Join("drawn.bytes");
  ASSERT_TRUE(run->PipeOutput(drawn));
  Compose(*run, c.line);
  ASSERT_TRUE(run->WaitForDrawn(drawn, c.answer)) << base::Quote(vantel::testing::ReadFileOrEmpty(drawn));
  if (c.sent.empty()) {
    // A line typed after it shows that all the attach sent came before.
    ASSERT_TRUE(Eventually([&] { return run->Screen().find("❯") == std::string::npos; })) << run->Screen();
    run->SendKeys({"echo af''ter", "Enter"});
    ASSERT_TRUE(run->WaitForScreen("\nafter")) << run->Screen();
    EXPECT_FALSE(Sent("session.chat.send")) << base::strings::Join(VerbsIn(), " ");
    return;
  }
  ASSERT_TRUE(Eventually([&] { return Sent("session.chat.send"); })) << base::strings::Join(VerbsIn(), " ");
  const std::vector<std::string> raw = LocalShellTmux::Sent("session.chat.send");
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_NE(raw[0].find(c.sent), std::string::npos) << raw[0];
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RoomChatTmux,
    ::testing::Values(ChatPasteCase{"MarkAndBlank", "/chat --paste ", "chat: text is empty", ""},
                      ChatPasteCase{"MarkAlone", "/chat --paste", "chat: text is empty", ""},
                      ChatPasteCase{"MarkAndText", "/chat --paste hi there", "chat sent (pasteable)",
                                    R"("text":"hi there","paste":true)"}),
    [](const ::testing::TestParamInfo<ChatPasteCase>& info) { return info.param.name; });

TEST_F(RoomTmux, AJoinRequestCountsDownAndIsRefusedOrApproved) {
  std::unique_ptr<TmuxRun> run = AttachAt(80, 24);
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));

  // The count the panel opens with is read from what was drawn: a loaded
  // machine's first screen read may come seconds into it.
  const std::string drawn = home_.Join("drawn.bytes");
  ASSERT_TRUE(run->PipeOutput(drawn));
  ASSERT_FALSE(daemon_->Command("join-request s1 phone"));
  ASSERT_TRUE(run->WaitForDrawn(drawn, "phone (viewer) wants to watch this session")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return FirstDrawnSeconds(vantel::testing::ReadFileOrEmpty(drawn)) >= 0; }))
      << base::Quote(vantel::testing::ReadFileOrEmpty(drawn));
  const int first = FirstDrawnSeconds(vantel::testing::ReadFileOrEmpty(drawn));
  EXPECT_TRUE(first == 30 || first == 29) << base::Quote(vantel::testing::ReadFileOrEmpty(drawn));
  // The countdown moves by itself, without a key.
  ASSERT_TRUE(Eventually([&] {
    const int now = PendingSeconds(run->Screen());
    return now >= 0 && now < first;
  })) << run->Screen();
  // Refuse is highlighted: Enter refuses.
  run->SendKeys({"Enter"});
  ASSERT_TRUE(Eventually([&] { return Sent("session.join.refuse"); })) << base::strings::Join(VerbsIn(), " ");
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("wants to watch") == std::string::npos; }))
      << run->Screen();
  ASSERT_TRUE(Eventually([&] { return Noted("room session.join.refuse req 1"); }));

  // ← moves to approve.
  ASSERT_FALSE(daemon_->Command("join-request s1 phone"));
  ASSERT_TRUE(run->WaitForScreen("phone (viewer) wants to watch this session")) << run->Screen();
  run->SendKeys({"Left"});
  run->SendKeys({"Enter"});
  ASSERT_TRUE(Eventually([&] { return Sent("session.join.approve"); })) << base::strings::Join(VerbsIn(), " ");
  ASSERT_TRUE(Eventually([&] { return Noted("room session.join.approve req 2"); }));

  // Keys reach the shell again.
  run->SendKeys({"echo af''ter", "Enter"});
  ASSERT_TRUE(run->WaitForScreen("\nafter")) << run->Screen();
}

TEST_F(RoomTmux, ATakeRequestDrawsTheAskBandAndEnterAccepts) {
  std::unique_ptr<TmuxRun> run = AttachAt(80, 24);
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));
  ASSERT_FALSE(daemon_->Command("take-request s1 30 tablet (android)"));
  ASSERT_TRUE(run->WaitForScreen("⇄ tablet asks")) << run->Screen();
  // One row: the band on the last row.
  EXPECT_NE(Rows(run->Screen())[23].find("for write"), std::string::npos) << run->Screen();
  run->SendKeys({"Enter"});
  ASSERT_TRUE(Eventually([&] { return Sent("session.take.accept"); })) << base::strings::Join(VerbsIn(), " ");
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("⇄ tablet asks") == std::string::npos; }))
      << run->Screen();
}

TEST_F(RoomTmux, WithTheComposerClosedThePanelHoldsTheBottomRows) {
  std::unique_ptr<TmuxRun> run = AttachAt(40, 24);
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));
  // A full screen: the marker sits right above the prompt on the last row.
  run->SendKeys({"seq 30; echo mark''er", "Enter"});
  ASSERT_TRUE(run->WaitForScreen("\nmarker")) << run->Screen();
  auto marker_row = [&] {
    const std::vector<std::string> rows = Rows(run->Screen());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i] == "marker") return static_cast<int>(i) + 1;
    }
    return 0;
  };
  const int before = marker_row();
  ASSERT_GT(before, 0);
  const std::string piped = home_.Join("piped.bin");
  ASSERT_TRUE(run->PipeOutput(piped));

  ASSERT_FALSE(daemon_->Command("join-request s1 phone"));
  ASSERT_TRUE(run->WaitForScreen("approve")) << run->Screen();
  const std::vector<std::string> shown = Rows(run->Screen());
  ASSERT_GE(shown.size(), 24u);
  // Rows 21 to 24: the spacer, the top border, the answers, the bottom border.
  EXPECT_EQ(base::strings::TrimSpace(shown[20]), "") << run->Screen();
  EXPECT_TRUE(shown[21].starts_with("╭─ ")) << run->Screen();
  EXPECT_NE(shown[22].find("y approve"), std::string::npos) << run->Screen();
  EXPECT_TRUE(shown[23].starts_with("╰")) << run->Screen();
  EXPECT_TRUE(Eventually([&] { return vantel::testing::ReadFileOrEmpty(piped).find("\x1b[1;20r") != std::string::npos; }))
      << base::Quote(vantel::testing::ReadFileOrEmpty(piped));
  // The content scrolled up by the panel's rows, when it had to.
  const int during = marker_row();
  EXPECT_EQ(during, before - 4) << run->Screen();

  run->SendKeys({"Escape"});
  ASSERT_TRUE(Eventually([&] { return Sent("session.join.refuse"); })) << base::strings::Join(VerbsIn(), " ");
  // The release clears the held rows and gives the whole region back,
  // without scrolling: the text above stays where it is until the remote
  // screen is drawn again.
  const std::string release = "\x1b" "7\x1b[21;1H\x1b[2K\x1b[22;1H\x1b[2K\x1b[23;1H\x1b[2K\x1b[24;1H\x1b[2K\x1b[r\x1b" "8";
  ASSERT_TRUE(Eventually([&] {
    const std::string out = vantel::testing::ReadFileOrEmpty(piped);
    const std::size_t region = out.find("\x1b[1;20r");
    return region != std::string::npos && out.find(release, region) != std::string::npos;
  })) << base::Quote(vantel::testing::ReadFileOrEmpty(piped));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("approve") == std::string::npos; })) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("\nmarker")) << run->Screen();
  run->SendKeys({"echo af''ter", "Enter"});
  ASSERT_TRUE(run->WaitForScreen("\nafter")) << run->Screen();
}

TEST_F(RoomTmux, APanelRidesAboveTheOpenComposer) {
  std::unique_ptr<TmuxRun> run = AttachAt(80, 24);
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));
  run->SendKeys({"C-]"});
  ASSERT_TRUE(run->WaitForScreen(" shell · s1 ")) << run->Screen();
  ASSERT_FALSE(daemon_->Command("join-request s1 phone"));
  ASSERT_TRUE(run->WaitForScreen("wants to watch this session")) << run->Screen();
  auto row_of = [](const std::vector<std::string>& rows, const std::string& text) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  };
  const std::vector<std::string> rows = Rows(run->Screen());
  const int panel_bottom = row_of(rows, "←/→ ⏎ · y/n");
  const int box_top = row_of(rows, " shell · s1 ");
  ASSERT_GE(panel_bottom, 0) << run->Screen();
  EXPECT_LT(panel_bottom, box_top) << run->Screen();
  run->SendKeys({"y"});
  ASSERT_TRUE(Eventually([&] { return Sent("session.join.approve"); })) << base::strings::Join(VerbsIn(), " ");
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("wants to watch") == std::string::npos; }))
      << run->Screen();
  // The composer is still open under it.
  EXPECT_NE(run->Screen().find(" shell · s1 "), std::string::npos) << run->Screen();
}

// A request that comes while a nested client has the screen cannot be put to
// the user: nothing is sent for it, so it stays pending at the daemon, and
// the next one, once the nested client left, is asked as usual.
TEST_F(RoomTmux, ARequestWhileANestedClientHasTheScreenIsLeftPending) {
  std::unique_ptr<TmuxRun> run = AttachAt(80, 24);
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));
  run->SendKeys({"printf '\\033]5227;nest=1\\007'; echo nes''ted", "Enter"});
  ASSERT_TRUE(run->WaitForScreen("\nnested")) << run->Screen();
  ASSERT_FALSE(daemon_->Command("join-request s1 phone"));
  // The request was read long before this round trip through the shell.
  run->SendKeys({"echo mid''dle", "Enter"});
  ASSERT_TRUE(run->WaitForScreen("\nmiddle")) << run->Screen();
  run->SendKeys({"printf '\\033]5227;nest=0\\007'; echo le''ft", "Enter"});
  // The leave nudges the remote to redraw with a Ctrl+L, which the tty may
  // echo as "^L" in front of the output line or after the next prompt.
  ASSERT_TRUE(run->WaitForScreen("left\n$")) << run->Screen();

  ASSERT_FALSE(daemon_->Command("join-request s1 tablet"));
  ASSERT_TRUE(run->WaitForScreen("tablet (viewer) wants to watch this session")) << run->Screen();
  EXPECT_EQ(run->Screen().find("phone"), std::string::npos) << run->Screen();
  run->SendKeys({"Escape"});
  ASSERT_TRUE(Eventually([&] { return Noted("room session.join.refuse req 2"); }))
      << base::strings::Join(VerbsIn(), " ");
  EXPECT_FALSE(Noted("room session.join.refuse req 1"));
  EXPECT_FALSE(Noted("room session.join.approve req 1"));
}

// The daemon refuses the answers.
class RoomRefusedTmux : public RoomTmux {
 protected:
  std::string Scenario() const override {
    std::string s = tmux_rig::kLocalShellScenario;
    const std::string control = R"("control": {)";
    s.replace(s.find(control), control.size(),
              control + R"("session.join.refuse": {"reply": {"ok": false, "error": "request expired"}},)");
    return s;
  }
};

// An answer the daemon refuses is told on the top row: the panel that asked
// is gone, and the request may still be pending.
TEST_F(RoomRefusedTmux, AFailedAnswerIsShownInTheStatusBar) {
  std::unique_ptr<TmuxRun> run = AttachAt(80, 24);
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));
  ASSERT_FALSE(daemon_->Command("join-request s1 phone"));
  ASSERT_TRUE(run->WaitForScreen("phone (viewer) wants to watch this session")) << run->Screen();
  // The bar is not the screen's own: the next paint of its row covers it,
  // so it is read from what was drawn.
  const std::string drawn = home_.Join("drawn.bytes");
  ASSERT_TRUE(run->PipeOutput(drawn));
  run->SendKeys({"n"});
  ASSERT_TRUE(Eventually([&] { return Sent("session.join.refuse"); })) << base::strings::Join(VerbsIn(), " ");
  // The bar on row 1: the answer to the join, then the daemon's reason.
  ASSERT_TRUE(Eventually([&] {
    const std::string out = vantel::testing::ReadFileOrEmpty(drawn);
    const std::size_t at = out.find("join answer: ");
    return at != std::string::npos && out.find("\x1b[0m", at) != std::string::npos;
  })) << base::Quote(vantel::testing::ReadFileOrEmpty(drawn));
  const std::string out = vantel::testing::ReadFileOrEmpty(drawn);
  const std::size_t at = out.find("join answer: ");
  const std::string bar = out.substr(at, out.find("\x1b[0m", at) - at);
  EXPECT_EQ(TmuxRun::DrawnRowAt(out, at), 1) << base::Quote(out);
  EXPECT_NE(bar.find("session.join.refuse"), std::string::npos) << base::Quote(bar);
  EXPECT_NE(bar.find("request expired"), std::string::npos) << base::Quote(bar);
}

// A rename made with the verb from another process reaches the attach on
// the watch: the status bar, the window title and the quit card all show the
// new name, with no key pressed for it.
TEST_F(RoomTmux, ARenameElsewhereShowsInTheStatusBarTitleAndQuitCard) {
  const std::string err_file = home_.Join("stderr.txt");
  std::unique_ptr<TmuxRun> run = AttachFrom(home_.path(), StateDir(), 80, 24, err_file);
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));
  run->SendKeys({"C-]"});
  ASSERT_TRUE(run->WaitForScreen(" shell · s1 ")) << run->Screen();

  const verb_kit::testing::RunOutcome renamed =
      verb_kit::testing::RunProgram(home_.path(), {"sessions", "rename", "/s1", "renamed"});
  ASSERT_EQ(renamed.code, 0) << renamed.err;
  EXPECT_TRUE(run->WaitForScreen(" renamed · s1 ")) << run->Screen();
  // The title the attach sets for the name ("● renamed"; beta's names the
  // program too), without its OSC frame.
  std::string title = session::AttachTitle(true, "renamed");
  title = title.substr(title.find(';') + 1);
  title.pop_back();
  EXPECT_TRUE(run->WaitForQuery("#{pane_title}", title)) << run->Query("#{pane_title}");

  run->SendKeys({"-l", "/quit"});
  run->SendKeys({"Enter"});
  ASSERT_NE(run->WaitForExit(), -1) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return vantel::testing::ReadFileOrEmpty(err_file).find("\n") != std::string::npos; }));
  const std::string card = vantel::testing::ReadFileOrEmpty(err_file);
  EXPECT_TRUE(card.starts_with(std::string(build_channel::Names().Client) + " \xE2\x80\x94 renamed (s1)\n"))  // "—"
      << card;
}

}  // namespace
}  // namespace room_tmux_test
}  // namespace vantel::app::composer
