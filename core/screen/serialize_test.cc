// The redraw bytes of real models fed real escape sequences, and the run
// encoding of single rows, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/screen/screen.h"
#include "core/screen/screen_testutil.h"

namespace vantel::screen {
namespace serialize_test {
namespace {

using testutil::Fed;

std::string CRLF(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\r\n";
  return s;
}

Color Named(int i) { return Color{kColorNamed, static_cast<std::uint8_t>(i), 0, 0, 0}; }

Cell C(std::int32_t rune, Color fg = {}, Color bg = {}, Attrs a = {}) { return Cell{rune, fg, bg, a, false}; }

Cell WithMarks(Cell c, std::u32string_view marks) {
  c.Marks = InternMarks(marks);
  return c;
}

Cell Spacer() {
  Cell c;
  c.WideSpacer = true;
  return c;
}

Attrs Bold() {
  Attrs a;
  a.Bold = true;
  return a;
}

TEST(SerializeTest, PrimaryScreen) {
  auto m = Fed(80, 24, "hi");
  const std::string want = "\x1b[?1049l\x1b[2J\x1b[H\x1b[0mhi\x1b[0m" + CRLF(23) + "\x1b[1;3H\x1b[?25h";
  EXPECT_EQ(serialize(*m, 0, false), want);
  EXPECT_EQ(serialize(*m, 0, true), want);
}

TEST(SerializeTest, AlternateScreen) {
  auto m = Fed(80, 24, "top\r\n\x1b[?1049h\x1b[Hhi");
  const std::string want = "\x1b[?1049h\x1b[H\x1b[0mhi\x1b[0m" + CRLF(23) + "\x1b[1;3H\x1b[?25h";
  EXPECT_EQ(serialize(*m, 100, false), want);
  EXPECT_EQ(serialize(*m, 100, true), want);
}

TEST(SerializeTest, HiddenCursor) {
  auto m = Fed(80, 24, "\x1b[6;1H\x1b[?25l");
  const std::string want = "\x1b[?1049l\x1b[2J\x1b[H" + CRLF(23) + "\x1b[6;1H\x1b[?25l";
  EXPECT_EQ(serialize(*m, 0, false), want);
}

TEST(SerializeTest, ColoursThroughTheEmulator) {
  auto m = Fed(20, 2, "a\x1b[1;31mb\x1b[0m \x1b[44m \x1b[0m\r\n\x1b[91mx\x1b[104my\x1b[38;5;200mz\x1b[48;2;255;0;10mw");
  const std::string want = std::string("\x1b[?1049l\x1b[2J\x1b[H") +
                           "\x1b[0ma\x1b[0m\x1b[1;31mb\x1b[0m \x1b[0m\x1b[44m \x1b[0m\r\n" +
                           "\x1b[0m\x1b[0m\x1b[91mx\x1b[0m\x1b[91;104my\x1b[0m\x1b[38;5;200;104mz" +
                           "\x1b[0m\x1b[38;5;200;48;2;255;0;10mw\x1b[0m" + "\x1b[2;5H\x1b[?25h";
  EXPECT_EQ(serialize(*m, 0, false), want);
}

TEST(SerializeTest, JoinWraps) {
  // "0123456789" wrapped into "AB" and both scrolled off; "abcdefghij" on the
  // screen wraps into "k".
  auto m = Fed(10, 3, "0123456789AB\r\nx\r\nabcdefghijk");
  const std::string head = "\x1b[?1049l\x1b[2J\x1b[H";
  const std::string tail = "\x1b[3;2H\x1b[?25h";
  struct Case {
    int lines;
    bool join;
    std::string want;
  } cases[] = {
      {10, true,
       head + "\x1b[0m0123456789\x1b[0m\x1b[0mAB\x1b[0m\r\n\x1b[0mx\x1b[0m\r\n\x1b[0mabcdefghij\x1b[0m\x1b[0mk\x1b[0m" +
           tail},
      {10, false,
       head + "\x1b[0m0123456789\x1b[0m\r\n\x1b[0mAB\x1b[0m\r\n\x1b[0mx\x1b[0m\r\n\x1b[0mabcdefghij\x1b[0m\r\n" +
           "\x1b[0mk\x1b[0m" + tail},
      {1, true, head + "\x1b[0mAB\x1b[0m\r\n\x1b[0mx\x1b[0m\r\n\x1b[0mabcdefghij\x1b[0m\x1b[0mk\x1b[0m" + tail},
      {0, true, head + "\x1b[0mx\x1b[0m\r\n\x1b[0mabcdefghij\x1b[0m\x1b[0mk\x1b[0m" + tail},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serialize(*m, c.lines, c.join), c.want) << c.lines << " " << c.join;
  }
}

TEST(SerializeTest, WrappedRowAboveABlankOneStillBreaks) {
  // Row 0 wrapped, then its continuation was erased.
  auto m = Fed(10, 3, std::string(10, 'a') + "b\r\x1b[K\r\nc");
  ASSERT_TRUE(m->Wrapped(0));
  EXPECT_EQ(serialize(*m, 0, true),
            "\x1b[?1049l\x1b[2J\x1b[H\x1b[0maaaaaaaaaa\x1b[0m\r\n\r\n\x1b[0mc\x1b[0m\x1b[3;2H\x1b[?25h");
}

TEST(SerializeTest, WideCharacterAtTheWrap) {
  // Row 0 ends in a wide character's spacer, which counts as content: the
  // row is joined to the next one and the character written once.
  auto m = Fed(4, 2, "ab\xe4\xb8\x96x");
  EXPECT_TRUE(m->Wrapped(0));
  EXPECT_EQ(serialize(*m, 0, true),
            "\x1b[?1049l\x1b[2J\x1b[H\x1b[0mab\xe4\xb8\x96\x1b[0m\x1b[0mx\x1b[0m\x1b[2;2H\x1b[?25h");
}

// Feeding the redraw to a fresh model of the same size gives back the same
// cells, cursor and buffer. (No case leaves the cursor at the pending-wrap
// position after the last column: a cursor position cannot express it.)
TEST(SerializeTest, RedrawGivesBackTheScreen) {
  const std::string wide = "\xe4\xb8\x96";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"styles", "plain \x1b[1;4;31mbold red\x1b[0m \x1b[38;5;200;48;2;1;2;3mmix\x1b[7m rev\x1b[0m\r\n"
                 "\x1b[3;9;92;104mx y\x1b[0m\x1b[44m   \x1b[0m\r\n\x1b[5;2mend"},
      {"wrapped rows", std::string(50, 'a') + std::string(25, 'b') + "\r\n" + std::string(19, 'c')},
      {"wide characters", "a" + wide + "b" + std::string(16, 'x') + wide + "y"},
      {"cursor and gaps", "\x1b[3;5Hmid\x1b[5;1H\x1b[41m \x1b[0m\x1b[2;10H"},
      {"wrapped row above an erased one", std::string(25, 'a') + "\r\x1b[K\r\n" + "next"},
      {"two wrapped rows above an erased one", std::string(45, 'a') + "\r\x1b[K\r\n" + "next"},
      {"alternate screen", "before\x1b[?1049h\x1b[2;3Halt \x1b[1mbold\x1b[0m" + std::string(29, 'z')},
      {"hidden cursor", "\x1b[?25lhidden"},
      {"zero-width marks", "e\u0301 \u0e01\u0e34 \u4e2d\u0301 a\u200d\u2764\ufe0f \x1b[1m\u0302\x1b[0m q\u0301\u0323"},
  };
  for (const Case& c : cases) {
    for (bool join : {false, true}) {
      auto m = Fed(20, 6, c.bytes);
      auto copy = Fed(20, 6, serialize(*m, 0, join));
      EXPECT_EQ(copy->Screen(), m->Screen()) << c.name << " join=" << join;
      EXPECT_EQ(copy->Cursor(), m->Cursor()) << c.name << " join=" << join;
      EXPECT_EQ(copy->InAltScreen(), m->InAltScreen()) << c.name << " join=" << join;
      // A soft wrap carries over wherever the next row has something in it.
      auto blank = [](const Row& row) {
        for (const Cell& cell : row) {
          if (cell != Cell{' ', {}, {}, {}, false}) return false;
        }
        return true;
      };
      auto screen = m->Screen();
      for (int r = 0; join && r + 1 < 6; ++r) {
        if (!blank(screen[static_cast<std::size_t>(r) + 1])) {
          EXPECT_EQ(copy->Wrapped(r), m->Wrapped(r)) << c.name << " row " << r;
        }
      }
    }
  }
}

// A model without the wrap-aware scrollback read, so the serialiser falls
// back to the plain scrollback lines with no flags.
class fixedModel final : public Model {
 public:
  std::tuple<int, int, bool> Cursor() const override { return {0, 0, false}; }
  void Feed(std::string_view) override {}
  bool InAltScreen() const override { return false; }
  void Reset() override {}
  void Resize(int, int) override {}
  std::vector<Row> Screen() const override { return {{C('s'), C('s')}, {C('t')}}; }
  std::vector<Row> Scrollback(int n) const override {
    return n > 0 ? std::vector<Row>{{C('o'), C('o')}} : std::vector<Row>{};
  }
  std::uint64_t ScrolledRows() const override { return 0; }
  std::pair<int, int> Size() const override { return {2, 2}; }
  bool Wrapped(int row) const override { return row == 0; }
};

TEST(SerializeTest, MarksFollowTheirRune) {
  auto m = Fed(10, 2, "e\u0301x\r\n\x1b[32m\u0e01\u0e34");
  EXPECT_EQ(serialize(*m, 0, false), "\x1b[?1049l\x1b[2J\x1b[H\x1b[0me\u0301x\x1b[0m\r\n"
                                     "\x1b[0m\x1b[0m\x1b[32m\u0e01\u0e34\x1b[0m\x1b[2;2H\x1b[?25h");
}

TEST(SerializeTest, PlainScrollbackFallback) {
  fixedModel m;
  EXPECT_EQ(serialize(m, 5, true),
            "\x1b[?1049l\x1b[2J\x1b[H\x1b[0moo\x1b[0m\r\n\x1b[0mss\x1b[0m\x1b[0mt\x1b[0m\x1b[1;1H\x1b[?25l");
}

TEST(EncodeLineTest, Cases) {
  const Color blue = Named(4);
  Attrs all{true, true, true, true, true, true, true};
  Attrs underline;
  underline.Underline = true;
  struct Case {
    const char* name;
    std::vector<Cell> cells;
    std::string want;
  } cases[] = {
      {"empty row", {}, ""},
      {"blank cells", {C(0), C(' '), C(0), Spacer()}, ""},
      {"plain", {C('h'), C('i'), C(' '), C(0)}, "\x1b[0mhi\x1b[0m"},
      {"bold red", {C('a'), C('b', Named(1), {}, Bold())}, "\x1b[0ma\x1b[0m\x1b[1;31mb\x1b[0m"},
      {"back to plain", {C('a', {}, {}, Bold()), C('b'), C('c', {}, {}, Bold())},
       "\x1b[0m\x1b[0m\x1b[1ma\x1b[0mb\x1b[0m\x1b[1mc\x1b[0m"},
      {"background keeps a trailing space", {C('a'), C(' ', {}, blue)}, "\x1b[0ma\x1b[0m\x1b[44m \x1b[0m"},
      {"underline keeps a trailing space", {C('a'), C(' ', {}, {}, underline), C(' ')},
       "\x1b[0ma\x1b[0m\x1b[4m \x1b[0m"},
      {"bright foreground", {C('x', Named(9))}, "\x1b[0m\x1b[0m\x1b[91mx\x1b[0m"},
      {"bright background", {C('x', {}, Named(12))}, "\x1b[0m\x1b[0m\x1b[104mx\x1b[0m"},
      {"white and bright white", {C('x', Named(7), Named(15))}, "\x1b[0m\x1b[0m\x1b[37;107mx\x1b[0m"},
      {"palette", {C('x', Color{kColorIndexed, 200, 0, 0, 0})}, "\x1b[0m\x1b[0m\x1b[38;5;200mx\x1b[0m"},
      {"rgb background", {C('x', {}, Color{kColorRGB, 0, 255, 0, 10})}, "\x1b[0m\x1b[0m\x1b[48;2;255;0;10mx\x1b[0m"},
      {"rgb foreground", {C('x', Color{kColorRGB, 0, 1, 2, 3})}, "\x1b[0m\x1b[0m\x1b[38;2;1;2;3mx\x1b[0m"},
      {"every attribute", {C('x', Named(0), Named(0), all)}, "\x1b[0m\x1b[0m\x1b[1;2;3;4;5;7;9;30;40mx\x1b[0m"},
      {"wide character written once", {C(0x4E16), Spacer(), C('z')}, "\x1b[0m\xe4\xb8\x96z\x1b[0m"},
      {"trailing spacer trimmed", {C('a'), C(0x4E16), Spacer()}, "\x1b[0ma\xe4\xb8\x96\x1b[0m"},
      {"rune 0 inside is a space", {C('a'), C(0), C('b')}, "\x1b[0ma b\x1b[0m"},
      {"surrogate", {C(0xD800)}, "\x1b[0m\xef\xbf\xbd\x1b[0m"},
      {"beyond unicode", {C(0x110000)}, "\x1b[0m\xef\xbf\xbd\x1b[0m"},
      {"negative", {C(-1)}, "\x1b[0m\xef\xbf\xbd\x1b[0m"},
      {"four-byte rune", {C(0x1F600)}, "\x1b[0m\xf0\x9f\x98\x80\x1b[0m"},
      {"marks", {WithMarks(C('e'), U"\u0301\u0323"), C('x')}, "\x1b[0me\u0301\u0323x\x1b[0m"},
      {"a mark keeps a trailing space", {C('a'), WithMarks(C(' '), U"\u0301"), C(' ')}, "\x1b[0ma \u0301\x1b[0m"},
      {"marks of a wide character", {WithMarks(C(0x4E16), U"\u0301"), Spacer()}, "\x1b[0m\u4e16\u0301\x1b[0m"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeLine(c.cells), c.want) << c.name;
}

}  // namespace
}  // namespace serialize_test
}  // namespace vantel::screen
