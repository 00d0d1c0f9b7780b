#include "cli/internal/screen_text/list_frame/list_frame.h"

#include <gtest/gtest.h>

#include "cli/internal/screen_text/glyph/glyph.h"

namespace vantel::list_frame {
namespace list_frame_test {
namespace {

const std::string B = "\x1b[38;2;74;80;96m";  // the plain border colour
const std::string R = "\x1b[0m";
const std::string D = "\x1b[2m";

class ListFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { glyph::Use(glyph::For(glyph::ModeText)); }
  void TearDown() override { glyph::Use(glyph::For(glyph::ModeEmoji)); }
};

TEST_F(ListFrameTest, Widths) {
  const struct {
    int cols, want;
  } cases[] = {{0, 79}, {-3, 79}, {1, 1}, {2, 1}, {80, 79}};
  for (const auto& c : cases) EXPECT_EQ(RuleWidth(c.cols), c.want) << c.cols;
  EXPECT_EQ(NewLayoutAt(7, 24, 0, 0, 0).screen_cols, 80);
  EXPECT_EQ(BoxHeight(0, 0), 1);
  EXPECT_EQ(BoxHeight(2, 6), 4);
  EXPECT_EQ(BoxHeight(7, 6), 7);
}

TEST_F(ListFrameTest, VisibleText) {
  const struct {
    std::string text;
    int max;
    std::string clip, fit;
  } cases[] = {
      {"abc", 5, "abc", "abc  "},
      {"abcdef", 3, "abc" + R, "abc" + R},
      {"\x1b[31mred\x1b[0m and more", 5, "\x1b[31mred\x1b[0m a" + R, "\x1b[31mred\x1b[0m a" + R},
      {"界界界", 5, "界界" + R, "界界" + R + " "},
      // Sequences before the cut character are kept, everything after it goes.
      {"ab\x1b[1mcd\x1b[2m", 2, "ab\x1b[1m" + R, "ab\x1b[1m" + R},
      {"\x1b[2", 0, "\x1b[2", "\x1b[2"},        // an unfinished sequence runs to the end
      // ... and would swallow the padding, so fitting drops it.
      {"ab\x1b[2", 4, "ab\x1b[2", "ab  "},
      {"\x1b[", 1, "\x1b[", " "},
      {"ab\x1b[1m", 3, "ab\x1b[1m", "ab\x1b[1m "},
      // A cut text ends with a reset that no open sequence takes in.
      {"\x1b[2\xf0\x9f", -1, R, R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClipVisible(c.text, c.max), c.clip) << c.text;
    EXPECT_EQ(FitVisible(c.text, c.max), c.fit) << c.text;
  }
  EXPECT_EQ(StripSGR("\x1b[1;31mx\x1b[0m\x1b]0;t\x07"), "x\x1b]0;t\x07");  // only CSI goes
}

TEST_F(ListFrameTest, BoxEdges) {
  FrameBox box;
  box.title_text = "sessions";
  box.badge = "v1";
  box.bottom_label = "3 of 9";
  box.panel_lines = {"one"};
  std::vector<std::string> lines = BoxLines(20, 0, box);
  ASSERT_EQ(lines.size(), 3u);
  // room = 20 - 5 - 2 = 13: the title piece takes 11, the fill 2.
  EXPECT_EQ(lines[0], B + "+- " + D + "sessions" + R + B + " " + "--" + " " + D + "v1" + R + B + " -" + "+" + R);
  EXPECT_EQ(lines[1], B + "|" + R + " " + "one" + std::string(13, ' ') + " " + B + "|" + R);
  EXPECT_EQ(lines[2], B + "+" + "---------" + " " + D + "3 of 9" + R + B + " -" + "+" + R);
  for (const auto& l : lines) EXPECT_EQ(VisibleWidth(l), 20) << l;

  const struct {
    int width;
    std::string title, badge, label;
    std::string top, bottom;
  } cases[] = {
      // Fewer than 4 cells of room: no title; 4 cells: one cell of it.
      {5, "title", "", "", B + "+---+" + R, B + "+---+" + R},
      {6, "title", "", "", B + "+- " + D + "t" + R + R + B + " +" + R, B + "+----+" + R},
      // A badge that leaves no room is dropped.
      {8, "", "wide-badge", "", B + "+------+" + R, B + "+------+" + R},
      // A bottom label needs a box of 8 cells, cut to the width less 6.
      {7, "", "", "label", B + "+-----+" + R, B + "+-----+" + R},
      {8, "", "", "label", B + "+------+" + R, B + "+-" + " " + D + "la" + R + R + B + " -" + "+" + R},
  };
  for (const auto& c : cases) {
    FrameBox b;
    b.title_text = c.title;
    b.badge = c.badge;
    b.bottom_label = c.label;
    std::vector<std::string> got = BoxLines(c.width, 0, b);
    EXPECT_EQ(got.front(), c.top) << c.width << c.title << c.badge;
    EXPECT_EQ(got.back(), c.bottom) << c.width << c.label;
  }
}

TEST_F(ListFrameTest, LongTitleAndColouredLineAreCut) {
  FrameBox box;
  box.title_text = "a-very-long-title";
  box.badge = "v1";
  box.panel_lines = {"\x1b[31m" + std::string(30, 'x')};
  std::vector<std::string> lines = BoxLines(20, 0, box);
  // room = 20 - 5 - 2 = 13; the title is cut to 10 and the badge stays.
  EXPECT_EQ(lines[0], B + "+- " + D + "a-very-lon" + R + R + B + " " + " " + D + "v1" + R + B + " -" + "+" + R);
  // The colour before the cut is kept, then a reset; 16 cells inside.
  EXPECT_EQ(lines[1], B + "|" + R + " " + "\x1b[31m" + std::string(16, 'x') + R + " " + B + "|" + R);
}

TEST_F(ListFrameTest, EveryEdgeIsTheBoxWidthInBothGlyphSets) {
  const char* titles[] = {"", "t", "sessions on the lab box", "界界界界界界界界界界界界"};
  const char* badges[] = {"", "v1", "ravudid v0.4.7", "界界界界界界界界界界"};
  const char* labels[] = {"", "3 of 9", "a bottom label longer than most boxes"};
  for (glyph::Mode mode : {glyph::ModeText, glyph::ModeEmoji}) {
    glyph::Use(glyph::For(mode));
    for (int w = 5; w <= 40; ++w) {
      for (const char* t : titles) {
        for (const char* b : badges) {
          for (const char* l : labels) {
            FrameBox box;
            box.title_spans = {{"▸ ", "\x1b[1m"}};
            box.title_text = t;
            box.badge = b;
            box.bottom_label = l;
            box.panel_lines = {"界 wide line that does not fit"};
            for (const std::string& line : BoxLines(w, 0, box)) {
              ASSERT_EQ(VisibleWidth(line), w) << mode << " " << w << " " << t << "|" << b << "|" << l << "\n"
                                               << line;
            }
          }
        }
      }
    }
  }
}

TEST_F(ListFrameTest, AlertToneColoursEverySpan) {
  FrameBox box;
  box.tone = kAlert;
  box.title_spans = {{"a", "\x1b[32m"}, {"b", ""}};
  const std::string red = "\x1b[38;2;242;139;130m";
  const std::string top = BoxLines(30, 0, box).front();
  EXPECT_EQ(top.rfind(red + "+- " + red + "a" + R + red + "b" + R + red, 0), 0u) << top;
  EXPECT_EQ(top.find("\x1b[32m"), std::string::npos);
}

TEST_F(ListFrameTest, Layouts) {
  const struct {
    int top, rows, header, footer;
    Layout want;
  } cases[] = {
      {7, 24, 1, 2, {24, 80, 1, 8, 15, 23, 2}},
      {7, 0, 1, 2, {0, 80, 1, 8, 0, 0, 2}},     // unknown height
      {7, 12, 0, 3, {12, 80, 0, 7, 3, 10, 3}},
      {7, 10, 0, 3, {10, 80, 0, 7, 3, 10, 1}},  // the footer shrinks first
      {7, 8, 0, 9, {8, 80, 0, 7, 2, 0, 0}},     // clamped to 5, then squeezed out
      {7, 5, 0, 0, {5, 80, 0, 7, 1, 0, 0}},     // the body lies past the screen
  };
  for (const auto& c : cases) EXPECT_EQ(NewLayoutAt(c.top, c.rows, 80, c.header, c.footer), c.want) << c.rows;
}

TEST_F(ListFrameTest, Placement) {
  Viewport vp;
  EXPECT_EQ(vp.Place(100, 10, 50, 50), (Placement{43, 51, 43, 49}));
  EXPECT_EQ(vp.offset, 43);
  // Moving inside the window does not scroll.
  EXPECT_EQ(vp.Place(100, 10, 45, 45), (Placement{43, 51, 43, 49}));
  // A span longer than the window starts with its first line.
  EXPECT_EQ(vp.Place(100, 10, 20, 40), (Placement{20, 28, 20, 72}));
  EXPECT_EQ(vp.Place(100, 10, 99, 99), (Placement{91, 100, 91, 0}));
  EXPECT_EQ(vp.Place(100, 10, 0, 0), (Placement{0, 9, 0, 91}));
  EXPECT_EQ(vp.Place(5, 10, 3, 3), (Placement{0, 5, 0, 0}));
  EXPECT_EQ(vp.offset, 0);
  EXPECT_EQ(Stretch(1, 1, true, false, 10, 50), (std::pair<int, int>{0, 1}));
  EXPECT_EQ(Stretch(12, 12, true, false, 10, 50), (std::pair<int, int>{12, 12}));
  EXPECT_EQ(Stretch(3, 3, true, true, 10, 8), (std::pair<int, int>{0, 7}));
}

std::vector<std::string> Rows(const std::string& paint, int rows) {
  // Splits a known-height paint into its rows' texts.
  std::vector<std::string> out;
  for (int r = 1; r <= rows; ++r) {
    const std::string cup = Cup(r, 1) + "\x1b[K";
    size_t at = paint.find(cup);
    EXPECT_NE(at, std::string::npos) << r;
    if (at == std::string::npos) return out;
    at += cup.size();
    size_t end = r < rows ? paint.find(Cup(r + 1, 1) + "\x1b[K", at) : paint.rfind("\x1b[?7h");
    out.push_back(paint.substr(at, end - at));
  }
  return out;
}

TEST_F(ListFrameTest, PaintOfKnownHeight) {
  Frame f;
  f.top_line = "hints";
  f.panel.panel_lines = {"panel"};
  f.head_rows = {"HEAD"};
  for (int i = 0; i < 100; ++i) f.body_lines.push_back("line " + std::to_string(i));
  f.cursor_first = f.cursor_last = 50;
  f.foot_lines = {"f1", "f2"};
  f.foot_slots = 5;
  // Box of one inner line: body from row 8 (7 + 1 header); 24 rows.
  Viewport vp;
  std::string written;
  int writes = 0;
  Placement p = Paint([&](std::string_view s) { written = s; ++writes; }, 24, 40, &vp, f);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(written.rfind("\x1b[?25l\x1b[?7l", 0), 0u);
  EXPECT_EQ(written.find("\x1b[2J"), std::string::npos);  // never a clear
  std::vector<std::string> rows = Rows(written, 24);
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_EQ(rows[0], "hints");
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(rows[2], BoxLines(39, 0, f.panel)[0]);
  EXPECT_EQ(rows[5], "");
  EXPECT_EQ(rows[6], "HEAD");
  // Body rows 8..20 (13 rows), footer rows 20..24: five slots with two lines.
  const Layout l = LayoutOf(f, 24, 40);
  EXPECT_EQ(l.body_top, 8);
  EXPECT_EQ(l.footer_top, 20);
  EXPECT_EQ(rows[7], D + "  ↑ " + std::to_string(p.above) + " more" + R);
  EXPECT_EQ(rows[8], "line " + std::to_string(p.start));
  EXPECT_EQ(rows[22], "f1");
  EXPECT_EQ(rows[23], "f2");
  EXPECT_EQ(rows[19], "");  // a blank footer row over the body's last row
  EXPECT_EQ(vp.offset, p.start);
  EXPECT_GE(50, p.start);
  EXPECT_LT(50, p.end);
}

TEST_F(ListFrameTest, PaintWithNoBody) {
  Frame f;
  f.head_rows = {"H"};
  std::string out = Render(12, 30, nullptr, f);
  std::vector<std::string> rows = Rows(out, 12);
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[6], "H");
  for (int r = 7; r < 12; ++r) EXPECT_EQ(rows[r], "") << r;
}

TEST_F(ListFrameTest, PaintOfUnknownHeight) {
  Frame f;
  f.top_line = "t";
  f.sub_line = "s";
  f.head_rows = {"h"};
  f.body_lines = {"a", "b"};
  f.foot_lines = {"z"};
  f.cursor_first = f.cursor_last = 1;
  Viewport vp{7};
  Placement p;
  const std::string out = Render(0, 10, &vp, f, &p);
  const std::vector<std::string> box = BoxLines(9, 0, f.panel);
  EXPECT_EQ(out, "\x1b[?25l\x1b[2J\x1b[Ht\r\ns\r\n" + box[0] + "\r\n" + box[1] + "\r\n" + box[2] + "\r\n\r\nh\r\na\r\nb\r\nz");
  EXPECT_EQ(vp.offset, 7);
  EXPECT_EQ(p, (Placement{0, 2, 0, 0}));
}

TEST_F(ListFrameTest, BoxRowsAndCaret) {
  FrameBox box;
  const std::vector<std::string> lines = BoxLines(9, 0, box);
  EXPECT_EQ(BoxRows(10, 0, box), "\x1b[?7l\x1b[3;1H\x1b[K" + lines[0] + "\x1b[4;1H\x1b[K" + lines[1] +
                                      "\x1b[5;1H\x1b[K" + lines[2] + "\x1b[?7h");
  EXPECT_EQ(BoxCaret(0, 0), "\x1b[4;3H\x1b[?25h");
}

}  // namespace
}  // namespace list_frame_test
}  // namespace vantel::list_frame
