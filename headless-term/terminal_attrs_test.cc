// Character attributes, colours, overrides and queries, hyperlinks.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/format.h"
#include "headless-term/color.h"
#include "headless-term/terminal.h"
#include "headless-term/terminal_testutil.h"

namespace vantel::term {
namespace terminal_attrs_test {
namespace {

using testutil::Fixture;

// Feeds one SGR string and an "x" to a fresh 2 by 10 terminal and returns the cell the "x" landed
// in. The cell is returned by value because the pointer from Cell dies with the fixture at the end
// of the function.
Cell Written(const std::string& sgr) {
  Fixture f(2, 10);
  f.Feed(sgr + "x");
  return *f->Cell(0, 0);
}

// Underline styles share one masked field, so a later style replaces an earlier one: 4:3 then 4
// leaves plain underline alone. The other flags add up. Code 21 is expected to clear bold and
// leave dim, where 22 clears both.
TEST(AttrsTest, SgrFlags) {
  struct Case {
    const char* sgr;
    CellFlags want;
  } cases[] = {
      {"\x1b[1m", CellFlagBold},
      {"\x1b[2m", CellFlagDim},
      {"\x1b[3m", CellFlagItalic},
      {"\x1b[4m", CellFlagUnderline},
      {"\x1b[4:1m", CellFlagUnderline},
      {"\x1b[4:2m", CellFlagDoubleUnderline},
      {"\x1b[4:3m", CellFlagCurlyUnderline},
      {"\x1b[4:4m", CellFlagDottedUnderline},
      {"\x1b[4:5m", CellFlagDashedUnderline},
      {"\x1b[4:3m\x1b[4m", CellFlagUnderline},
      {"\x1b[4:3m\x1b[4:0m", 0},
      {"\x1b[4:2m\x1b[24m", 0},
      {"\x1b[5m", CellFlagBlinkSlow},
      {"\x1b[6m", CellFlagBlinkFast},
      {"\x1b[5;6m\x1b[25m", 0},
      {"\x1b[7m", CellFlagReverse},
      {"\x1b[8m", CellFlagHidden},
      {"\x1b[9m", CellFlagStrike},
      {"\x1b[1;2m\x1b[21m", CellFlagDim},
      {"\x1b[1;2m\x1b[22m", 0},
      {"\x1b[3;7;8;9m\x1b[23;27;28;29m", 0},
      {"\x1b[1;4;31m\x1b[22m", CellFlagUnderline},
      {"\x1b[1;3m\x1b[0m", 0},
      {"\x1b[1;3m\x1b[m", 0},
      {"\x1b[1;;3m", CellFlagItalic},  // an empty parameter is 0
      {"\x1b[1;26;53m", CellFlagBold},  // unknown codes are skipped
  };
  for (const Case& tc : cases) {
    // The dirty bit is masked out so that only attributes decide the result; the name is printed
    // escaped because it holds an ESC byte.
    EXPECT_EQ(Written(tc.sgr).Flags & ~CellFlagDirty, tc.want) << ::testing::PrintToString(std::string(tc.sgr));
  }
}

// Named 256 and 257 stand for the default foreground and background, and a plain Color() for no
// underline colour of its own. Out-of-range arguments such as 38;5;300 leave the colour as it was,
// and a sequence cut short, as in 38;5m, must not swallow the parameter of the next one: the 32
// after it still gives Named(2).
TEST(AttrsTest, SgrColours) {
  struct Case {
    const char* sgr;
    Color fg, bg, ul;
  } cases[] = {
      {"\x1b[31m", Color::Named(1), Color::Named(257), Color()},
      {"\x1b[97;104m", Color::Named(15), Color::Named(12), Color()},
      {"\x1b[31;39m", Color::Named(256), Color::Named(257), Color()},
      {"\x1b[41;49m", Color::Named(256), Color::Named(257), Color()},
      {"\x1b[38;5;3m", Color::Indexed(3), Color::Named(257), Color()},
      {"\x1b[38:5:200m", Color::Indexed(200), Color::Named(257), Color()},
      {"\x1b[38;2;1;2;3m", Color::RGB(1, 2, 3), Color::Named(257), Color()},
      {"\x1b[38:2:1:2:3m", Color::RGB(1, 2, 3), Color::Named(257), Color()},
      {"\x1b[38:2::1:2:3m", Color::RGB(1, 2, 3), Color::Named(257), Color()},
      {"\x1b[48;5;17;38;5;18m", Color::Indexed(18), Color::Indexed(17), Color()},
      {"\x1b[58;2;1;2;3m", Color::Named(256), Color::Named(257), Color::RGB(1, 2, 3)},
      {"\x1b[58:5:9m", Color::Named(256), Color::Named(257), Color::Indexed(9)},
      {"\x1b[58;2;1;2;3m\x1b[59m", Color::Named(256), Color::Named(257), Color()},
      {"\x1b[58;2;1;2;3;41m\x1b[0m", Color::Named(256), Color::Named(257), Color()},
      {"\x1b[38;5;300m", Color::Named(256), Color::Named(257), Color()},
      {"\x1b[38;5m\x1b[32m", Color::Named(2), Color::Named(257), Color()},
      {"\x1b[38;2;1;2;999m", Color::Named(256), Color::Named(257), Color()},
      {"\x1b[38;9;1;31m", Color::Named(256), Color::Named(257), Color()},  // unknown kind spoils the rest
  };
  for (const Case& tc : cases) {
    Cell c = Written(tc.sgr);
    std::string name = ::testing::PrintToString(std::string(tc.sgr));
    EXPECT_EQ(c.Fg, tc.fg) << name;
    EXPECT_EQ(c.Bg, tc.bg) << name;
    EXPECT_EQ(c.UnderlineColor, tc.ul) << name;
  }
}

// --- seeded SGR streams ----------------------------------------------------

// The attributes a character is written with, as a reader of the screen
// sees them.
struct Pen {
  // The initial values have to equal the state after SGR 0, since the model performs a reset by
  // assigning Pen{}.
  Color fg = Color::Named(kNamedForeground);
  Color bg = Color::Named(kNamedBackground);
  Color ul;
  CellFlags flags = 0;
  bool operator==(const Pen&) const = default;
};

// One SGR parameter (with its sub-parameters or colour arguments) and what
// it does to the pen, written down from the meaning of each code rather
// than from the emulator's tables.
struct Item {
  // The parameter without ESC [ or separators, so that items can be joined with ";" into one
  // sequence. It may be empty, which counts as 0.
  std::string text;
  std::function<void(Pen&)> apply;
};

// A small deterministic generator: the same seed gives the same stream, so a failing round can be
// repeated. Adding or reordering draws changes the streams that follow from a seed.
class SgrStream {
 public:
  explicit SgrStream(std::uint32_t seed) : x_(seed) {}

  // Returns a number from 0 to n - 1; n must be above 0. The state wraps at 32 bits, and the low 8
  // bits are dropped because the low bits of such a generator repeat after short periods.
  std::uint32_t Next(std::uint32_t n) {
    x_ = x_ * 1664525u + 1013904223u;
    return (x_ >> 8) % n;
  }

  // Returns one well-formed parameter with its effect on the pen. The effects are stored in the
  // item and run after this function has returned, so the closures capture by value.
  Item Valid() {
    auto set = [](CellFlags b) { return [b](Pen& p) { p.flags |= b; }; };
    auto clear = [](CellFlags b) { return [b](Pen& p) { p.flags = static_cast<CellFlags>(p.flags & ~b); }; };
    auto underline = [](CellFlags style) {
      return [style](Pen& p) { p.flags = static_cast<CellFlags>((p.flags & ~kUnderlineMask) | style); };
    };
    auto reset = [](Pen& p) { p = Pen{}; };
    // The colour arguments are drawn before the kind is chosen, whether or not it uses them. An
    // item therefore takes six draws, or seven for the 4:n form, which also picks a style.
    const int n = static_cast<int>(Next(256));
    const int r = static_cast<int>(Next(256)), g = static_cast<int>(Next(256)), b = static_cast<int>(Next(256));
    const std::string rgb = std::to_string(r) + ";" + std::to_string(g) + ";" + std::to_string(b);
    const std::string rgb_colon = std::to_string(r) + ":" + std::to_string(g) + ":" + std::to_string(b);
    const Color indexed = Color::Indexed(n);
    const Color direct = Color::RGB(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                    static_cast<std::uint8_t>(b));
    const int k = static_cast<int>(Next(8));
    // Values 0 to 28 have their own case and 29 falls to the default, so the forms are equally
    // likely. Reset has two of them, the explicit 0 and the empty parameter.
    switch (Next(30)) {
      case 0: return {"0", reset};
      case 1: return {"", reset};
      case 2: return {"1", set(CellFlagBold)};
      case 3: return {"2", set(CellFlagDim)};
      case 4: return {"3", set(CellFlagItalic)};
      case 5: return {"4", underline(CellFlagUnderline)};
      case 6: {
        // Indexed by the sub-parameter: entry 0 has no bits, so 4:0 passes through the same
        // mask-and-set step and ends up removing the underline.
        const CellFlags styles[] = {0, CellFlagUnderline, CellFlagDoubleUnderline, CellFlagCurlyUnderline,
                                    CellFlagDottedUnderline, CellFlagDashedUnderline};
        int st = static_cast<int>(Next(6));
        return {"4:" + std::to_string(st), underline(styles[st])};
      }
      case 7: return {"7", set(CellFlagReverse)};
      case 8: return {"9", set(CellFlagStrike)};
      case 9: return {"21", clear(CellFlagBold)};
      case 10: return {"22", clear(CellFlagBold | CellFlagDim)};
      case 11: return {"23", clear(CellFlagItalic)};
      case 12: return {"24", clear(kUnderlineMask)};
      case 13: return {"27", clear(CellFlagReverse)};
      // The eight basic colours map to names 0 to 7 and the bright ones to 8 to 15: with k = 1,
      // "31" gives Named(1) and "91" gives Named(9).
      case 14: return {std::to_string(30 + k), [k](Pen& p) { p.fg = Color::Named(k); }};
      case 15: return {std::to_string(90 + k), [k](Pen& p) { p.fg = Color::Named(k + 8); }};
      case 16: return {std::to_string(40 + k), [k](Pen& p) { p.bg = Color::Named(k); }};
      case 17: return {std::to_string(100 + k), [k](Pen& p) { p.bg = Color::Named(k + 8); }};
      case 18: return {"39", [](Pen& p) { p.fg = Color::Named(kNamedForeground); }};
      case 19: return {"49", [](Pen& p) { p.bg = Color::Named(kNamedBackground); }};
      case 20: return {"38;5;" + std::to_string(n), [indexed](Pen& p) { p.fg = indexed; }};
      case 21: return {"48;5;" + std::to_string(n), [indexed](Pen& p) { p.bg = indexed; }};
      case 22: return {"38;2;" + rgb, [direct](Pen& p) { p.fg = direct; }};
      case 23: return {"48;2;" + rgb, [direct](Pen& p) { p.bg = direct; }};
      case 24: return {"58;5;" + std::to_string(n), [indexed](Pen& p) { p.ul = indexed; }};
      case 25: return {"58;2;" + rgb, [direct](Pen& p) { p.ul = direct; }};
      case 26: return {"59", [](Pen& p) { p.ul = Color(); }};
      case 27: return {"38:5:" + std::to_string(n), [indexed](Pen& p) { p.fg = indexed; }};
      // The colon form with an empty field between the 2 and the red value; the default case below
      // covers the form without that field. Both must yield the same kind of colour.
      case 28: return {"48:2::" + rgb_colon, [direct](Pen& p) { p.bg = direct; }};
      default: return {"58:2:" + rgb_colon, [direct](Pen& p) { p.ul = direct; }};
    }
  }

  // Parameters the emulator rejects or skips, some of which spoil the rest
  // of their sequence.
  std::string Invalid() {
    // No effect is paired with these because it can depend on what follows: "48;5" joined with a
    // valid "1" reads as 48;5;1, a complete background colour. Streams that use them can only be
    // compared between terminals.
    const char* bad[] = {"38;5;300", "38;2;1;2;999", "38;9", "48;5", "38;2;1", "4:9", "53", "26", "58:5",
                         "38:2:1:2", "65535", "38::5:1"};
    return bad[Next(static_cast<std::uint32_t>(std::size(bad)))];
  }

 private:
  std::uint32_t x_;
};

// Keeps the attributes of a cell and drops its character, its hyperlink and the dirty bit, which
// the pen model does not follow.
Pen PenOf(const Cell& c) {
  return Pen{c.Fg, c.Bg, c.UnderlineColor, static_cast<CellFlags>(c.Flags & ~CellFlagDirty)};
}

// Comparing these strings instead of the pens makes a failure show both sides in readable hex.
std::string Describe(const Pen& p) {
  return base::Sprintf("fg %08x bg %08x ul %08x flags %04x", p.fg.raw(), p.bg.raw(), p.ul.raw(), p.flags);
}

// The same bytes through the hook-free path written whole, written one byte
// at a time, and applied request by request through a pass-through hook.
struct ThreeWays {
  static constexpr int kRows = 12, kCols = 80;
  Fixture whole{kRows, kCols};
  Fixture bytewise{kRows, kCols};
  Fixture hooked{kRows, kCols, {WithMiddleware(PassThrough())}};

  // With this hook installed, an attribute request leaves through the middleware and comes back
  // through the continuation, which takes the lock and applies it. The hook must call next, or the
  // attribute would be lost.
  static Middleware PassThrough() {
    Middleware m;
    m.SetTerminalCharAttribute = [](const AttributeRequest& r, const Continuation<const AttributeRequest&>& next) {
      next(r);
    };
    return m;
  }
  void Feed(const std::string& in) {
    whole.Feed(in);
    // One byte per write splits each escape sequence across calls, so the parser has to carry its
    // state from one write to the next. The view points at the loop variable and is valid only
    // during the call.
    for (char c : in) bytewise.Feed(std::string_view(&c, 1));
    hooked.Feed(in);
  }
};

TEST(AttrsTest, SeededSgrStreamsMatchTheMeaningOfEachCode) {
  SgrStream gen(4242);
  // Each round starts with new terminals and a default pen. Within a round the pen carries over
  // from one sequence to the next, as the terminal's template does.
  for (int round = 0; round < 60; ++round) {
    ThreeWays t;
    Pen pen;
    std::vector<Pen> want;
    std::string in;
    // Fewer characters than cells: nothing scrolls away.
    while (want.size() < static_cast<std::size_t>(ThreeWays::kRows * ThreeWays::kCols) - 4) {
      // From 0 to 4 items. A sequence without items is sent as ESC [ m.
      const int n_items = static_cast<int>(gen.Next(5));
      std::string seq = "\x1b[";
      if (n_items == 0) pen = Pen{};  // no parameter at all resets too
      for (int k = 0; k < n_items; ++k) {
        Item item = gen.Valid();
        // Text and effect are added in the same order, so that later items override earlier ones
        // in the model as they do in the terminal. An empty item leaves two separators side by
        // side or one at an end.
        seq += (k > 0 ? ";" : "") + item.text;
        item.apply(pen);
      }
      in += seq + "m";
      // Writes 1 to 3 characters. The loop is entered with at most 955 of the 960 cells used, so
      // it ends at 958 or fewer.
      for (int c = static_cast<int>(gen.Next(3)); c >= 0; --c) {
        in += static_cast<char>('a' + gen.Next(26));
        want.push_back(pen);
      }
    }
    t.Feed(in);
    for (std::size_t i = 0; i < want.size(); ++i) {
      // Relies on auto-wrap, which is on by default: with 80 columns, character 85 is found at row
      // 1, column 5.
      const int row = static_cast<int>(i) / ThreeWays::kCols, col = static_cast<int>(i) % ThreeWays::kCols;
      for (Fixture* f : {&t.whole, &t.bytewise, &t.hooked}) {
        ASSERT_EQ(Describe(PenOf(*(*f)->Cell(row, col))), Describe(want[i]))
            << "round " << round << " cell " << i << (f == &t.whole ? " whole" : f == &t.bytewise ? " bytewise" : " hooked")
            << " after " << ::testing::PrintToString(in.substr(0, 400));
      }
    }
  }
}

// No model says what the cells should hold here; the terminal fed in one write is the reference
// for the other two. Text may scroll off, which does no harm because the three screens are only
// compared with each other.
TEST(AttrsTest, SeededSgrStreamsWithRejectedCodesAgreeAcrossPaths) {
  SgrStream gen(777);
  for (int round = 0; round < 60; ++round) {
    ThreeWays t;
    std::string in;
    for (int k = 0; k < 400; ++k) {
      std::string seq = "\x1b[";
      const int n_items = 1 + static_cast<int>(gen.Next(4));
      for (int j = 0; j < n_items; ++j) {
        // About one item in three is a rejected one. For a valid item only the text is used and
        // its effect is dropped.
        seq += (j > 0 ? ";" : "") + (gen.Next(3) == 0 ? gen.Invalid() : gen.Valid().text);
      }
      in += seq + "m" + std::string(1 + gen.Next(3), static_cast<char>('a' + gen.Next(26)));
      if (gen.Next(20) == 0) in += "\r\n";
    }
    t.Feed(in);
    for (int row = 0; row < ThreeWays::kRows; ++row) {
      for (int col = 0; col < ThreeWays::kCols; ++col) {
        // Whole cells are compared here, not just pens, so a sequence printed as text or a
        // misplaced character would show up too.
        const Cell& want = *t.whole->Cell(row, col);
        ASSERT_TRUE(*t.bytewise->Cell(row, col) == want) << "round " << round << " row " << row << " col " << col;
        ASSERT_TRUE(*t.hooked->Cell(row, col) == want) << "round " << round << " row " << row << " col " << col;
      }
    }
    // Also compares the attributes that the next character would get, which no cell on the screen
    // shows directly.
    EXPECT_EQ(Describe(PenOf(t.whole->Template().Cell)), Describe(PenOf(t.hooked->Template().Cell)));
    EXPECT_EQ(Describe(PenOf(t.whole->Template().Cell)), Describe(PenOf(t.bytewise->Template().Cell)));
  }
}

// A cell remembers which form the program used, 38;5;3 or 33, although both resolve to palette
// entry 3.
TEST(AttrsTest, IndexedAndNamedStayDistinctButResolveAlike) {
  Color indexed = Written("\x1b[38;5;3m").Fg;
  Color named = Written("\x1b[33m").Fg;
  EXPECT_EQ(indexed.kind(), Color::kIndexed);
  EXPECT_EQ(named.kind(), Color::kNamed);
  EXPECT_EQ(ResolveDefaultColor(indexed, true), (RGBA8{0xE5, 0xE5, 0x10, 255}));
  EXPECT_EQ(ResolveDefaultColor(named, true), (RGBA8{0xE5, 0xE5, 0x10, 255}));
}

// Entries 16 to 231 form a colour cube at 16 + 36r + 6g + b, with levels in even steps of 51: r,
// g, b of 1, 2, 3 is entry 67 and gives 51, 102, 153. From 232 on come greys in steps of 10, from
// 8 up to 8 + 23 * 10 = 238.
TEST(AttrsTest, Palette) {
  const auto& p = Palette();
  EXPECT_EQ(p[1], (RGBA8{0xCD, 0x31, 0x31, 255}));
  EXPECT_EQ(p[16], (RGBA8{0, 0, 0, 255}));
  EXPECT_EQ(p[16 + 36 * 1 + 6 * 2 + 3], (RGBA8{51, 102, 153, 255}));
  EXPECT_EQ(p[231], (RGBA8{255, 255, 255, 255}));
  EXPECT_EQ(p[232], (RGBA8{8, 8, 8, 255}));
  EXPECT_EQ(p[255], (RGBA8{238, 238, 238, 255}));
}

// The flag only chooses the fallback: an unknown name gives the default foreground for true and
// the default background for false, while 256 stays the foreground even with false. Name 260 comes
// out at about two thirds of palette entry 1, 205 becoming 135 and 49 becoming 32.
TEST(AttrsTest, ResolveNamedColor) {
  EXPECT_EQ(ResolveNamedColor(260, true), (RGBA8{135, 32, 32, 255}));
  EXPECT_EQ(ResolveNamedColor(256, false), kDefaultForeground);
  EXPECT_EQ(ResolveNamedColor(257, true), kDefaultBackground);
  EXPECT_EQ(ResolveNamedColor(258, true), kDefaultCursor);
  EXPECT_EQ(ResolveNamedColor(267, true), Palette()[15]);
  EXPECT_EQ(ResolveNamedColor(268, true), (RGBA8{151, 151, 151, 255}));
  EXPECT_EQ(ResolveNamedColor(999, true), kDefaultForeground);
  EXPECT_EQ(ResolveNamedColor(999, false), kDefaultBackground);
  EXPECT_EQ(ResolveDefaultColor(Color(), false), kDefaultBackground);
  EXPECT_EQ(ResolveDefaultColor(Color::Indexed(300), true), kDefaultForeground);
  EXPECT_EQ(ResolveDefaultColor(Color::RGB(1, 2, 3), true), (RGBA8{1, 2, 3, 255}));
  // RGBA() on a named colour does not look at the palette and gives opaque black. RGB channels are
  // widened by repeating the byte, so 0x80 becomes 0x8080.
  EXPECT_EQ(Color::Named(1).RGBA(), (RGBA16{0, 0, 0, 0xFFFF}));
  EXPECT_EQ(Color::RGB(0xFF, 0x80, 0).RGBA(), (RGBA16{0xFFFF, 0x8080, 0, 0xFFFF}));
}

// The two notations treat short values differently. In rgb: a single digit is scaled to the full
// range, so 8 becomes 0x88 = 136; after # it is only the high digit, so f becomes 0xF0. A # value
// needs the same number of digits per channel, which rules out five, and colour names are not
// accepted.
TEST(AttrsTest, ColourSpecs) {
  struct Case {
    const char* text;
    std::optional<Color> want;
  } cases[] = {
      {"rgb:ff/00/00", Color::RGB(255, 0, 0)},
      {"rgb:f/8/0", Color::RGB(255, 136, 0)},
      {"rgb:ffff/0000/8080", Color::RGB(255, 0, 128)},
      {"#ff8000", Color::RGB(255, 128, 0)},
      {"#f80", Color::RGB(0xF0, 0x80, 0)},
      {"#fff000000", Color::RGB(255, 0, 0)},
      {"rgb:ff/00", std::nullopt},
      {"rgb:gg/00/00", std::nullopt},
      {"red", std::nullopt},
      {"#12345", std::nullopt},
  };
  for (const Case& tc : cases) EXPECT_EQ(ParseColorSpec(tc.text), tc.want) << tc.text;
}

TEST(AttrsTest, PaletteOverridesAndQueries) {
  Fixture f;
  f.Feed("\x1b]4;1;?\x1b\\");
  EXPECT_EQ(f.TakeReplies(), "\x1b]4;1;rgb:cd/31/31\x1b\\");
  f.Feed("\x1b]4;1;rgb:ff/00/00\x07\x1b]4;1;?\x07");
  EXPECT_EQ(f.TakeReplies(), "\x1b]4;1;rgb:ff/00/00\x07");
  f.Feed("\x1b[31mx");
  EXPECT_EQ(f->Cell(0, 0)->Fg, Color::Named(1)) << "cells are not affected";
  f.Feed("\x1b]104;1\x07\x1b]4;1;?\x07");
  EXPECT_EQ(f.TakeReplies(), "\x1b]4;1;rgb:cd/31/31\x07");
  // One OSC 4 can mix sets and queries: entry 2 is set silently and only the query for entry 3 is
  // answered.
  f.Feed("\x1b]4;2;#010203;3;?\x07");
  EXPECT_EQ(f.TakeReplies(), "\x1b]4;3;rgb:e5/e5/10\x07");
  EXPECT_EQ(f->ColorOverride(2), Color::RGB(1, 2, 3));
  f.Feed("\x1b]104\x07");
  EXPECT_FALSE(f->ColorOverride(2).has_value());
  // Index 256 lies past the palette and has no override here, so there is nothing to report.
  f.Feed("\x1b]4;256;?\x07");
  EXPECT_EQ(f.TakeReplies(), "");
}

// OSC 10, 11 and 12 use the override table at 256, 257 and 258. These have no palette entry to
// fall back on, so a query gets no reply until a set has stored one.
TEST(AttrsTest, DynamicColoursAreAnsweredOnlyAfterASet) {
  Fixture f;
  f.Feed("\x1b]10;?\x07\x1b]11;?\x07\x1b]12;?\x07");
  EXPECT_EQ(f.TakeReplies(), "");
  f.Feed("\x1b]10;rgb:11/22/33;#445566\x07");  // continues with 11
  EXPECT_EQ(f->ColorOverride(256), Color::RGB(0x11, 0x22, 0x33));
  EXPECT_EQ(f->ColorOverride(257), Color::RGB(0x44, 0x55, 0x66));
  // Three queries for 10, 11 and 12 in a row; 12 was not set, so only two replies come back.
  f.Feed("\x1b]10;?;?;?\x1b\\");
  EXPECT_EQ(f.TakeReplies(), "\x1b]10;rgb:11/22/33\x1b\\\x1b]11;rgb:44/55/66\x1b\\");
  f.Feed("\x1b]110\x07\x1b]10;?\x07");
  EXPECT_EQ(f.TakeReplies(), "");
}

TEST(AttrsTest, Hyperlinks) {
  Fixture f;
  // The literal is split after \x07 because a hex escape takes as many hex digits as follow, and
  // "bc" or "e" would become part of it. The link itself has a ";" in its address, which must
  // survive, and a k=v parameter, which is not kept.
  f.Feed("a\x1b]8;id=x:k=v;http://e.com/a;b\x07" "bc\x1b[0md\x1b]8;;\x07" "e");
  // Reference 0 means no link.
  EXPECT_EQ(f->Cell(0, 0)->Hyperlink, 0);
  HyperlinkRef ref = f->Cell(0, 1)->Hyperlink;
  ASSERT_NE(ref, 0);
  EXPECT_EQ(f->Cell(0, 2)->Hyperlink, ref) << "all cells of one link share one record";
  EXPECT_EQ(f->Cell(0, 3)->Hyperlink, ref) << "SGR 0 does not end a link";
  EXPECT_EQ(f->Cell(0, 4)->Hyperlink, 0);
  EXPECT_EQ(f->HyperlinkOf(ref), (Hyperlink{"x", "http://e.com/a;b"}));
  EXPECT_FALSE(f->CurrentHyperlink().has_value());
}

TEST(AttrsTest, HyperlinkTableIsBoundedAndReused) {
  Fixture f(2, 10);
  // Far more distinct links than the table holds; only the ones still on
  // screen are kept when it fills up.
  for (int i = 0; i < 70000; ++i) f.Feed("\x1b]8;;u" + std::to_string(i) + "\x07x\x1b]8;;\x07\r");
  // The carriage return after each link makes the next "x" overwrite the same cell, so old links
  // lose their last reference and their entries can be reused. The final pass, i = 69999, must
  // still resolve to its own address.
  HyperlinkRef ref = f->Cell(0, 0)->Hyperlink;
  ASSERT_NE(ref, 0);
  EXPECT_EQ(f->HyperlinkOf(ref)->URI, "u69999");
  // One byte over the limit. The "y" replaces the linked "x" in column 0, so a reference of 0 also
  // shows that the previous link was not carried on.
  std::string huge(HyperlinkTable::kMaxURIBytes + 1, 'u');
  f.Feed("\x1b]8;;" + huge + "\x07y");
  EXPECT_EQ(f->Cell(0, 0)->Hyperlink, 0) << "a link too long is not recorded";
}

}  // namespace
}  // namespace terminal_attrs_test
}  // namespace vantel::term
