// Text input, cursor motion, erasing, insert/delete, scrolling and reset.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "headless-term/buffer.h"
#include "headless-term/terminal.h"
#include "headless-term/terminal_testutil.h"

namespace vantel::term {
namespace terminal_text_test {
namespace {

using testutil::ExpectScreen;
using testutil::Fixture;
using testutil::ScreenCase;

// The first six rows numbered, the cursor after the 6.
const std::string kSixRows = "1\r\n2\r\n3\r\n4\r\n5\r\n6";
const std::string kSevenRows = kSixRows + "\r\n7";

// The choices of a seeded stream, for the tests that compare two ways
// through long mixed input: each call gives a number below n.
class Choices {
 public:
  explicit Choices(std::uint32_t seed) : x_(seed * 2654435761u) {}
  std::uint32_t operator()(std::uint32_t n) {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    return x_ % n;
  }

 private:
  std::uint32_t x_;
};

// Both terminals show the same cursor, wrapped rows and cells, and their
// scrollbacks hold the same lines with the same wrapped flags.
void ExpectSameScreens(Terminal& a, ScrollbackProvider& a_sb, Terminal& b, ScrollbackProvider& b_sb) {
  ASSERT_EQ(a.Rows(), b.Rows());
  ASSERT_EQ(a.Cols(), b.Cols());
  ASSERT_EQ(a.CursorPos(), b.CursorPos());
  for (int r = 0; r < a.Rows(); ++r) {
    ASSERT_EQ(a.IsWrapped(r), b.IsWrapped(r)) << r;
    ASSERT_EQ(a.LineContent(r), b.LineContent(r)) << r;
    for (int c = 0; c < a.Cols(); ++c) ASSERT_EQ(*a.Cell(r, c), *b.Cell(r, c)) << r << "," << c;
  }
  ASSERT_EQ(a_sb.Len(), b_sb.Len());
  for (int i = 0; i < a_sb.Len(); ++i) {
    ASSERT_TRUE(*a_sb.Line(i) == *b_sb.Line(i)) << "line " << i;
    if (WrapScrollbackProvider* w = a_sb.AsWrap()) {
      ASSERT_EQ(w->LineWrapped(i), b_sb.AsWrap()->LineWrapped(i)) << "line " << i;
    }
  }
}

TEST(TextTest, PendingWrapAtTheLastColumn) {
  Fixture f(24, 80);
  f.Feed(std::string(80, 'x'));
  EXPECT_EQ(f.Cursor(), std::make_pair(0, 80)) << "pending wrap";
  EXPECT_FALSE(f->IsWrapped(0));
  f.Feed("\r");
  EXPECT_EQ(f.Cursor(), std::make_pair(0, 0));
  f.Feed(std::string(80, 'y') + "z");
  EXPECT_EQ(f.Cursor(), std::make_pair(1, 1));
  EXPECT_TRUE(f->IsWrapped(0));
  EXPECT_EQ(f.Row(1), "z");
}

TEST(TextTest, AutowrapOffOverwritesTheLastColumn) {
  Fixture f(24, 80);
  f.Feed("\x1b[?7l" + std::string(79, 'x') + "ab");
  EXPECT_EQ(f.Cursor(), std::make_pair(0, 79));
  EXPECT_EQ(f->Cell(0, 79)->Char, U'b');
  EXPECT_EQ(f.Row(1), "");
  f.Feed("\xe4\xb8\xad");  // a wide character does not fit: dropped
  EXPECT_EQ(f->Cell(0, 79)->Char, U'b');
}

TEST(TextTest, WideCharactersAtTheRightEdge) {
  {
    Fixture f(3, 80);
    f.Feed("\x1b[1;79H\xe4\xb8\xad");
    EXPECT_TRUE(f->Cell(0, 78)->Flags & CellFlagWide);
    EXPECT_EQ(f->Cell(0, 79)->Flags & ~CellFlagDirty, CellFlagWideSpacer);
    EXPECT_EQ(f.Cursor(), std::make_pair(0, 80));
  }
  {
    Fixture f(3, 80, {WithReflow(true)});
    f.Feed("\x1b[1;80Hq\x1b[1;80H\xe4\xb8\xad");
    EXPECT_TRUE(f->Cell(0, 79)->wrapPad);
    EXPECT_EQ(f->Cell(0, 79)->Char, U'q') << "the pad keeps its contents";
    EXPECT_TRUE(f->IsWrapped(0));
    EXPECT_EQ(f->Cell(1, 0)->Char, U'中');
    EXPECT_EQ(f.Cursor(), std::make_pair(1, 2));
  }
  {
    Fixture f(3, 80);
    f.Feed("\x1b[1;80H\xe4\xb8\xad");
    EXPECT_FALSE(f->Cell(0, 79)->wrapPad) << "no pad without reflow";
    EXPECT_EQ(f->Cell(1, 0)->Char, U'中');
  }
}

TEST(TextTest, ZeroWidthCodePointsStayWithTheCellBefore) {
  const ScreenCase cases[] = {
      {"combining accent", 10, 3, "e\u0301x", {"e\u0301x", "", ""}, 0, 2},
      {"Thai vowel", 10, 3, "\u0e01\u0e34z", {"\u0e01\u0e34z", "", ""}, 0, 2},
      {"two marks", 10, 3, "a\u0302\u0323b", {"a\u0302\u0323b", "", ""}, 0, 2},
      {"joiner and variation selector", 10, 3, "A\u200dB\u2764\ufe0f", {"A\u200dB\u2764\ufe0f", "", ""}, 0, 3},
      {"nothing before it on the row", 10, 3, "\u0301a", {"a", "", ""}, 0, 1},
      {"at the pending wrap", 10, 3, "\x1b[1;10Hq\u0301", {"         q\u0301", "", ""}, 0, 10},
      {"after a wide character", 10, 3, "\u4e2d\u0301x", {"\u4e2d\u0301x", "", ""}, 0, 3},
      {"a control is not a mark", 10, 3, "a\u0085b", {"ab", "", ""}, 0, 2},
      {"nor is a bidirectional override", 10, 3, "a\u202eb\u2066c", {"abc", "", ""}, 0, 3},
      {"overwriting drops them", 10, 3, "e\u0301xy\x1b[1;1Hz", {"zxy", "", ""}, 0, 1},
      {"erasing drops them", 10, 3, "e\u0301f\x1b[1;1H\x1b[K\x1b[1;2Hg", {" g", "", ""}, 0, 2},
      {"scrolling keeps them", 10, 3, "a\r\nb\u0301\r\nc\r\nd", {"b\u0301", "c", "d"}, 2, 1},
      {"region scrolling keeps them", 10, 4, "a\r\nb\r\nc\u0301\r\nd\x1b[2;4r\x1b[4;1H\n",
       {"a", "c\u0301", "d", ""}, 3, 0},
      {"inserted blanks move them", 10, 3, "ab\u0301c\x1b[1;1H\x1b[2@", {"  ab\u0301c", "", ""}, 0, 0},
      {"deleted cells move them", 10, 3, "xab\u0301c\x1b[1;1H\x1b[P", {"ab\u0301c", "", ""}, 0, 0},
      {"reverse index keeps them", 10, 3, "a\u0301\x1b[1;1H\x1bM", {"", "a\u0301", ""}, 0, 0},
      // Three scrolls of the whole screen: the rows' window over its slots
      // goes round once.
      {"they ride their rows through many scrolls", 10, 3, "a\u0301\r\nb\u0302\r\nc\u0303\r\nd\r\ne\u0304\r\nf",
       {"d", "e\u0304", "f"}, 2, 1},
      {"a row back from a full scrollback brings none", 10, 2, "a\u0301b\u0302\r\nc\r\nd\r\ne\u0303",
       {"d", "e\u0303"}, 1, 1},
      {"a blanked row keeps none", 10, 2, "a\u0301b\u0302\x1b[2K\rc\u0300", {"c\u0300", ""}, 0, 1},
  };
  for (const ScreenCase& tc : cases) ExpectScreen(tc);
}

// A change of size keeps the marks of the cells that stay, on either screen.
TEST(TextTest, MarksStayThroughAResize) {
  for (bool alternate : {false, true}) {
    SCOPED_TRACE(alternate ? "alternate screen" : "primary screen");
    Fixture f(3, 10);
    if (alternate) f.Feed("\x1b[?1049h");
    f.Feed("a\u0301bcdefgh\u0302\r\nx\u0303");
    f->Resize(3, 5);
    EXPECT_EQ(f.Row(0), "a\u0301bcde");
    EXPECT_EQ(f->CellMarks(0, 0), U"\u0301");
    EXPECT_EQ(f->CellMarks(1, 0), U"\u0303");
    f->Resize(4, 10);
    EXPECT_EQ(f.Row(0), "a\u0301bcde") << "the cut cells do not come back";
    EXPECT_EQ(f.Row(1), "x\u0303");
    f.Feed("\x1b[2;1Hy\u0304");
    EXPECT_EQ(f->CellMarks(1, 0), U"\u0304") << "the overwritten cell's marks are gone";
    for (int c = 1; c < 10; ++c) EXPECT_EQ(f->CellMarks(0, c), U"") << c;
  }
}

// Runs of plain text are written by a fast path a row segment at a time; a
// pass-through Input hook sends the same text a character at a time. Every
// cell must come out the same, whatever the attributes, the column the run
// starts at and its length.
// Sets one of the process-wide switches of a fast path (whether runs of
// text take the wide stores, whether blanks skip known blank cells), and
// sets it back on however the case ends.
class FastPath {
 public:
  FastPath(void (*use)(bool), bool on) : use_(use) { use_(on); }
  ~FastPath() { use_(true); }
  FastPath(const FastPath&) = delete;
  FastPath& operator=(const FastPath&) = delete;

 private:
  void (*use_)(bool);
};

TEST(TextTest, RunsOfTextLeaveTheCellsThatCharactersOneByOneLeave) {
  const char* attrs[] = {"", "\x1b[31;42m", "\x1b[1;3;9;38;2;1;2;3;48;5;200m", "\x1b[4:3;58;5;99m",
                         "\x1b]8;id=a;http://x\x1b\\\x1b[7m"};
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('!' + (i * 7) % 94);
  // Both ways a run is written on a processor that has the wide stores.
  for (bool wide : {true, false}) {
    const FastPath stores(UseWideTextStores, wide);
    for (std::size_t a = 0; a < std::size(attrs); ++a) {
      const char* attr = attrs[a];
      for (int col : {0, 3, 17, 79}) {
        for (std::size_t len : {1u, 15u, 16u, 23u, 64u, 77u, 80u, 81u, 300u}) {
          SCOPED_TRACE(std::string(wide ? "wide stores" : "no wide stores") + ", attributes " + std::to_string(a) +
                       " col " + std::to_string(col) + " len " + std::to_string(len));
          Middleware m;
          m.Input = [](char32_t r, const Continuation<char32_t>& next) { next(r); };
          Fixture fast(6, 80), slow(6, 80, {WithMiddleware(m)});
          const std::string in = "\x1b[2;" + std::to_string(col + 1) + "H" + attr + text.substr(0, len) + "\x1b[m";
          fast.Feed(in);
          slow.Feed(in);
          ASSERT_EQ(fast.Cursor(), slow.Cursor());
          for (int r = 0; r < 6; ++r) {
            EXPECT_EQ(fast->IsWrapped(r), slow->IsWrapped(r)) << r;
            for (int c = 0; c < 80; ++c) ASSERT_EQ(*fast->Cell(r, c), *slow->Cell(r, c)) << r << "," << c;
          }
        }
      }
    }
  }
}

// Decoded runs of characters are written a row at a time; a pass-through
// Input hook sends them one by one. Runs that wrap on the last row scroll
// under the writer, so each row they go on to is another row's cells: the
// screen and the scrollback must come out the same as one by one.
TEST(TextTest, RunsOfCharactersThatWrapAndScrollLeaveWhatOneByOneLeaves) {
  const char* pieces[] = {"\u4e2d", "\u00e9", "\U0001F600", "e\u0301", "\u65e5\u672c", "a"};
  for (int col : {0, 5, 9}) {
    for (int len : {3, 8, 17, 40}) {
      SCOPED_TRACE("col " + std::to_string(col) + " len " + std::to_string(len));
      std::string run;
      for (int i = 0; i < len; ++i) run += pieces[(i * 5 + col) % std::size(pieces)];
      Middleware m;
      m.Input = [](char32_t r, const Continuation<char32_t>& next) { next(r); };
      auto fast_sb = std::make_shared<MemoryScrollback>(3);
      auto slow_sb = std::make_shared<MemoryScrollback>(3);
      auto fast = Terminal::New({WithSize(4, 10), WithScrollback(fast_sb)});
      auto slow = Terminal::New({WithSize(4, 10), WithScrollback(slow_sb), WithMiddleware(m)});
      // The last row, after enough lines to fill the scrollback's ring.
      const std::string in = "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\x1b[4;" + std::to_string(col + 1) + "H" + run;
      (void)fast->Write(in);
      (void)slow->Write(in);
      ASSERT_EQ(fast->CursorPos(), slow->CursorPos());
      for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(fast->LineContent(r), slow->LineContent(r)) << r;
        EXPECT_EQ(fast->IsWrapped(r), slow->IsWrapped(r)) << r;
        for (int c = 0; c < 10; ++c) ASSERT_EQ(*fast->Cell(r, c), *slow->Cell(r, c)) << r << "," << c;
      }
      ASSERT_EQ(fast_sb->Len(), slow_sb->Len());
      for (int i = 0; i < fast_sb->Len(); ++i) EXPECT_TRUE(*fast_sb->Line(i) == *slow_sb->Line(i)) << "line " << i;
    }
  }
}

// A row blanked by a scroll or an erase writes only the cells written since
// its last blank, the scrollback's oldest line (whose cells a full ring hands
// the row) included. Seeded streams of short and long text at any column,
// colours, line ends, erases, insertions, deletions, scrolls, regions, wide
// characters, marks, the alternate screen and resizes, in chunks, must leave
// every cell of the screen and the scrollback as blanking whole rows does.
TEST(TextTest, BlanksOfTheWrittenCellsLeaveWhatWholeBlanksLeave) {
  const char* pieces[] = {"\r\n", "\n", "\n", "\r", "\x1b[K", "\x1b[1K", "\x1b[2K", "\x1b[2J", "\x1b[J", "\x1b[3@",
                          "\x1b[2P", "\x1b[2S", "\x1b[T", "\x1bM", "\x1b[2;9r", "\x1b[r", "\x1b[1;5r", "\x1b[44m",
                          "\x1b[m", "\x1b[38;5;9;48;2;1;2;3m", "\u4e2d\u6587", "e\u0301", "\x1b[?1049h", "\x1b[?1049l",
                          "\x1b[3L", "\x1b[2M", "\x1b[5X", "\x1b[?7l", "\x1b[?7h", "\t"};
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    Choices next(seed);
    const bool reflow = seed % 2 == 0;
    std::vector<std::string> chunks;
    std::vector<std::pair<int, int>> sizes;  // a resize before each chunk, or {0, 0}
    for (int k = 0; k < 60; ++k) {
      std::string in;
      for (int j = 0; j < 40; ++j) {
        switch (next(4)) {
          case 0: in += pieces[next(static_cast<std::uint32_t>(std::size(pieces)))]; break;
          case 1: in += "\x1b[" + std::to_string(1 + next(12)) + ";" + std::to_string(1 + next(40)) + "H"; break;
          default: in += std::string(1 + next(next(8) == 0 ? 90 : 9), static_cast<char>('a' + next(26))); break;
        }
      }
      chunks.push_back(std::move(in));
      sizes.push_back(next(10) == 0 ? std::make_pair(4 + static_cast<int>(next(10)), 10 + static_cast<int>(next(40)))
                                    : std::make_pair(0, 0));
    }
    auto run = [&](bool known) {
      const FastPath blanks(UseKnownBlanks, known);
      auto sb = std::make_shared<MemoryScrollback>(16);
      auto t = Terminal::New({WithSize(10, 30), WithScrollback(sb), WithReflow(reflow)});
      for (std::size_t k = 0; k < chunks.size(); ++k) {
        if (sizes[k].first != 0) t->Resize(sizes[k].first, sizes[k].second);
        (void)t->Write(chunks[k]);
      }
      return std::make_pair(std::move(t), sb);
    };
    auto [fast, fast_sb] = run(true);
    auto [whole, whole_sb] = run(false);
    SCOPED_TRACE("seed " + std::to_string(seed));
    ASSERT_NO_FATAL_FAILURE(ExpectSameScreens(*fast, *fast_sb, *whole, *whole_sb));
  }
}

// Line ends without hooks take a shorter way: a carriage return and line
// feed pair is one step, and a line feed at the bottom of a screen without a
// region scrolls it and feeds the scrollback in one pass. Pass-through hooks
// on both send every line end the general way, one by one. Seeded streams of
// full, short and wrapping lines, marks, colours, lone line ends and regions,
// into a scrollback that fills and turns its ring, one that keeps every line
// and one that keeps none, must leave the same screen and scrollback.
TEST(TextTest, LineEndsWithoutHooksLeaveWhatLineEndsOneByOneLeave) {
  const char* pieces[] = {"\r\n", "\r\n", "\r\n", "\n", "\r", "\r\n\r\n", "e\u0301", "\u4e2d", "\x1b[44m", "\x1b[m",
                          "\x1b[2;4r", "\x1b[r", "\x1b[6H", "\x1b[K", "\x1b[?7l", "\x1b[?7h"};
  struct Keep {
    const char* name;
    std::function<std::shared_ptr<ScrollbackProvider>()> make;
  };
  const Keep keeps[] = {
      {"ring of 3", [] { return std::make_shared<MemoryScrollback>(3); }},
      {"every line", [] { return std::make_shared<MemoryScrollback>(0); }},
      {"none", [] { return std::make_shared<NoopScrollback>(); }},
  };
  // Pass-through hooks that count: on both line ends, and on either alone
  // (which must still see each of its own).
  int crs = 0, lfs = 0;
  auto count_cr = [&crs](const Continuation<>& go) {
    ++crs;
    go();
  };
  auto count_lf = [&lfs](const Continuation<>& go) {
    ++lfs;
    go();
  };
  Middleware both, cr_only, lf_only;
  both.CarriageReturn = cr_only.CarriageReturn = count_cr;
  both.LineFeed = lf_only.LineFeed = count_lf;
  for (const Keep& keep : keeps) {
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
      const Middleware& hooks = seed % 3 == 0 ? both : seed % 3 == 1 ? cr_only : lf_only;
      SCOPED_TRACE(std::string(keep.name) + " seed " + std::to_string(seed));
      Choices next(seed);
      std::string in;
      int want_crs = 0, want_lfs = 0;
      for (int k = 0; k < 120; ++k) {
        const std::uint32_t pick = next(std::size(pieces) + 4);
        if (pick < std::size(pieces)) {
          in += pieces[pick];
        } else {
          // Text of every length up to beyond a row, so that rows are
          // written whole, in part and across a wrap.
          const int len = pick == std::size(pieces) ? 6 : static_cast<int>(next(14));
          for (int c = 0; c < len; ++c) in += static_cast<char>('a' + next(26));
        }
      }
      for (char ch : in) {
        want_crs += ch == '\r';
        want_lfs += ch == '\n';
      }
      auto fast_sb = keep.make();
      auto slow_sb = keep.make();
      auto fast = Terminal::New({WithSize(5, 6), WithScrollback(fast_sb), WithReflow(seed % 2 == 0)});
      auto slow = Terminal::New({WithSize(5, 6), WithScrollback(slow_sb), WithReflow(seed % 2 == 0),
                                 WithMiddleware(hooks)});
      crs = lfs = 0;
      // In two writes, so that a pair may also be cut between them.
      const std::size_t cut = in.size() / 2;
      for (auto* t : {fast.get(), slow.get()}) {
        (void)t->Write(in.substr(0, cut));
        (void)t->Write(in.substr(cut));
      }
      EXPECT_EQ(crs, hooks.CarriageReturn ? want_crs : 0);
      EXPECT_EQ(lfs, hooks.LineFeed ? want_lfs : 0);
      ASSERT_NO_FATAL_FAILURE(ExpectSameScreens(*fast, *fast_sb, *slow, *slow_sb));
    }
  }
}

TEST(TextTest, MarksPerCellAreCapped) {
  Fixture f(3, 10);
  std::string in = "a";
  for (int i = 0; i < 40; ++i) in += "\u0301";
  f.Feed(in);
  EXPECT_EQ(f->CellMarks(0, 0), std::u32string(kMaxMarksPerCell, U'\u0301'));
  EXPECT_EQ(f.Cursor(), std::make_pair(0, 1));
}

TEST(TextTest, ManyOverwrittenMarksStayBounded) {
  // Every pass orphans the previous marks; the store is swept, and what the
  // screen shows stays right.
  Fixture f(2, 4);
  for (int i = 0; i < 200; ++i) f.Feed("\x1b[H" + std::string(i % 2 ? "e" : "o") + "\u0301x\u0302");
  EXPECT_EQ(f.Row(0), "e\u0301x\u0302");
  EXPECT_EQ(f->CellMarks(0, 1), U"\u0302");
}

TEST(TextTest, InvalidUtf8BecomesReplacementCharacters) {
  Fixture f(3, 10);
  f.Feed("a\xe2\x82" "b\xff\xc0\x80");
  EXPECT_EQ(f.Row(0), "a\xef\xbf\xbd\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(TextTest, DecSpecialGraphics) {
  Fixture f(3, 20);
  f.Feed("\x1b(0lqkajx\x1b(Blqk");
  EXPECT_EQ(f.Row(0), "┌─┐▒┘│lqk");
  Fixture g(3, 20);
  g.Feed("\x1b)0a\x0elqk\x0flqk");  // G1 through SO and SI
  EXPECT_EQ(g.Row(0), "a┌─┐lqk");
}

TEST(TextTest, DecSpecialGraphicsTranslateTheWholeSet) {
  const ScreenCase cases[] = {
      {"the set", 40, 2, "\x1b(0`abcdefghijklmnopqrstuvwxyz{|}~\x1b(B`a~",
       {"◆▒␉␌␍␊°±␤␋┘┐┌└┼⎺⎻─⎼⎽├┤┴┬│≤≥π≠£·`a~", ""}, 0, 34},
      {"outside the set", 20, 2, "\x1b(0AZ_09 @^\x1b(B", {"AZ_09 @^", ""}, 0, 8},
      {"through G1", 20, 2, "\x1b)0`\x0e`y\x0f`", {"`◆≤`", ""}, 0, 4},
  };
  for (const ScreenCase& tc : cases) ExpectScreen(tc);
}

TEST(TextTest, OverwritingHalfAWideCharacterLeavesTheOtherHalf) {
  Fixture f(3, 20);
  f.Feed("\xe4\xb8\xad\xe6\x96\x87" "X\x1b[1;2H" "a");
  EXPECT_EQ(f.Row(0), "中a文X");
  EXPECT_TRUE(f->Cell(0, 0)->Flags & CellFlagWide);
  EXPECT_EQ(f->Cell(0, 1)->Flags & (CellFlagWide | CellFlagWideSpacer), 0);
}

TEST(TextTest, InsertMode) {
  Fixture f(3, 8);
  f.Feed("abcdefgh\r\x1b[2C\x1b[4hX\x1b[4lY");
  EXPECT_EQ(f.Row(0), "abXYdefg") << "insert mode shifts right, losing what passes the edge";
  Fixture g(3, 10);
  g.Feed("abcdef\x1b[1;3H\x1b[4hX");
  EXPECT_EQ(g.Row(0), "abXcdef");
}

TEST(TextTest, LineFeedClearsTheWrappedFlagOfTheRowItLeaves) {
  Fixture f(5, 4);
  f.Feed("abcdef");
  EXPECT_TRUE(f->IsWrapped(0));
  f.Feed("\x1b[1;1H\n");
  EXPECT_FALSE(f->IsWrapped(0));
  f.Feed("\x1b[3;1Habcdefgh\n");
  EXPECT_TRUE(f->IsWrapped(2)) << "left by wrapping";
  EXPECT_FALSE(f->IsWrapped(3)) << "left by the line feed";
}

TEST(TextTest, CursorMotion) {
  struct Case {
    const char* name;
    const char* input;
    int row, col;
  } cases[] = {
      {"CUP", "\x1b[5;10H", 4, 9},
      {"CUP defaults", "\x1b[5;10H\x1b[H", 0, 0},
      {"CUP zero", "\x1b[0;0H", 0, 0},
      {"CUP clamps", "\x1b[99;999H", 23, 79},
      {"HVP", "\x1b[3;4f", 2, 3},
      {"CUU", "\x1b[10;10H\x1b[3A", 6, 9},
      {"CUU clamps", "\x1b[2;10H\x1b[9A", 0, 9},
      {"CUD", "\x1b[10;10H\x1b[B", 10, 9},
      {"VPR", "\x1b[10;10H\x1b[2e", 11, 9},
      {"CUF", "\x1b[10;10H\x1b[5C", 9, 14},
      {"HPR", "\x1b[10;10H\x1b[a", 9, 10},
      {"CUB", "\x1b[10;10H\x1b[0D", 9, 8},
      {"CNL", "\x1b[10;10H\x1b[2E", 11, 0},
      {"CNL default", "\x1b[10;10H\x1b[E", 10, 0},
      {"CPL", "\x1b[10;10H\x1b[3F", 6, 0},
      {"CHA", "\x1b[10;10H\x1b[33G", 9, 32},
      {"HPA", "\x1b[10;10H\x1b[5`", 9, 4},
      {"VPA", "\x1b[10;10H\x1b[3d", 2, 9},
      {"BS", "\x1b[10;10H\b\b", 9, 7},
      {"BS at column 0", "\x1b[10;1H\b", 9, 0},
      {"BS from pending wrap", "\x1b[10;80Hx\b", 9, 79},
      {"CR", "\x1b[10;10H\r", 9, 0},
      {"HT", "ab\t", 0, 8},
      {"HT twice", "\t\t", 0, 16},
      {"HT to the end", "\x1b[1;75H\t\t", 0, 79},
      {"CHT", "\x1b[2I", 0, 16},
      {"CBT", "\x1b[1;20H\x1b[Z", 0, 16},
      {"CBT to 0", "\x1b[1;5H\x1b[3Z", 0, 0},
      {"HT from pending wrap", "\x1b[1;80Hx\t", 0, 80},
      {"CHT from pending wrap", "\x1b[1;80Hx\x1b[2I", 0, 80},
      {"IND", "\x1b[5;5H\x1b" "D", 5, 4},
      {"NEL", "\x1b[5;5H\x1b" "E", 5, 0},
      {"RI", "\x1b[5;5H\x1bM", 3, 4},
      {"RI at row 0", "\x1bM", 0, 0},
      {"VT and FF", "\x0b\x0c", 2, 0},
      {"LNM", "\x1b[20hab\n", 1, 0},
      {"DECSC DECRC", "\x1b[5;6H\x1b" "7\x1b[H\x1b" "8", 4, 5},
      {"SCOSC SCORC", "\x1b[7;8H\x1b[s\x1b[H\x1b[u", 6, 7},
      {"DECRC without save", "\x1b[7;8H\x1b" "8", 6, 7},
  };
  for (const Case& tc : cases) {
    Fixture f(24, 80);
    f.Feed(tc.input);
    EXPECT_EQ(f.Cursor(), std::make_pair(tc.row, tc.col)) << tc.name;
  }
}

TEST(TextTest, ATabKeepsAPendingWrap) {
  const ScreenCase cases[] = {
      {"pending", 10, 4, "0123456789\t!", {"0123456789", "!", "", ""}, 1, 1},
      {"last column, not pending", 10, 4, "012345678\t!", {"012345678!", "", "", ""}, 0, 10},
      {"tab stops ahead", 10, 4, "ab\tc", {"ab      c", "", "", ""}, 0, 9},
  };
  for (const ScreenCase& tc : cases) ExpectScreen(tc);
}

TEST(TextTest, TabStopsSetAndClear) {
  Fixture f(3, 40);
  f.Feed("\x1b[1;4H\x1bH\r\t");
  EXPECT_EQ(f.Cursor(), std::make_pair(0, 3));
  f.Feed("\x1b[g\r\t");
  EXPECT_EQ(f.Cursor(), std::make_pair(0, 8));
  f.Feed("\x1b[3g\r\t");
  EXPECT_EQ(f.Cursor(), std::make_pair(0, 39)) << "no stops left: the last column";
  f.Feed("\x1b[2g");  // other modes do nothing
  EXPECT_FALSE(f->TabStop(0));
}

TEST(TextTest, TabStopsOfTheAlternateScreenAreItsOwn) {
  Fixture f(3, 40);
  f.Feed("\x1b[?1049h\x1b[3g\x1b[?1049l\t");
  EXPECT_EQ(f.Cursor(), std::make_pair(0, 8));
}

TEST(TextTest, Erasing) {
  struct Case {
    const char* name;
    const char* input;
    const char* rows[3];
  } cases[] = {
      {"EL 0", "\x1b[2;3H\x1b[K", {"abcdef", "ab", "abcdef"}},
      {"EL 1", "\x1b[2;3H\x1b[1K", {"abcdef", "   def", "abcdef"}},
      {"EL 2", "\x1b[2;3H\x1b[2K", {"abcdef", "", "abcdef"}},
      {"EL other", "\x1b[2;3H\x1b[5K", {"abcdef", "abcdef", "abcdef"}},
      {"ED 0", "\x1b[2;3H\x1b[J", {"abcdef", "ab", ""}},
      {"ED 1", "\x1b[2;3H\x1b[1J", {"", "   def", "abcdef"}},
      {"ED 2", "\x1b[2;3H\x1b[2J", {"", "", ""}},
      {"ED 3", "\x1b[2;3H\x1b[3J", {"abcdef", "abcdef", "abcdef"}},
      {"ECH", "\x1b[2;3H\x1b[2X", {"abcdef", "ab  ef", "abcdef"}},
      {"ECH past end", "\x1b[2;3H\x1b[99X", {"abcdef", "ab", "abcdef"}},
      {"ICH", "\x1b[2;3H\x1b[2@", {"abcdef", "ab  cd", "abcdef"}},
      {"DCH", "\x1b[2;3H\x1b[2P", {"abcdef", "abef", "abcdef"}},
      {"IL", "\x1b[2;3H\x1b[L", {"abcdef", "", "abcdef"}},
      {"DL", "\x1b[2;3H\x1b[M", {"abcdef", "abcdef", ""}},
      {"SU", "\x1b[S", {"abcdef", "abcdef", ""}},
      {"SD", "\x1b[2T", {"", "", "abcdef"}},
      {"SUB", "\x1b[2;3H\x1a", {"abcdef", "ab?def", "abcdef"}},
      {"DECALN", "\x1b[2;3H\x1b#8", {"EEEEEE", "EEEEEE", "EEEEEE"}},
  };
  for (const Case& tc : cases) {
    Fixture f(3, 6);
    f.Feed("abcdefabcdefabcdef\x1b[1;1H");
    f.Feed(tc.input);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(f.Row(r), tc.rows[r]) << tc.name << " row " << r;
    if (std::string(tc.name) != "DECALN" && std::string(tc.name) != "SU" && std::string(tc.name) != "SD") {
      EXPECT_EQ(f.Cursor(), std::make_pair(1, 2)) << tc.name << ": the cursor does not move";
    }
  }
}

TEST(TextTest, ErasedCellsIgnoreTheCurrentAttributes) {
  Fixture f(2, 5);
  f.Feed("abcde\x1b[1;1H\x1b[41;1m\x1b[K");
  const Cell* c = f->Cell(0, 2);
  EXPECT_EQ(c->Bg, Color::Named(kNamedBackground));
  EXPECT_EQ(c->Flags & ~CellFlagDirty, 0);
}

TEST(TextTest, EraseScreenKeepsTheScrollbackAndCursor) {
  Fixture f(3, 5);
  f.Feed("1\r\n2\r\n3\r\n4\x1b[2;2H");
  ASSERT_EQ(f->ScrollbackLen(), 1);
  f.Feed("\x1b[2J");
  EXPECT_EQ(f->ScrollbackLen(), 1);
  EXPECT_EQ(f->String(), "");
  EXPECT_EQ(f.Cursor(), std::make_pair(1, 1));
}

TEST(TextTest, EraseSavedLinesKeepsTheScreen) {
  struct Case {
    ScreenCase screen;
    int scrollback_before;
  } cases[] = {
      {{"no saved lines", 10, 4, "keep me\x1b[3J", {"keep me", "", "", ""}, 0, 7}, 0},
      {{"saved lines", 10, 3, "1\r\n2\r\n3\r\n4\r\n5\x1b[3J", {"3", "4", "5"}, 2, 1}, 2},
      {{"from the alternate screen", 10, 3, "1\r\n2\r\n3\r\n4\x1b[?1049hA\x1b[3J", {"", "", " A"}, 2, 2}, 1},
  };
  for (const Case& tc : cases) {
    Fixture probe(tc.screen.rows, tc.screen.cols);
    probe.Feed(tc.screen.input.substr(0, tc.screen.input.rfind("\x1b[3J")));
    EXPECT_EQ(probe->ScrollbackLen(), tc.scrollback_before) << tc.screen.name;
    auto f = ExpectScreen(tc.screen);
    EXPECT_EQ((*f)->ScrollbackLen(), 0) << tc.screen.name;
  }
}

TEST(TextTest, DeleteLinesOnRowZeroFeedsTheScrollback) {
  Fixture f(4, 5);
  f.Feed("a\r\nb\r\nc\r\nd\x1b[H\x1b[2M");
  ASSERT_EQ(f->ScrollbackLen(), 2);
  EXPECT_EQ((*f->ScrollbackLine(0))[0].Char, U'a');
  EXPECT_EQ((*f->ScrollbackLine(1))[0].Char, U'b');
  EXPECT_EQ(f.Row(0), "c");
  f.Feed("\x1b[2;1H\x1b[M");
  EXPECT_EQ(f->ScrollbackLen(), 2) << "below row 0 nothing is pushed";
}

TEST(TextTest, ScrollRegions) {
  struct Case {
    const char* name;
    const char* input;
    int top, bottom;
    int row, col;
  } cases[] = {
      {"5;10", "\x1b[3;3H\x1b[5;10r", 4, 10, 0, 0},
      {"reversed", "\x1b[3;3H\x1b[10;5r", 0, 24, 2, 2},
      {"equal", "\x1b[3;3H\x1b[7;7r", 0, 24, 2, 2},
      {"reset", "\x1b[5;10r\x1b[3;3H\x1b[r", 0, 24, 0, 0},
      {"last line", "\x1b[24r", 23, 24, 0, 0},
      {"bottom too big", "\x1b[2;99r", 1, 24, 0, 0},
      {"origin mode homes to top", "\x1b[?6h\x1b[5;10r", 4, 10, 4, 0},
      {"top too big", "\x1b[3;3H\x1b[25r", 0, 24, 2, 2},
  };
  for (const Case& tc : cases) {
    Fixture f(24, 80);
    f.Feed(tc.input);
    EXPECT_EQ(f->ScrollRegion(), std::make_pair(tc.top, tc.bottom)) << tc.name;
    EXPECT_EQ(f.Cursor(), std::make_pair(tc.row, tc.col)) << tc.name;
  }
}

TEST(TextTest, ScrollingInsideARegion) {
  Fixture f(6, 5);
  for (int r = 0; r < 6; ++r) f.Feed("\x1b[" + std::to_string(r + 1) + "H" + std::to_string(r));
  f.Feed("\x1b[2;4r\x1b[4;1H\n");  // line feed at the region's bottom
  EXPECT_EQ(f.Row(0), "0");
  EXPECT_EQ(f.Row(1), "2");
  EXPECT_EQ(f.Row(2), "3");
  EXPECT_EQ(f.Row(3), "");
  EXPECT_EQ(f.Row(4), "4");
  EXPECT_EQ(f->ScrollbackLen(), 0) << "a region below row 0 keeps nothing";
  f.Feed("\x1b[2;1H\x1bM");  // reverse index on the region's top
  EXPECT_EQ(f.Row(1), "");
  EXPECT_EQ(f.Row(2), "2");
  EXPECT_EQ(f.Row(3), "3");
  EXPECT_EQ(f.Cursor(), std::make_pair(1, 0));
  f.Feed("\x1b[1;1H\x1bM");  // above the region: no scroll
  EXPECT_EQ(f.Row(0), "0");
  f.Feed("\x1b[3;1H\x1b[L");  // IL inside the region
  EXPECT_EQ(f.Row(2), "");
  EXPECT_EQ(f.Row(3), "2");
  EXPECT_EQ(f.Row(4), "4");
  f.Feed("\x1b[6;1H\x1b[L");  // outside: nothing
  EXPECT_EQ(f.Row(5), "5");
}

TEST(TextTest, LineFeedsAndWrapsAtTheRegionsEdges) {
  const ScreenCase cases[] = {
      {"line feeds below and above a region", 10, 7,
       kSixRows + "\x1b[3;5r\x1b[6;1H\r\nbelow\x1b[1;1H\r\nabove",
       {"1", "above", "3", "4", "5", "6", "below"}, 1, 5},
      {"line feed on the last row below a region", 10, 7, kSevenRows + "\x1b[2;4r\x1b[7;1H\nX",
       {"1", "2", "3", "4", "5", "6", "X"}, 6, 1},
      {"line feed on the region's bottom row", 10, 7, kSixRows + "\x1b[2;4r\x1b[4;1H\nX",
       {"1", "3", "4", "X", "5", "6", ""}, 3, 1},
      {"wrap from the region's bottom row", 10, 7, kSixRows + "\x1b[2;4r\x1b[4;1H0123456789abc",
       {"1", "3", "0123456789", "abc", "5", "6", ""}, 3, 3},
      {"wrap on the last row below a region", 10, 7, kSevenRows + "\x1b[2;4r\x1b[7;1H0123456789abc",
       {"1", "2", "3", "4", "5", "6", "abc3456789"}, 6, 3},
      {"wrap above a region", 10, 7, kSevenRows + "\x1b[4;6r\x1b[1;1H0123456789abc",
       {"0123456789", "abc", "3", "4", "5", "6", "7"}, 1, 3},
  };
  for (const ScreenCase& tc : cases) {
    auto f = ExpectScreen(tc);
    EXPECT_EQ((*f)->ScrollbackLen(), 0) << tc.name << ": a region below row 0 keeps nothing";
  }
}

TEST(TextTest, WrapFlagsAtTheRegionsEdges) {
  Fixture f(4, 4);
  f.Feed("\x1b[1;3r\x1b[3;1Habcdxy");
  EXPECT_TRUE(f->IsWrapped(1)) << "the wrapped row scrolled up with its flag";
  EXPECT_FALSE(f->IsWrapped(2));
  ASSERT_EQ(f->ScrollbackLen(), 1) << "a region from row 0 feeds the scrollback";
  Fixture g(4, 4);
  g.Feed("\x1b[1;3r\x1b[4;1Habcdxy");
  EXPECT_FALSE(g->IsWrapped(3)) << "a row that wraps onto itself continues nothing";
  EXPECT_EQ(g.Row(3), "xycd");
}

TEST(TextTest, OriginModeConfinesPositionsToTheRegion) {
  const ScreenCase cases[] = {
      {"positions", 10, 7, "\x1b[3;5r\x1b[?6h\x1b[20;4HX\x1b[1;1HY\x1b[9dZ",
       {"", "", "Y", "", " Z X", "", ""}, 4, 2},
      {"resetting it homes the cursor", 10, 7, "\x1b[3;5r\x1b[?6h\x1b[2;3H\x1b[?6lX",
       {"X", "", "", "", "", "", ""}, 0, 1},
      {"without it the region does not confine", 10, 7, "\x1b[3;5r\x1b[7;2HX\x1b[1;1HY",
       {"Y", "", "", "", "", "", " X"}, 0, 1},
  };
  for (const ScreenCase& tc : cases) ExpectScreen(tc);
}

TEST(TextTest, SaveAndRestoreCarryAttributesAndCharsets) {
  Fixture f(3, 20);
  f.Feed("\x1b[1;31m\x1b(0\x1b" "7\x1b[m\x1b(B\x1b[2;1H\x1b" "8q");
  const Cell* c = f->Cell(0, 0);
  EXPECT_EQ(c->Char, U'─');
  EXPECT_EQ(c->Fg, Color::Named(1));
  EXPECT_TRUE(c->Flags & CellFlagBold);
  f.Feed("\x1b" "8");  // the slot keeps its state
  EXPECT_EQ(f.Cursor(), std::make_pair(0, 0));
}

TEST(TextTest, ResetState) {
  Fixture f(5, 20);
  f.Feed("\x1b]0;title\x07\x1b[1;4H\x1bH\x1b[2;4r\x1b[4h\x1b[?25l\x1b[5 q\x1b[31m\x1b(0");
  f.Feed("\x1b]4;1;rgb:ff/00/00\x07\x1b[>1u\x1b]8;;http://x\x07zz\x1b[?1049h\x1b[>4;2mtext");
  f.Feed("\x1b" "c");
  EXPECT_TRUE(f->IsAlternateScreen()) << "the active buffer is kept";
  EXPECT_EQ(f->Modes(), ModeAutoWrap | ModeCursorVisible);
  EXPECT_EQ(f->String(), "");
  EXPECT_EQ(f.Cursor(), std::make_pair(0, 0));
  EXPECT_TRUE(f->CursorVisible());
  EXPECT_EQ(f->GetCursor().Style, 0);
  EXPECT_EQ(f->ScrollRegion(), std::make_pair(0, 5));
  EXPECT_EQ(f->Template().Cell, Cell());
  EXPECT_FALSE(f->ColorOverride(1).has_value());
  EXPECT_TRUE(f->KeyboardModes().empty());
  EXPECT_FALSE(f->CurrentHyperlink().has_value());
  EXPECT_EQ(f->Title(), "title") << "titles survive";
  EXPECT_EQ(f->ModifyOtherKeys(), 2);
  f.Feed("q");
  EXPECT_EQ(f.Row(0), "q") << "charsets back to ASCII";
  f.Feed("\x1b[?1049l");
  EXPECT_EQ(f.Row(0), "≥≥") << "the primary screen was not touched (zz went in as DEC graphics)";
  f.Feed("\r\t");
  EXPECT_EQ(f.Cursor().second, 3) << "tab stops survive";
}

TEST(TextTest, HugeCountsAreCheap) {
  Fixture f(24, 80);
  f.Feed("\x1b[999999999I\x1b[65535Z\x1b[99999999999999999999X\x1b[99999L\x1b[99999S");
  EXPECT_EQ(f.Cursor(), std::make_pair(0, 0));
}

}  // namespace
}  // namespace terminal_text_test
}  // namespace vantel::term
