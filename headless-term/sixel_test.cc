/*
 * Checks the sixel decoder on its own and then through a terminal. The decoder tests pass short
 * strings to ParseSixel and compare size and exact RGBA bytes, covering palette changes, repeats,
 * hue conversion and the raster's limits. The terminal tests wrap the same kind of data in a
 * device control string and look at the stored image, its placement, the covered cells and the
 * cursor.
 */
#include "headless-term/sixel.h"

#include <gtest/gtest.h>

#include "headless-term/image_store.h"
#include "headless-term/terminal_testutil.h"

namespace vantel::term {
namespace sixel_test {
namespace {

using testutil::Fixture;

// Repeats one colour n times in the byte order of SixelImage::Data, so expected pictures can be
// joined from runs of pixels.
std::string Pixels(std::size_t n, RGBA c) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += {static_cast<char>(c.R), static_cast<char>(c.G), static_cast<char>(c.B), static_cast<char>(c.A)};
  return out;
}

std::string Dcs(std::string_view params, std::string_view data) {
  return "\x1bP" + std::string(params) + "q" + std::string(data) + "\x1b\\";
}

TEST(SixelTest, Images) {
  const RGBA black{0, 0, 0, 255}, red{255, 0, 0, 255}, blue205{0, 0, 205, 255}, none{0, 0, 0, 0};
  struct Case {
    const char* name;
    std::vector<int> params;
    std::string data;
    std::uint32_t w, h;
    std::string pixels;
  };
  // Column 0 rows 0-5 in register 1 and the top pixel of column 1.
  std::string two = Pixels(1, blue205) + Pixels(1, blue205);
  // '@' paints only the top pixel of its column, so rows 1 to 5 of column 1 stay unset and show
  // register 0, which is black by default.
  for (int r = 1; r < 6; ++r) two += Pixels(1, blue205) + Pixels(1, black);
  std::string two_t = Pixels(1, blue205) + Pixels(1, blue205);
  // With a second parameter of 1 the same unset pixels have alpha 0 and do not take register 0's
  // colour.
  for (int r = 1; r < 6; ++r) two_t += Pixels(1, blue205) + Pixels(1, none);
  const std::vector<Case> cases = {
      {"rgb repeat", {}, "#1;2;100;0;0!3~", 3, 6, Pixels(18, red)},
      {"two bands in register 0", {}, "~-~", 1, 12, Pixels(12, black)},
      {"register then sixel", {}, "#1~@", 2, 6, two},
      {"transparent", {0, 1}, "#1~@", 2, 6, two_t},
      {"background redefined", {}, "#1~@#0;2;0;100;0", 2, 6, [&] {
         // Register 0 turns green after the drawing is done. The five unset pixels follow it,
         // while the painted ones keep register 1's blue.
         std::string s = Pixels(1, blue205) + Pixels(1, blue205);
         for (int r = 1; r < 6; ++r) s += Pixels(1, blue205) + Pixels(1, {0, 255, 0, 255});
         return s;
       }()},
      {"carriage return overdraws", {}, "#2@$#1@", 1, 1, Pixels(1, blue205)},
      {"raster skipped", {}, "\"1;1;100;100#1@", 1, 1, Pixels(1, blue205)},
      {"repeat of zero draws once", {}, "#1!0@", 1, 1, Pixels(1, blue205)},
      {"large register keeps the current", {}, "#1#300@", 1, 1, Pixels(1, blue205)},
      {"short definition still selects", {}, "#5;2;1@", 1, 1, Pixels(1, {0, 205, 205, 255})},
      {"percent above 100 keeps low bits", {}, "#1;2;200;0;0@", 1, 1, Pixels(1, {254, 0, 0, 255})},
      {"grey ramp", {}, "#255@", 1, 1, Pixels(1, {255, 255, 255, 255})},
      {"nothing set", {}, "?", 0, 0, ""},
  };
  for (const Case& tc : cases) {
    SixelImage img = ParseSixel(tc.params, tc.data);
    EXPECT_EQ(img.Width, tc.w) << tc.name;
    EXPECT_EQ(img.Height, tc.h) << tc.name;
    // Comparing the whole byte string checks row order and channel order along with the colours.
    EXPECT_EQ(img.Data, tc.pixels) << tc.name;
  }
}

TEST(SixelTest, HlsColours) {
  struct Case {
    std::int64_t h, l, s;
    RGBA want;
  };
  // Hue 0 is blue, 120 red and 240 green. For lightness 200 at full saturation the two bounds of
  // the formula are 1 and 3, so blue gets 255 and the other channels 765, which is kept as 253.
  const std::vector<Case> cases = {
      {0, 50, 100, {0, 0, 255, 255}},    {120, 50, 100, {255, 0, 0, 255}}, {240, 50, 100, {0, 255, 0, 255}},
      {0, 50, 0, {127, 127, 127, 255}},  {0, 100, 0, {255, 255, 255, 255}}, {0, 300, 0, {253, 253, 253, 255}},
      // Hue 60 lands a rounding step below the red edge; lightness 200 gives
      // components of 3.0, whose bytes keep their low 8 bits (765 & 255).
      {60, 50, 100, {254, 0, 255, 255}}, {0, 200, 100, {253, 253, 255, 255}},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(HlsToRGB(tc.h, tc.l, tc.s), tc.want) << tc.h << "," << tc.l << "," << tc.s;
  }
  // Sends one colour through the string syntax as well: a second value of 1 selects hue, lightness
  // and saturation, in that order.
  SixelImage img = ParseSixel({}, "#1;1;120;50;100@");
  EXPECT_EQ(img.Data, Pixels(1, {255, 0, 0, 255}));
}

TEST(SixelTest, RasterIsBounded) {
  SixelImage wide = ParseSixel({}, "!2147483647~");
  EXPECT_EQ(wide.Width, static_cast<std::uint32_t>(kMaxSixelWidth));
  EXPECT_EQ(wide.Height, 6u);
  // Twenty digits would overflow 64 bits if they were simply added up. The count saturates
  // instead, and the drawing then stops at the raster's edge.
  SixelImage digits = ParseSixel({}, "!99999999999999999999~");
  EXPECT_EQ(digits.Width, static_cast<std::uint32_t>(kMaxSixelWidth));
  std::string tall;
  // A thousand bands would be 6000 rows high. The band that starts at row 4092 is the last to
  // paint, and just its first four rows fit.
  for (int i = 0; i < 1000; ++i) tall += "~-";
  SixelImage t = ParseSixel({}, tall);
  EXPECT_EQ(t.Width, 1u);
  EXPECT_EQ(t.Height, static_cast<std::uint32_t>(kMaxSixelHeight));
  // Past the edge nothing is set; the picture ends at the edge.
  SixelImage past = ParseSixel({}, "!5000?~");
  // The blank repeat moves the pen to column 5000 without painting, so the sixel after it lies
  // wholly outside the raster and the picture stays empty.
  EXPECT_EQ(past.Width, 0u);
}

TEST(SixelTerminalTest, PlacesAtTheCursor) {
  Fixture f(24, 80);
  // 25 x 45 pixels: a band of 24 full columns plus one, eight bands deep (48
  // rows) trimmed to 45 by the last band's three low bits.
  std::string data;
  for (int band = 0; band < 7; ++band) data += "#1!25~-";
  data += "#1!25F";  // F - 63 = 7: the band's top three rows
  // The position in the sequence counts from 1, so the picture starts at row 2, column 4, as the
  // placement must report.
  f.Feed("\x1b[3;5H" + Dcs("0;1", data));
  auto p = f->Images().Placements();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(std::make_pair(p[0].Row, p[0].Col), std::make_pair(std::int64_t{2}, std::int64_t{4}));
  EXPECT_EQ(std::make_pair(p[0].Cols, p[0].Rows), std::make_pair(std::int64_t{3}, std::int64_t{3}));
  // Three rows placed from row 2 put the cursor on row 5, with its column unchanged.
  EXPECT_EQ(f.Cursor(), std::make_pair(5, 4));
  auto img = f->Images().Image(p[0].ImageID);
  ASSERT_TRUE(img);
  EXPECT_EQ(std::make_pair(img->Width, img->Height), std::make_pair(25u, 45u));
  // The placement covers rows 2 to 4 and columns 4 to 6, so this is its bottom right cell, which
  // the pixels fill only in part.
  EXPECT_EQ(f->Cell(4, 6)->Char, kImageCellChar);

  // The same image again: stored once, placed twice.
  f.Feed(Dcs("0;1", data));
  EXPECT_EQ(f->Images().ImageCount(), 1u);
  EXPECT_EQ(f->Images().PlacementCount(), 2u);

  // Nothing set: nothing stored or placed, the cursor stays.
  f.Feed("\x1b[1;1H" + Dcs("", "?"));
  // A lone '?' moves the pen but paints nothing, so the count from the two earlier placements must
  // not change.
  EXPECT_EQ(f->Images().PlacementCount(), 2u);
  EXPECT_EQ(f.Cursor(), std::make_pair(0, 0));
}

TEST(SixelTerminalTest, AtTheBottomTheScreenScrolls) {
  Fixture f(24, 80);
  f.Feed("\x1b[24;1H" + Dcs("", "~-~-~-~-~-~-~"));  // 42 pixels: 3 rows
  auto p = f->Images().Placements();
  ASSERT_EQ(p.size(), 1u);
  // The picture starts on row 23, the last one, and needs two rows more. The screen scrolls by 2,
  // which moves its top to row 21.
  EXPECT_EQ(p[0].Row, 21);
  EXPECT_EQ(f.Cursor(), std::make_pair(23, 0)) << "kept on the last row";
}

}  // namespace
}  // namespace sixel_test
}  // namespace vantel::term
