// The viewer's keys, fed one byte at a time; the Esc wait runs on a fake
// clock, so its 50 ms are the clock's, not the machine's.
#include "cli/app/viewer/viewer_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"

namespace vantel::app::viewer {
namespace viewer_keys_test {
namespace {

// A model on a fake clock whose hooks write their calls into a list, so a test can check which ran
// and in what order. The clock is declared before the model, which is built from it. The hooks
// capture this, so a Viewer must stay where it was made.
struct Viewer {
  base::FakeClock clock;
  ViewerModel m{clock};
  std::vector<std::string> calls;

  Viewer() {
    m.sid = "s1";
    // Larger than the pane of 10 rows and 80 columns both ways, so that pans have room to move.
    m.grid = screen_grid::Parse("", 200, 100);
    m.hasGrid = true;
    m.paneRows = 10;
    m.paneCols = 80;
    m.hooks.reloadScreen = [this] { calls.push_back("reload"); };
    m.hooks.loadChat = [this] { calls.push_back("chat history"); };
    m.hooks.chatSend = [this](const std::string& text, bool paste) {
      calls.push_back(std::string(paste ? "paste " : "send ") + text);
    };
    m.hooks.openHistory = [this] { calls.push_back("history"); };
    m.hooks.take = [this] { calls.push_back("take"); };
  }
  // Returns the answer for the last byte only. The clock stands still meanwhile, so bytes typed in
  // one call all fall within the Esc wait.
  bool type(std::string_view bytes) {
    bool leave = false;
    for (char c : bytes) leave = onKeyByte(m, static_cast<unsigned char>(c));
    return leave;
  }
  // Lets the Esc wait run out when it is armed, as the event loop would.
  void wait(base::Duration d) {
    clock.Advance(d);
    // Fires only when the timer has ticked, so a wait that is too short leaves the Esc pending.
    if (m.escDue && m.escDue->C().TryRecv()) onEscDue(m);
  }
};

// Three lone Escs in a row peel the layers off: the first closes the confirmation, the second the
// box, and the third, with nothing left open, clears the screen.
TEST(ViewerKeysTest, ALoneEscWaitsFiftyMillisecondsOnTheClock) {
  Viewer v;
  v.m.boxOpen = true;
  v.m.confirmOpen = true;
  v.type("\x1b");
  EXPECT_EQ(v.m.escState, 1);
  v.wait(std::chrono::milliseconds(49));
  EXPECT_TRUE(v.m.confirmOpen);  // not yet
  // 49 ms and 1 ms make exactly 50, so the timer has to fire on the limit and not after it.
  v.wait(std::chrono::milliseconds(1));
  EXPECT_FALSE(v.m.confirmOpen);
  EXPECT_TRUE(v.m.boxOpen);
  v.type("\x1b");
  v.wait(std::chrono::milliseconds(50));
  EXPECT_FALSE(v.m.boxOpen);
  EXPECT_NE(v.m.outPrefix.find("\x1b[?25l"), std::string::npos);
  // Emptied so that the comparison below sees only what the third Esc wrote, not the hidden cursor
  // of the second.
  v.m.outPrefix.clear();
  v.type("\x1b");
  v.wait(std::chrono::milliseconds(50));
  EXPECT_EQ(v.m.outPrefix, "\x1b[2J");
  // A single reload shows that closing a layer does not redraw the screen.
  EXPECT_EQ(v.calls, std::vector<std::string>{"reload"});
}

TEST(ViewerKeysTest, WhatFollowsAnEscWithinTheWait) {
  struct Case {
    const char* name;
    std::string bytes;
    bool leave;
    std::string prefix;
    std::vector<std::string> calls;
    int panRow, panCol;
  } cases[] = {
      {"Esc Esc reloads without clearing", "\x1b\x1b", false, "", {"reload"}, 0, 0},
      {"Esc Ctrl+K clears screen and scrollback", "\x1b\x0b", false, "\x1b[2J\x1b[3J", {"reload"}, 0, 0},
      {"Esc q leaves", "\x1bq", true, "", {}, 0, 0},
      {"an arrow pans four rows", "\x1b[B", false, "", {}, 4, 0},
      {"an application arrow pans eight columns", "\x1bOC", false, "", {}, 0, 8},
      {"kitty Esc does nothing", "\x1b[27u", false, "", {}, 0, 0},
      {"kitty ctrl+[ redraws", "\x1b[91;5u", false, "\x1b[2J", {"reload"}, 0, 0},
      {"kitty ctrl+alt+[ reloads", "\x1b[91;7u", false, "", {"reload"}, 0, 0},
      {"kitty super+k clears", "\x1b[107;9u", false, "\x1b[2J\x1b[3J", {"reload"}, 0, 0},
  };
  for (const Case& c : cases) {
    Viewer v;
    EXPECT_EQ(v.type(c.bytes), c.leave) << c.name;
    // Needed for Esc Esc, whose reload comes only when the timer fires. In the other rows a later
    // byte has already stopped the timer, so the wait adds nothing.
    v.wait(std::chrono::milliseconds(50));
    EXPECT_EQ(v.m.outPrefix, c.prefix) << c.name;
    EXPECT_EQ(v.calls, c.calls) << c.name;
    EXPECT_EQ(v.m.panRow, c.panRow) << c.name;
    EXPECT_EQ(v.m.panCol, c.panCol) << c.name;
  }
}

// Each row types its bytes into a fresh viewer. The longest one opens the box, types a word, asks
// with Enter, goes back with n, asks again with the kept text and takes with y, so exactly one
// take is recorded.
TEST(ViewerKeysTest, LettersCommandsAndTheBox) {
  struct Case {
    const char* name;
    std::string bytes;
    bool viewerOnly;
    bool leave;
    std::vector<std::string> calls;
    std::string notice;
  } cases[] = {
      {"t takes at once", "t", false, false, {"take"}, ""},
      {"a second t does nothing", "tt", false, false, {"take"}, ""},
      {"t on a viewer-only device", "t", true, false, {}, std::string(kViewerOnlyNotice)},
      {"q leaves", "q", false, true, {}, ""},
      {"ctrl+c leaves", "\x03", false, true, {}, ""},
      {"c opens the chat with its history", "c", false, false, {"chat history"}, ""},
      {"/take on the line takes at once", "/take\r", false, false, {"take"}, ""},
      {"/quit leaves", "/quit\r", false, true, {}, ""},
      {"/history opens the pager", "/history\r", false, false, {"history"}, ""},
      {"/chat sends", "/chat hi there\r", false, false, {"send hi there"}, ""},
      {"/chat --paste sends pasteable", "/chat --paste  ls -l \r", false, false, {"paste ls -l"}, ""},
      {"/chat --paste alone sends the word", "/chat --paste\r", false, false, {"send --paste"}, ""},
      {"a bare slash is unknown", "/\r", false, false, {},
       "viewer: unknown command / (want /chat, /history, /take, /quit)"},
      {"an erased slash is unknown too", "/\x7f\r", false, false, {},
       "viewer: unknown command  (want /chat, /history, /take, /quit)"},
      {"a word in the box asks; n keeps the box; y takes", "\x1dhello\rn\ry", false, false, {"take"}, ""},
      {"/take in the box asks first", "\x1d/take\r", false, false, {}, ""},
      {"/chat in the box runs the command", "\x1d/chat yo\r", false, false, {"send yo"}, ""},
  };
  for (const Case& c : cases) {
    Viewer v;
    // Set before typing, as the key handlers read it when the take is asked for.
    v.m.viewerOnly = c.viewerOnly;
    EXPECT_EQ(v.type(c.bytes), c.leave) << c.name;
    EXPECT_EQ(v.calls, c.calls) << c.name;
    EXPECT_EQ(v.m.notice, c.notice) << c.name;
  }
}

// Follows one confirmation through a refusal and then a yes, checking that the text in the box
// survives the first and is gone after the second.
TEST(ViewerKeysTest, TheConfirmationMovesWithArrowsAndClosesOnNo) {
  Viewer v;
  v.type("\x1dword\r");
  ASSERT_TRUE(v.m.confirmOpen);
  EXPECT_TRUE(v.m.boxOpen);
  // Starting from option 0, one right arrow selects option 1.
  v.type("\x1b[C");
  EXPECT_EQ(v.m.confirmSelected, 1);
  // The second right arrow stops at the last option, and the up arrow is swallowed by the
  // confirmation.
  v.type("\x1b[C\x1b[A");
  EXPECT_EQ(v.m.confirmSelected, 1);
  EXPECT_EQ(v.m.panRow, 0);  // up moves nothing here
  v.type("\r");              // Enter on "watch" is a no
  EXPECT_FALSE(v.m.confirmOpen);
  EXPECT_TRUE(v.m.boxOpen);
  EXPECT_EQ(v.m.boxText, "word");
  v.type("\x1b[B");  // arrows pan with the box open
  EXPECT_EQ(v.m.panRow, 4);
  // The first Enter submits "word" again and puts the selection back to 0, although it was last on
  // 1; that makes the second Enter a yes.
  v.type("\r\r");  // asks again; Enter on "take" takes and empties the box
  EXPECT_EQ(v.calls, std::vector<std::string>{"take"});
  EXPECT_FALSE(v.m.boxOpen);
  EXPECT_EQ(v.m.boxText, "");
  // Still set because the hook here only records the call and nothing ends the take.
  EXPECT_TRUE(v.m.takePending);
}

// The same key arrives in two forms that take different paths. The plain byte goes to the open /
// line, which ignores control bytes it has no use for; the kitty sequence goes to onKittyKey,
// which does not look at the line.
TEST(ViewerKeysTest, CtrlRightBracketOpensTheBoxOnlyOutsideTheLine) {
  Viewer v;
  v.type("/ab\x1d");
  EXPECT_FALSE(v.m.boxOpen);  // the plain byte is ignored on the / line
  EXPECT_EQ(v.m.cmdLine, "/ab");
  v.type("\x1b[93;5u");  // kitty ctrl+] opens it anyway
  EXPECT_TRUE(v.m.boxOpen);
  // Opening the box has closed the line, so later bytes go to the box.
  EXPECT_FALSE(v.m.cmdLineOpen);
}

}  // namespace
}  // namespace viewer_keys_test
}  // namespace vantel::app::viewer
