// Modes, the alternate screen, keyboard protocols, titles, reports and
// shell-integration marks.
#include <gtest/gtest.h>

#include "headless-term/terminal.h"
#include "headless-term/terminal_testutil.h"

namespace vantel::term {
namespace terminal_modes_test {
namespace {

using testutil::Fixture;

// Feeds raw escape sequences to a terminal and checks the state, replies and provider calls that
// result. Fixture's Feed takes the bytes, its arrow operator reaches the terminal's getters, and
// TakeReplies yields what the terminal wrote back. Small recording providers capture effects that
// leave the terminal. Sequences count rows and columns from 1, while the expected cursor positions
// count from 0. The tables of mode bits, cursor styles and reports build a new fixture per case,
// so nothing carries over between them.
TEST(ModesTest, ModeBits) {
  struct Case {
    const char* seq;
    TerminalMode bit;
  } cases[] = {
      {"?1", ModeAppCursor},     {"?3", ModeColumns132},   {"4", ModeInsert},
      {"?6", ModeOrigin},        {"?12", ModeCursorBlink}, {"20", ModeNewLine},
      {"?1000", ModeMouseClick}, {"?1002", ModeMouseDrag}, {"?1003", ModeMouseMotion},
      {"?1004", ModeFocusEvents}, {"?1005", ModeMouseUTF8}, {"?1006", ModeMouseSGR},
      {"?1007", ModeAltScroll},  {"?1042", ModeUrgency},   {"?1049", ModeAltScreen},
      {"?2004", ModeBracketedPaste},
  };
  for (const Case& tc : cases) {
    Fixture f;
    f.Feed(std::string("\x1b[") + tc.seq + "h");
    // A new terminal starts with auto-wrap and cursor visibility on, so each case adds its bit to
    // those two. Modes 7 and 25 are left out of the table because setting them would change
    // nothing here.
    EXPECT_EQ(f->Modes(), ModeAutoWrap | ModeCursorVisible | tc.bit) << tc.seq;
    f.Feed(std::string("\x1b[") + tc.seq + "l");
    EXPECT_EQ(f->Modes(), ModeAutoWrap | ModeCursorVisible) << tc.seq;
  }
}

TEST(ModesTest, ModesOutsideTheTableReachNothing) {
  Fixture f;
  TerminalMode before = f->Modes();
  // 4 and 20 count only without the question mark, 1 and 25 only with it; 2026 and 9999 have no
  // entry at all.
  f.Feed("\x1b[?4h\x1b[?20h\x1b[1h\x1b[25l\x1b[?2026h\x1b[?9999h");
  EXPECT_EQ(f->Modes(), before);
  f.Feed("\x1b[?1;2004h");  // several modes in one sequence
  EXPECT_EQ(f->Modes(), before | ModeAppCursor | ModeBracketedPaste);
}

TEST(ModesTest, CursorVisibilityAndKeypad) {
  Fixture f;
  f.Feed("\x1b[?25l");
  EXPECT_FALSE(f->CursorVisible());
  f.Feed("\x1b=");
  EXPECT_TRUE(f->Modes() & ModeKeypadApp);
  f.Feed("\x1b>");
  EXPECT_FALSE(f->Modes() & ModeKeypadApp);
  // The literal is split because c is a hex digit and would otherwise be read as part of the \x1b
  // escape.
  f.Feed("\x1b" "c");
  EXPECT_TRUE(f->CursorVisible());
}

TEST(ModesTest, OriginModeHomesToTheRegion) {
  Fixture f;
  // The region starts at row 6, index 5, so setting the mode lands on (5, 0) rather than staying
  // at (2, 2).
  f.Feed("\x1b[6;20r\x1b[3;3H\x1b[?6h");
  EXPECT_EQ(f.Cursor(), std::make_pair(5, 0));
  // Moving right first gives the column a value to lose, so the reset is seen to clear it too.
  f.Feed("\x1b[4C\x1b[?6l");
  EXPECT_EQ(f.Cursor(), std::make_pair(0, 0)) << "resetting it homes the cursor to the screen's top";
}

// Each case gives width before height, then input, expected rows and final cursor. The gaps in the
// rows come from the shared cursor: P fills column 0, A column 1 of the alternate screen, Q column
// 2 of the primary and B column 3. With 47 the alternate row therefore holds A and B, while 1047
// erased A on leaving.
TEST(ModesTest, OlderAlternateScreenModes) {
  struct Case {
    testutil::ScreenCase screen;
    bool alt;
  } cases[] = {
      {{"47 shows the alternate screen", 10, 4, "P\x1b[?47hA", {" A", "", "", ""}, 0, 2}, true},
      {{"47 leaves it", 10, 4, "P\x1b[?47hA\x1b[?47l", {"P", "", "", ""}, 0, 2}, false},
      {{"47 keeps what it showed", 10, 4, "P\x1b[?47hA\x1b[?47lQ\x1b[?47hB", {" A B", "", "", ""}, 0, 4}, true},
      {{"1047 leaves it", 10, 4, "P\x1b[?1047hA\x1b[?1047l", {"P", "", "", ""}, 0, 2}, false},
      {{"1047 blanks it on leaving", 10, 4, "P\x1b[?1047hA\x1b[?1047lQ\x1b[?1047hB", {"   B", "", "", ""}, 0, 4},
       true},
      {{"1048 saves and restores the cursor", 10, 4, "\x1b[2;3H\x1b[?1048h\x1b[4;5H\x1b[?1048lX",
        {"", "  X", "", ""}, 1, 3},
       false},
      {{"1048 restores attributes", 10, 4, "\x1b[1m\x1b[?1048h\x1b[m\x1b[?1048lX", {"X", "", "", ""}, 0, 1}, false},
  };
  for (const Case& tc : cases) {
    auto f = testutil::ExpectScreen(tc.screen);
    EXPECT_EQ((*f)->IsAlternateScreen(), tc.alt) << tc.screen.name;
    EXPECT_EQ(((*f)->Modes() & ModeAltScreen) != 0, tc.alt) << tc.screen.name;
  }
  // The expected rows above hold text only, so bold needs its own check. Fixture takes rows before
  // columns, the reverse of the cases.
  Fixture f(4, 10);
  f.Feed("\x1b[1m\x1b[?1048h\x1b[m\x1b[?1048lX");
  EXPECT_TRUE(f->Cell(0, 0)->Flags & CellFlagBold) << "1048 restores the attributes with the position";
}

TEST(ModesTest, AlternateScreenSavesAndRestores) {
  Fixture f(5, 20);
  f.Feed("primary\x1b[1;31m\x1b(0\x1b[2;3H\x1b[?1049h");
  EXPECT_TRUE(f->IsAlternateScreen());
  EXPECT_EQ(f->String(), "");
  EXPECT_EQ(f.Cursor(), std::make_pair(1, 2)) << "the cursor keeps its place";
  // Attributes and charset are reset inside the alternate screen, so the q written after leaving
  // can get its colour and line-drawing form only from the cursor saved on entry.
  f.Feed("\x1b[m\x1b(Balt");
  f.Feed("\x1b[?1049l");
  EXPECT_FALSE(f->IsAlternateScreen());
  EXPECT_EQ(f.Row(0), "primary");
  EXPECT_EQ(f.Row(1), "") << "nothing went into the primary buffer";
  EXPECT_EQ(f.Cursor(), std::make_pair(1, 2));
  f.Feed("q");
  EXPECT_EQ(f->Cell(1, 2)->Char, U'─') << "charsets of the moment of entry";
  EXPECT_EQ(f->Cell(1, 2)->Fg, Color::Named(1));
  // The buffer still holds the text of the first visit, so an empty screen here proves that entry
  // clears it.
  f.Feed("\x1b[?1049h");
  EXPECT_EQ(f->String(), "") << "entering again blanks the alternate buffer";
}

TEST(ModesTest, SaveInsideTheAlternateScreenReplacesTheEntrySave) {
  Fixture f(10, 20);
  // Entry saves (1, 1), then ESC 7 saves (6, 8) in the same slot, so leaving restores the later
  // one. The move home in between rules out a cursor that merely stayed put.
  f.Feed("\x1b[2;2H\x1b[?1049h\x1b[7;9H\x1b" "7\x1b[H\x1b[?1049l");
  EXPECT_EQ(f.Cursor(), std::make_pair(6, 8));
}

TEST(ModesTest, LeavingWithoutEnteringRestoresTheLastSave) {
  Fixture f(10, 20);
  f.Feed("\x1b[4;4H\x1b[?1049l");
  EXPECT_EQ(f.Cursor(), std::make_pair(3, 3)) << "nothing saved: the cursor stays";
  f.Feed("\x1b[2;5H\x1b" "7\x1b[8;8H\x1b[?1049l");
  EXPECT_EQ(f.Cursor(), std::make_pair(1, 4));
}

TEST(ModesTest, ScrollbackStaysWithThePrimaryScreen) {
  Fixture f(3, 10);
  f.Feed("1\r\n2\r\n3\r\n4");
  ASSERT_EQ(f->ScrollbackLen(), 1);
  // The cursor enters on the bottom row, so each of the four line feeds scrolls the alternate
  // screen.
  f.Feed("\x1b[?1049ha\r\nb\r\nc\r\nd\r\ne");
  EXPECT_EQ(f->ScrollbackLen(), 1) << "the alternate screen keeps no lines";
}

TEST(ModesTest, KeyboardModeStack) {
  Fixture f;
  // Setting flags on an empty stack creates the first entry, which the next calls edit: 5 & ~1 is
  // 4, and 4 | 3 is 7.
  f.Feed("\x1b[=5;1u");
  EXPECT_EQ(f->KeyboardModes(), std::vector<std::uint8_t>{5});
  f.Feed("\x1b[=1;3u");
  EXPECT_EQ(f->KeyboardModes(), std::vector<std::uint8_t>{4});
  f.Feed("\x1b[?u");
  EXPECT_EQ(f.TakeReplies(), "\x1b[?4u");
  f.Feed("\x1b[=3;2u");
  EXPECT_EQ(f->KeyboardModes(), std::vector<std::uint8_t>{7});
  f.Feed("\x1b[=2u");  // absent behaviour replaces
  EXPECT_EQ(f->KeyboardModes(), std::vector<std::uint8_t>{2});
  f.Feed("\x1b[>255u\x1b[>1u");
  EXPECT_EQ(f->KeyboardModes(), (std::vector<std::uint8_t>{2, 31, 1})) << "low 5 bits kept";
  f.Feed("\x1b[<u");
  EXPECT_EQ(f->KeyboardModes().size(), 2u);
  // Two entries remain, so a count of 10 must stop at the empty stack.
  f.Feed("\x1b[<10u");
  EXPECT_TRUE(f->KeyboardModes().empty());
  f.Feed("\x1b[?u");
  EXPECT_EQ(f.TakeReplies(), "\x1b[?0u");
  f.Feed("\x1b[?1049h\x1b[>3u\x1b[?1049l");
  EXPECT_EQ(f->KeyboardModes(), std::vector<std::uint8_t>{3}) << "one stack for both screens";
}

TEST(ModesTest, KeyboardModeStackIsCapped) {
  Fixture f;
  for (int i = 0; i < 1000; ++i) f.Feed("\x1b[>" + std::to_string(i % 32) + "u");
  std::vector<std::uint8_t> modes = f->KeyboardModes();
  ASSERT_EQ(modes.size(), kMaxKeyboardModes);
  EXPECT_EQ(modes.back(), 999 % 32) << "the oldest entries are dropped";
}

TEST(ModesTest, ModifyOtherKeys) {
  Fixture f;
  f.Feed("\x1b[>4;2m");
  EXPECT_EQ(f->ModifyOtherKeys(), 2);
  f.Feed("\x1b[?4m");
  EXPECT_EQ(f.TakeReplies(), "\x1b[>4;2m");
  f.Feed("\x1b[>4m");
  EXPECT_EQ(f->ModifyOtherKeys(), 0);
  f.Feed("\x1b[>4;7m\x1b[>1;2m");
  EXPECT_EQ(f->ModifyOtherKeys(), 0);
}

TEST(ModesTest, CursorStyles) {
  struct Case {
    int ps;
    CursorStyle want;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}};
  for (const Case& tc : cases) {
    Fixture f;
    // Starting from shape 6 keeps the cases that want 0 from passing on the default style. 0 and 1
    // share a style; above that it is the parameter less one.
    f.Feed("\x1b[6 q\x1b[" + std::to_string(tc.ps) + " q");
    EXPECT_EQ(f->GetCursor().Style, tc.want) << tc.ps;
  }
  Fixture f;
  f.Feed("\x1b[3 q\x1b[9 q");
  EXPECT_EQ(f->GetCursor().Style, 2) << "unknown shapes are ignored";
}

TEST(ModesTest, Reports) {
  struct Case {
    const char* name;
    const char* input;
    const char* reply;
  } cases[] = {
      {"DSR 5", "\x1b[5n", "\x1b[0n"},
      {"DSR 6", "\x1b[3;8H\x1b[6n", "\x1b[3;8R"},
      {"DSR 6 pending wrap", "\x1b[1;80Hx\x1b[6n", "\x1b[1;81R"},
      {"DSR 6 ignores origin mode", "\x1b[5;10r\x1b[?6h\x1b[2;2H\x1b[6n", "\x1b[6;2R"},
      {"DSR other", "\x1b[7n\x1b[?6n", ""},
      {"DA", "\x1b[c", "\x1b[?62;c"},
      {"DA 0", "\x1b[0c", "\x1b[?62;c"},
      {"DA 1 ignored", "\x1b[1c", ""},
      {"DA2", "\x1b[>c", "\x1b[?62;c"},
      {"DECID", "\x1bZ", "\x1b[?62;c"},
      {"text area pixels", "\x1b[14t", "\x1b[4;480;800t"},
      {"cell size", "\x1b[16t", "\x1b[6;20;10t"},
      {"text area chars", "\x1b[18t", "\x1b[8;24;80t"},
  };
  // The size replies rest on 24 by 80: 24 * 20 = 480 and 80 * 10 = 800. In the origin-mode case
  // the region starts at row 5, so its second row is reported as screen row 6.
  for (const Case& tc : cases) {
    Fixture f(24, 80);
    f.Feed(tc.input);
    EXPECT_EQ(f.TakeReplies(), tc.reply) << tc.name;
  }
}

TEST(ModesTest, PtyWriterMayCallBackIntoTheTerminal) {
  struct Echo : base::Writer {
    Terminal* t = nullptr;
    std::pair<int, int> seen{-1, -1};
    base::Error Write(std::string_view) override {
      seen = t->CursorPos();
      return {};
    }
  } echo;
  auto t = Terminal::New({WithPtyWriter(&echo)});
  // The writer must exist before the terminal, so its pointer back is filled in afterwards, ahead
  // of the first reply. The callback then relies on the report having released mu_ before writing.
  echo.t = t.get();
  (void)t->Write("\x1b[2;2H\x1b[6n");
  EXPECT_EQ(echo.seen, std::make_pair(1, 1));
}

class RecordingTitles : public TitleProvider {
 public:
  void SetTitle(const std::string& t) override { calls.push_back("set " + t); }
  void PushTitle() override { calls.push_back("push"); }
  void PopTitle() override { calls.push_back("pop"); }
  std::vector<std::string> calls;
};

TEST(ModesTest, TitlesAndTheirStack) {
  auto titles = std::make_shared<RecordingTitles>();
  Fixture f(24, 80, {WithTitleProvider(titles)});
  f.Feed("\x1b]2;a\x07\x1b[22t\x1b]0;b\x1b\\\x1b[22t\x1b]2;c\x07\x1b[22t");
  // Three pushes meet four pops, which bring back c, b and a; the fourth finds the stack empty and
  // keeps a, yet the provider is still told.
  f.Feed("\x1b[23t\x1b[23t\x1b[23t\x1b[23t");
  EXPECT_EQ(f->Title(), "a");
  EXPECT_EQ(std::count(titles->calls.begin(), titles->calls.end(), "pop"), 4);
  EXPECT_EQ(titles->calls.front(), "set a");
  f.Feed("\x1b]2; x;y \x07");
  EXPECT_EQ(f->Title(), "xy") << "parameters concatenated and trimmed";
  f.Feed("\x1b]1;icon\x07");
  EXPECT_EQ(f->Title(), "xy") << "OSC 1 is not a title";
}

TEST(ModesTest, TitleStackIsCapped) {
  Fixture f;
  for (int i = 0; i < 500; ++i) f.Feed("\x1b]2;t" + std::to_string(i) + "\x07\x1b[22t");
  std::vector<std::string> stack = f->TitleStack();
  ASSERT_EQ(stack.size(), kMaxTitleStack);
  EXPECT_EQ(stack.back(), "t499");
}

class CountingBell : public BellProvider {
 public:
  void Ring() override { ++rings; }
  int rings = 0;
};

class Strings : public APCProvider {
 public:
  void Receive(std::string_view d) override { got.emplace_back(d); }
  std::vector<std::string> got;
};

TEST(ModesTest, BellAndStrings) {
  auto bell = std::make_shared<CountingBell>();
  auto apc = std::make_shared<Strings>();
  Fixture f(24, 80, {WithBellProvider(bell), WithAPCProvider(apc)});
  f.Feed("\x07\x07");
  EXPECT_EQ(bell->rings, 2);
  // Three strings arrive: the one starting with G takes the graphics path, and the empty one still
  // counts as an entry.
  f.Feed("\x1b_hello\x1b\\\x1b_Gf=100;AAAA\x1b\\\x1b_\x1b\\");
  EXPECT_EQ(apc->got, (std::vector<std::string>{"hello", ""})) << "kitty graphics never reach the APC provider";
}

TEST(ModesTest, Notifications) {
  struct Answer : NotificationProvider {
    std::string Notify(const NotificationRequest& r) override {
      last = r;
      return "\x1b]99;i=" + r.ID + ";ok\x1b\\";
    }
    NotificationRequest last;
  };
  auto answer = std::make_shared<Answer>();
  Fixture f(24, 80, {WithNotificationProvider(answer)});
  // The semicolon after the metadata ends it; the later one in Hello;there belongs to the payload.
  f.Feed("\x1b]99;i=7:d=0:p=body:a=focus,report:u=2;Hello;there\x1b\\");
  EXPECT_EQ(answer->last.ID, "7");
  EXPECT_FALSE(answer->last.Done);
  EXPECT_EQ(answer->last.PayloadType, "body");
  EXPECT_EQ(answer->last.Actions, (std::vector<std::string>{"focus", "report"}));
  EXPECT_EQ(answer->last.Urgency, 2);
  EXPECT_EQ(answer->last.Data, "Hello;there");
  EXPECT_EQ(f.TakeReplies(), "\x1b]99;i=7;ok\x1b\\");
  Fixture g;
  g.Feed("\x1b]99;;Hi\x1b\\");
  EXPECT_EQ(g.TakeReplies(), "") << "the default provider gives no reply";
}

class Marks : public SemanticPromptHandler {
 public:
  void OnMark(int kind, int code) override { got.emplace_back(kind, code); }
  std::vector<std::pair<int, int>> got;
};

TEST(ModesTest, ShellIntegrationMarks) {
  auto marks = std::make_shared<Marks>();
  Fixture f(24, 80, {WithSemanticPromptHandler(marks)});
  for (int i = 0; i < 100; ++i) f.scrollback->Push(std::vector<Cell>(80));
  // 100 scrollback lines plus screen row 3 put the first mark at 103. Six sequences arrive, but Z
  // is not a known kind, so five marks are kept; a missing or non-numeric exit code becomes -1.
  f.Feed("\x1b[4;1H\x1b]133;D;2\x07\x1b]133;A\x07\x1b]133;B;k=v\x07\x1b]133;C\x07\x1b]133;D;x\x07\x1b]133;Z\x07");
  std::vector<PromptMark> got = f->PromptMarks();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].Type, kMarkCommandFinished);
  EXPECT_EQ(got[0].Row, 103);
  EXPECT_EQ(got[0].ExitCode, 2);
  EXPECT_EQ(got[1].Type, kMarkPromptStart);
  EXPECT_EQ(got[1].ExitCode, -1);
  EXPECT_EQ(got[4].ExitCode, -1) << "a code that is not a number";
  EXPECT_EQ(marks->got.size(), 5u);
}

TEST(ModesTest, PromptMarksAreCapped) {
  Fixture f;
  std::string many;
  // Going 50 past the limit in one feed makes the trimming run while input is still being parsed.
  for (std::size_t i = 0; i < kMaxPromptMarks + 50; ++i) many += "\x1b]133;A\x07";
  f.Feed(many);
  EXPECT_EQ(f->PromptMarks().size(), kMaxPromptMarks);
}

TEST(ModesTest, WorkingDirectoryAndUserVars) {
  Fixture f;
  f.Feed("\x1b]7;file://host/tmp;x\x07");
  EXPECT_EQ(f->WorkingDir(), "file://host/tmp;x");
  // The value of bad is not valid base64, so no variable is stored for it.
  f.Feed("\x1b]1337;SetUserVar=who=YWxpY2U=\x07\x1b]1337;SetUserVar=bad=!!!\x07");
  EXPECT_EQ(f->UserVars(), (std::unordered_map<std::string, std::string>{{"who", "alice"}}));
  f.Feed("\x1b]1337;SetUserVar=who=Ym9i\x07");
  EXPECT_EQ(f->UserVars().at("who"), "bob");
  // Rewriting who did not renew its place, so it is still the oldest. In all kMaxUserVars + 11
  // names are inserted, which evicts eleven: who and v0 to v9.
  for (std::size_t i = 0; i < kMaxUserVars + 10; ++i) f.Feed("\x1b]1337;SetUserVar=v" + std::to_string(i) + "=eA==\x07");
  EXPECT_EQ(f->UserVars().size(), kMaxUserVars);
  EXPECT_FALSE(f->UserVars().count("who")) << "the oldest variables go first";
}

}  // namespace
}  // namespace terminal_modes_test
}  // namespace vantel::term
