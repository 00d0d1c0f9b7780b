/*
 * Checks the divider by comparing whole rendered rows at widths picked on both sides of the points
 * where a detail is dropped. Plain modes are compared as text; colour rows are compared byte for
 * byte or passed through StripSGR first, so that only visible columns count. A sweep over widths 1
 * to 120 in each mode backs up the chosen examples, and Clip and ModeFor have small tables of
 * their own.
 */
#include "cli/internal/screen_text/remote_divider/remote_divider.h"

#include <gtest/gtest.h>

#include "cli/internal/screen_text/reconnect_box/reconnect_box.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::remote_divider {
namespace remote_divider_test {
namespace {

// A one-digit hour and minute, so the expected 09:05 also shows the zero padding.
const base::Time kNow = base::Time::Date(2026, 12, 15, 9, 5);

using reconnect_box::StripSGR;

// Fills every field, so each tier has something to drop.
Input Full() { return Input{Kind::kOpened, "build", "1a2b3c4d", "lap", "ssh"}; }

// The body is 38 columns and needs two closing rules, which makes 40 the narrowest width that
// keeps the event word and the id.
TEST(RenderTest, WidthFortyExample) {
  const Input in{Kind::kOpened, "build", "1a2b3c4d", "", ""};
  EXPECT_EQ(Render(40, kNow, in, Mode::kPlainText), "-- v remote | opened  build  1a2b3c4d --");
  // One column more leaves room for the fill but still not for the time.
  EXPECT_EQ(Render(41, kNow, in, Mode::kPlainText), "-- v remote | opened  build  1a2b3c4d ---");
  // 38 for the body, 9 for the time with its rules, and the minimum fill of 2 make 49.
  EXPECT_EQ(Render(49, kNow, in, Mode::kPlainText), "-- v remote | opened  build  1a2b3c4d -- 09:05 --");
}

// The 19-column chip, a blank and 32 columns of parts make 52; the time and its two closing blanks
// take 7, which leaves 21 blanks at width 80.
TEST(RenderTest, ColourFormTierOne) {
  const std::string chip = "\x1b[0;1;48;2;97;175;239;38;2;27;38;51m";
  const std::string bar = "\x1b[0;48;2;47;74;107;38;2;229;238;251m";
  const std::string sep = "\x1b[38;2;147;164;185m  ·  \x1b[38;2;229;238;251m";
  const std::string want = chip + " ▼ remote · opened " + bar + " build" + sep + "\x1b[38;2;174;189;207m1a2b3c4d" +
                           "\x1b[38;2;229;238;251m" + sep + "lap · ssh" + std::string(21, ' ') + "09:05  \x1b[0m";
  EXPECT_EQ(Render(80, kNow, Full(), Mode::kColor), want);
}

TEST(RenderTest, ChipIsPaddedToSeventeenColumns) {
  const Input in{Kind::kNew, "", "", "", ""};
  // " ▼ remote · new" is 15 columns: two blanks of padding, the closing
  // blank, and the rest of the bar.
  EXPECT_EQ(StripSGR(Render(19, kNow, in, Mode::kColor)), " ▼ remote · new" + std::string(4, ' '));
  // One column less: without the event word the padded chip still needs
  // 19 columns, so only the bare head is left.
  EXPECT_EQ(StripSGR(Render(18, kNow, in, Mode::kColor)), "▼ remote" + std::string(10, ' '));
}

std::string Rules(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "─";
  return out;
}

// Narrowing the row drops the time, the event word, via, the dim id, the
// route, then clips the name, then keeps the chip alone.
TEST(RenderTest, DetailDropsInOrder) {
  // The body and tail are the fixed ends of a row; the loop works out the rules between them from
  // the width.
  struct Case {
    int width;
    std::string body;
    std::string tail;
  };
  // Most widths come in pairs, the widest and the narrowest that show the same body. The full body
  // is 49 columns, so it needs 51 with its two rules and 60 with the 9-column time.
  const Case cases[] = {
      {60, "── ▼ remote · opened  build  1a2b3c4d  lap · ssh ", " 09:05 ──"},
      {59, "── ▼ remote · opened  build  1a2b3c4d  lap · ssh ", ""},
      {51, "── ▼ remote · opened  build  1a2b3c4d  lap · ssh ", ""},
      {50, "── ▼ remote  build  1a2b3c4d  lap · ssh ", ""},
      {42, "── ▼ remote  build  1a2b3c4d  lap · ssh ", ""},
      {41, "── ▼ remote  build  1a2b3c4d  lap ", ""},
      {36, "── ▼ remote  build  1a2b3c4d  lap ", ""},
      {35, "── ▼ remote  build  lap ", ""},
      {26, "── ▼ remote  build  lap ", ""},
      {25, "── ▼ remote  build ", ""},
      {21, "── ▼ remote  build ", ""},
      {20, "── ▼ remote  bui… ", ""},
      {17, "── ▼ remote  … ", ""},
      {16, "── ▼ remote ", ""},
      {14, "── ▼ remote ", ""},
  };
  for (const Case& c : cases) {
    const int fill = c.width - text_width::String(c.body) - text_width::String(c.tail);
    EXPECT_EQ(Render(c.width, kNow, Full(), Mode::kPlain), c.body + Rules(fill) + c.tail) << c.width;
  }
  // The bare head with its rules needs 14 columns, so at 13 the rules go too and blanks fill the
  // row.
  EXPECT_EQ(Render(13, kNow, Full(), Mode::kPlain), "▼ remote     ");
}

// The id takes the place of the name and appears once, not again as the dim part.
TEST(RenderTest, NameFallsBackToTheId) {
  const Input in{Kind::kOpened, "", "1a2b3c4d", "", ""};
  EXPECT_EQ(Render(40, kNow, in, Mode::kPlain), "── ▼ remote · opened  1a2b3c4d ─────────");
}

TEST(RenderTest, ChipOnlyWhenNothingElseFits) {
  EXPECT_EQ(Render(0, kNow, Full(), Mode::kColor), "");
  EXPECT_EQ(Render(-3, kNow, Full(), Mode::kPlain), "");
  // Four columns of the head and the ellipsis fill the five.
  EXPECT_EQ(Render(5, kNow, Full(), Mode::kPlain), "▼ re…");
  EXPECT_EQ(Render(5, kNow, Full(), Mode::kColor), "\x1b[0;1;48;2;97;175;239;38;2;27;38;51m▼ re…\x1b[0m");
  // The head is exactly 8 columns here, so it is neither cut nor padded.
  EXPECT_EQ(Render(8, kNow, Full(), Mode::kPlainText), "v remote");
}

TEST(RenderTest, EveryWidthIsExact) {
  // The range runs from the cut chip to rows with every detail, since the full colour row fits
  // from 61 columns and the plain one from 60.
  for (Mode mode : {Mode::kColor, Mode::kPlain, Mode::kPlainText}) {
    for (int w = 1; w <= 120; ++w) {
      const std::string got = Render(w, kNow, Full(), mode);
      EXPECT_EQ(text_width::String(StripSGR(got)), w) << static_cast<int>(mode) << " " << w << " " << got;
    }
  }
}

TEST(ClipTest, Cases) {
  EXPECT_EQ(Clip("build", 5, "…"), "build");
  EXPECT_EQ(Clip("build", 4, "…"), "bui…");
  // After 日 takes two columns, 本 would reach 4 and leave no room for the ellipsis, so the result
  // is only 3 columns wide.
  EXPECT_EQ(Clip("日本語", 4, "~"), "日~");
  EXPECT_EQ(Clip("build", 1, "…"), "…");
}

TEST(ModeTest, TextGlyphsWinOverNoColor) {
  EXPECT_EQ(ModeFor(false, ""), Mode::kColor);
  EXPECT_EQ(ModeFor(false, "1"), Mode::kPlain);
  EXPECT_EQ(ModeFor(true, "1"), Mode::kPlainText);
  EXPECT_EQ(ModeFor(true, ""), Mode::kPlainText);
}

}  // namespace
}  // namespace remote_divider_test
}  // namespace vantel::remote_divider
