// Hooks, continuations and Merge; also the mapping of control functions to
// actions, observed through hooks that record each call.
#include "headless-term/middleware.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "headless-term/terminal.h"
#include "headless-term/terminal_testutil.h"

namespace vantel::term {
namespace middleware_test {
namespace {

using testutil::Fixture;

// LineFeed is set in both records and Bell only in the first, so one feed shows replacement and
// survival together. The continuation runs once, which puts the cursor on row 1; a chained old
// hook would also have logged "old lf".
TEST(MiddlewareTest, MergeReplacesOnlyTheHooksSet) {
  std::vector<std::string> calls;
  Middleware first;
  first.LineFeed = [&](const Continuation<>& next) {
    calls.push_back("old lf");
    next();
  };
  first.Bell = [&](const Continuation<>& next) { calls.push_back("bell"); };
  Middleware second;
  second.LineFeed = [&](const Continuation<>& next) {
    calls.push_back("new lf");
    next();
  };
  Fixture f(24, 80, {WithMiddleware(first), WithMiddleware(second)});
  f.Feed("\n\x07");
  EXPECT_EQ(calls, (std::vector<std::string>{"new lf", "bell"}));
  EXPECT_EQ(f.Cursor(), std::make_pair(1, 0));
}

// Text and colours without hooks are applied under one hold of the lock;
// every hook after them must still find the terminal free to read.
TEST(MiddlewareTest, HooksAfterTextAndColoursCanReadTheTerminal) {
  // The hooks capture this pointer by reference because they must exist before the fixture that
  // takes them. It has to be set before the first Feed, since look dereferences it.
  Terminal* t = nullptr;
  std::vector<std::string> seen;
  auto look = [&](const char* what) {
    auto [row, col] = t->CursorPos();
    bool bold = (t->Template().Cell.Flags & CellFlagBold) != 0;
    seen.push_back(base::Sprintf("%s %d,%d%s", what, row, col, bold ? " bold" : ""));
  };
  Middleware m;
  m.LineFeed = [&](const Continuation<>& next) {
    look("lf");
    next();
  };
  m.MoveUp = [&](int n, const Continuation<int>& next) {
    look("up");
    next(n);
  };
  m.Bell = [&](const Continuation<>&) { look("bell"); };
  m.SetTitle = [&](const std::string&, const Continuation<const std::string&>&) { look("title"); };
  Fixture f(24, 80, {WithMiddleware(m)});
  t = f.t.get();
  // Trace: "abc" leaves column 3, and the line feed keeps the column, so "de" ends at 1,5. Up
  // returns to row 0, "f" makes column 6 for the bell and "g" column 7 for the title. Bold is on
  // from the first hook until 22m, just before the title. A hook that ran before the text ahead of
  // it was applied would report a smaller column.
  f.Feed("ab\x1b[1mc\nde\x1b[Af\x07g\x1b[22m\x1b]2;x\x07");
  EXPECT_EQ(seen, (std::vector<std::string>{"lf 0,3 bold", "up 1,5 bold", "bell 0,6 bold", "title 0,7"}));

  // An attribute hook after held text, a text hook after held colours.
  Middleware sgr;
  // The hook reads the cursor before calling next, so "at 2" proves that "ab" had already been
  // written when the attribute arrived.
  sgr.SetTerminalCharAttribute = [&](const AttributeRequest& r, const Continuation<const AttributeRequest&>& next) {
    seen.push_back(base::Sprintf("sgr %d at %d", r.Code, t->CursorPos().second));
    next(r);
  };
  Middleware input;
  // Here the colour change is what comes first. The position is read before next writes the
  // character, hence column 0.
  input.Input = [&](char32_t r, const Continuation<char32_t>& next) {
    seen.push_back(base::Sprintf("input at %d", t->CursorPos().second));
    next(r);
  };
  // The same vector collects the entries of both fixtures below, so the results of the first part
  // must go first.
  seen.clear();
  Fixture g(24, 80, {WithMiddleware(sgr)});
  // The hooks read through t, so it has to point at the new terminal before that terminal is fed.
  t = g.t.get();
  g.Feed("ab\x1b[1mc");
  Fixture h(24, 80, {WithMiddleware(input)});
  t = h.t.get();
  h.Feed("\x1b[1ma");
  EXPECT_EQ(seen, (std::vector<std::string>{"sgr 1 at 2", "input at 0"}));
}

// Covers both ways of merging nothing: a null pointer, which returns at once, and a record whose
// hooks are all empty, where each field fails its test and is left alone.
TEST(MiddlewareTest, MergeOfNothingChangesNothing) {
  Middleware m;
  int n = 0;
  m.Tab = [&](int c, const Continuation<int>& next) { ++n; };
  m.Merge(nullptr);
  m.Merge(Middleware{});
  ASSERT_TRUE(m.Tab);
  // The hook is called directly, without a terminal. A count of 1 shows that the original callable
  // survived both merges, not merely that some hook is set.
  m.Tab(1, [](int) {});
  EXPECT_EQ(n, 1);
}

// The terminal does only what the continuation is told to do: nothing when it is not called, the
// action twice when it is called twice, and the action with other arguments when those are passed.
TEST(MiddlewareTest, ContinuationsDecideWhatHappens) {
  {
    Middleware m;
    m.LineFeed = [](const Continuation<>&) {};  // suppressed
    Fixture f(24, 80, {WithMiddleware(m)});
    f.Feed("\n\n");
    EXPECT_EQ(f.Cursor(), std::make_pair(0, 0));
  }
  {
    Middleware m;
    // One line feed moves two rows, because each call of next runs the whole action again.
    m.LineFeed = [](const Continuation<>& next) {
      next();
      next();
    };
    Fixture f(24, 80, {WithMiddleware(m)});
    f.Feed("\n");
    EXPECT_EQ(f.Cursor(), std::make_pair(2, 0));
  }
  {
    Middleware m;
    // The hook receives zero-based positions, so 10;10H arrives as 9,9 and is replaced by 0,0.
    m.Goto = [](int, int, const Continuation<int, int>& next) { next(0, 0); };
    Fixture f(24, 80, {WithMiddleware(m)});
    f.Feed("\x1b[10;10H");
    EXPECT_EQ(f.Cursor(), std::make_pair(0, 0));
  }
}

// One getter is called before the continuation and one after it, both from inside the hook, so the
// terminal has to be readable at either point.
TEST(MiddlewareTest, HooksMayReadTheTerminalAroundTheContinuation) {
  Terminal* term = nullptr;
  std::pair<int, int> before, after;
  Middleware m;
  m.DeleteLines = [&](int n, const Continuation<int>& next) {
    before = term->ScrollRegion();
    next(n);
    after = term->CursorPos();
  };
  Fixture f(24, 80, {WithMiddleware(m)});
  term = f.t.get();
  // 2;10r is read back as 1,10: a zero-based top and a bottom just past the last row. 3;4H puts
  // the cursor at 2,3, and deleting a line leaves it there.
  f.Feed("\x1b[2;10r\x1b[3;4H\x1b[M");
  EXPECT_EQ(before, std::make_pair(1, 10));
  EXPECT_EQ(after, std::make_pair(2, 3));
}

// Printable ASCII leaves the parser as a whole run, yet the hook must get it one character at a
// time. What it passes on is what gets written, while seen keeps the character as received.
TEST(MiddlewareTest, AnInputHookSeesEveryCharacter) {
  std::u32string seen;
  Middleware m;
  m.Input = [&](char32_t r, const Continuation<char32_t>& next) {
    seen.push_back(r);
    next(r == U'b' ? U'B' : r);
  };
  Fixture f(3, 10, {WithMiddleware(m)});
  // The bytes C3 A9 decode to U+00E9. The literal is split because "c" is a hex digit and would
  // otherwise be read as part of the \xa9 escape.
  f.Feed("ab\xc3\xa9" "c");
  EXPECT_EQ(seen, U"ab\u00e9c");
  EXPECT_EQ(f.Row(0), "aBéc");
}

// Records the actions that bytes turn into.
struct ActionLog {
  // The hooks reach this vector through the address of the log, even after the record is copied,
  // so a log must stay where it was built and outlive any terminal that uses its hooks.
  std::vector<std::string> calls;
  Middleware m;
  ActionLog() {
    // Each hook holds its own copy of rec. None calls its continuation, so a recorded action has
    // no effect on the terminal, and later sequences in the same input do not see its result.
    auto rec = [this](std::string s) { calls.push_back(std::move(s)); };
    m.MoveUp = [rec](int n, const Continuation<int>&) { rec("MoveUp " + std::to_string(n)); };
    m.MoveDownCr = [rec](int n, const Continuation<int>&) { rec("MoveDownCr " + std::to_string(n)); };
    m.MoveUpCr = [rec](int n, const Continuation<int>&) { rec("MoveUpCr " + std::to_string(n)); };
    m.Goto = [rec](int r, int c, const Continuation<int, int>&) {
      rec("Goto " + std::to_string(r) + "," + std::to_string(c));
    };
    m.GotoCol = [rec](int c, const Continuation<int>&) { rec("GotoCol " + std::to_string(c)); };
    m.ClearScreen = [rec](int n, const Continuation<int>&) { rec("ClearScreen " + std::to_string(n)); };
    m.ClearLine = [rec](int n, const Continuation<int>&) { rec("ClearLine " + std::to_string(n)); };
    m.ClearTabs = [rec](int n, const Continuation<int>&) { rec("ClearTabs " + std::to_string(n)); };
    m.SetScrollingRegion = [rec](int t, int b, const Continuation<int, int>&) {
      rec("SetScrollingRegion " + std::to_string(t) + "," + std::to_string(b));
    };
    m.SetMode = [rec](int n, const Continuation<int>&) { rec("SetMode " + std::to_string(n)); };
    m.UnsetMode = [rec](int n, const Continuation<int>&) { rec("UnsetMode " + std::to_string(n)); };
    m.DeviceStatus = [rec](int n, const Continuation<int>&) { rec("DeviceStatus " + std::to_string(n)); };
    m.IdentifyTerminal = [rec](char c, const Continuation<char>&) {
      // The cast prints the character's code, so '>' is logged as 62 and a zero character as 0.
      rec("IdentifyTerminal " + std::to_string(static_cast<int>(c)));
    };
    m.SetKeyboardMode = [rec](std::uint8_t f, int b, const Continuation<std::uint8_t, int>&) {
      rec("SetKeyboardMode " + std::to_string(f) + "," + std::to_string(b));
    };
    m.PopKeyboardMode = [rec](int n, const Continuation<int>&) { rec("PopKeyboardMode " + std::to_string(n)); };
    m.SetTerminalCharAttribute = [rec](const AttributeRequest& r, const Continuation<const AttributeRequest&>&) {
      std::string s = "SGR " + std::to_string(r.Code);
      // A colour is logged only in the form the request carries, so an entry without a suffix,
      // such as "SGR 24" for 59, means that no colour was given.
      if (r.Named) s += " named " + std::to_string(*r.Named);
      if (r.Index) s += " index " + std::to_string(*r.Index);
      if (r.RGB) s += " rgb " + std::to_string(r.RGB->R) + "," + std::to_string(r.RGB->G) + "," + std::to_string(r.RGB->B);
      rec(s);
    };
    m.SetDynamicColor = [rec](const std::string& p, int i, const std::string& t, const auto&) {
      // Anything other than a BEL terminator is logged as ST.
      rec("SetDynamicColor " + p + " " + std::to_string(i) + (t == "\x07" ? " BEL" : " ST"));
    };
    m.ResetColor = [rec](int i, const Continuation<int>&) { rec("ResetColor " + std::to_string(i)); };
    m.SetHyperlink = [rec](const std::optional<Hyperlink>& l, const auto&) {
      rec(l ? "SetHyperlink " + l->ID + " " + l->URI : "SetHyperlink none");
    };
    m.SemanticPromptMark = [rec](int k, int c, const Continuation<int, int>&) {
      rec("SemanticPromptMark " + std::to_string(k) + "," + std::to_string(c));
    };
    m.SixelReceived = [rec](const ParamGroups& g, std::string_view d, const auto&) {
      std::string s = "SixelReceived";
      // Each group gets its own brackets, which keeps 1:2 ("[1 2 ]") distinct from 1;2 ("[1 ] [2
      // ]"). Every value is followed by a space, also the last one.
      for (const auto& grp : g) {
        s += " [";
        for (auto v : grp) s += std::to_string(v) + " ";
        s += "]";
      }
      rec(s + " " + std::string(d));
    };
    m.PrivacyMessageReceived = [rec](std::string_view d, const auto&) { rec("PM " + std::string(d)); };
    m.StartOfStringReceived = [rec](std::string_view d, const auto&) { rec("SOS " + std::string(d)); };
    // Recorded so that the OSC 52 case can expect an empty log and so show that the hook is not
    // reached in this fixture.
    m.ClipboardStore = [rec](char, std::string_view, const auto&) { rec("ClipboardStore"); };
  }
};

// Hooks get decoded arguments: an absent or zero count becomes 1, and cursor addresses become
// zero-based, so ;5H is 0,4. Scrolling margins stay one-based, with 1 for either one missing, so
// 5r is 5,1.
TEST(MiddlewareTest, ControlFunctionsReachTheirActionsWithDefaults) {
  struct Case {
    const char* input;
    // The actions in order, possibly fewer than the sequences sent. Of the four tab sequences 2g
    // logs nothing, and mode 2026 does not reach SetMode. One sequence can also log several:
    // 11;?;? asks for colours 257 and 258.
    std::vector<std::string> want;
  } cases[] = {
      {"\x1b[A", {"MoveUp 1"}},
      {"\x1b[0A", {"MoveUp 1"}},
      {"\x1b[7A", {"MoveUp 7"}},
      {"\x1b[E", {"MoveDownCr 1"}},
      {"\x1b[3F", {"MoveUpCr 3"}},
      {"\x1b[H", {"Goto 0,0"}},
      {"\x1b[;5H", {"Goto 0,4"}},
      {"\x1b[7;H", {"Goto 6,0"}},
      {"\x1b[G", {"GotoCol 0"}},
      {"\x1b[J\x1b[2J\x1b[3J", {"ClearScreen 0", "ClearScreen 2", "ClearScreen 3"}},
      {"\x1b[1K", {"ClearLine 1"}},
      {"\x1b[g\x1b[0g\x1b[3g\x1b[2g", {"ClearTabs 0", "ClearTabs 0", "ClearTabs 1"}},
      {"\x1b[r", {"SetScrollingRegion 1,1"}},
      {"\x1b[5r", {"SetScrollingRegion 5,1"}},
      {"\x1b[0;0r", {"SetScrollingRegion 1,1"}},
      {"\x1b[2;9r", {"SetScrollingRegion 2,9"}},
      {"\x1b[?1;25;47;1049;2026h", {"SetMode 1", "SetMode 25", "SetMode 47", "SetMode 1049"}},
      {"\x1b[4;20;2l", {"UnsetMode 4", "UnsetMode 20"}},
      {"\x1b[n\x1b[6n", {"DeviceStatus 0", "DeviceStatus 6"}},
      {"\x1b[c\x1b[>c\x1b[>1c\x1bZ", {"IdentifyTerminal 0", "IdentifyTerminal 62", "IdentifyTerminal 0"}},
      {"\x1b[=3u\x1b[=3;1u\x1b[=3;2u\x1b[=3;3u\x1b[=3;4u", {"SetKeyboardMode 3,0", "SetKeyboardMode 3,0",
                                                             "SetKeyboardMode 3,1", "SetKeyboardMode 3,2"}},
      {"\x1b[<u\x1b[<0u\x1b[<4u", {"PopKeyboardMode 1", "PopKeyboardMode 1", "PopKeyboardMode 4"}},
      {"\x1b[m", {"SGR 0"}},
      {"\x1b[1;31;48;5;200;58:2::1:2:3;59m",
       {"SGR 1", "SGR 22 named 1", "SGR 23 index 200", "SGR 24 rgb 1,2,3", "SGR 24"}},
      {"\x1b[4:3;21;39;49m", {"SGR 6", "SGR 14", "SGR 22 named 256", "SGR 23 named 257"}},
      {"\x1b]4;5;?\x07\x1b]4;6;?\x1b\\", {"SetDynamicColor 4;5 5 BEL", "SetDynamicColor 4;6 6 ST"}},
      {"\x1b]11;?;?\x07", {"SetDynamicColor 11 257 BEL", "SetDynamicColor 12 258 BEL"}},
      {"\x1b]104;3;4\x07\x1b]111\x07", {"ResetColor 3", "ResetColor 4", "ResetColor 257"}},
      {"\x1b]8;id=a;http://x\x07\x1b]8;;\x07", {"SetHyperlink a http://x", "SetHyperlink none"}},
      {"\x1b]133;A\x07\x1b]133;D;-1\x07", {"SemanticPromptMark 0,-1", "SemanticPromptMark 3,-1"}},
      {"\x1bP0;1:2;q#0;2;0;0;0~\x1b\\", {"SixelReceived [0 ] [1 2 ] [0 ] #0;2;0;0;0~"}},
      {"\x1bPq-\x07", {"SixelReceived -"}},
      {"\x1bP$qm\x1b\\", {}},
      {"\x1b^private\x1b\\\x1bXstart\x07", {"PM private", "SOS start"}},
      {"\x1b]52;c;aGk=\x07", {}},
  };
  for (const Case& tc : cases) {
    // A fresh log for each case keeps entries apart. It is declared before the fixture so that it
    // is destroyed after it.
    ActionLog log;
    Fixture f(24, 80, {WithMiddleware(log.m)});
    f.Feed(tc.input);
    // The input is printed through PrintToString so that its control bytes show up escaped in a
    // failure message.
    EXPECT_EQ(log.calls, tc.want) << ::testing::PrintToString(std::string(tc.input));
  }
}

// With no hooks set, the same paths must still act. 2;3H goes to 1,2, "c" moves the cursor to
// column 3, and the line feed goes down to row 2 in that column. The attributes at the end do not
// move it.
TEST(MiddlewareTest, WithoutARecordEveryActionRunsDirectly) {
  Fixture f(5, 10);
  f.Feed("ab\x1b[2;3Hc\n\x1b[1;31m");
  EXPECT_EQ(f.Row(1), "  c");
  EXPECT_EQ(f.Cursor(), std::make_pair(2, 3));
}

// Pins the number itself. The static_assert next to Merge ties the constant to the action list, so
// adding an action means changing the constant and this test too.
TEST(MiddlewareTest, RecordHasSeventyHooks) { EXPECT_EQ(Middleware::kHookCount, 70); }

}  // namespace
}  // namespace middleware_test
}  // namespace vantel::term
