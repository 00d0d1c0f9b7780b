#include "cli/internal/mode_band/mode_band.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/internal/text_width/text_width.h"

namespace vantel::mode_band {
namespace {

// The visible cells of a rendered band: its text with every escape
// sequence taken out.
std::string Plain(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b') {
      std::size_t j = i + 2;
      while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
      i = j;
      continue;
    }
    out += s[i];
  }
  return out;
}

TEST(ModeBand, AskBandNarrowsByDroppingKeysThenCount) {
  struct Case {
    int width;
    std::string plain;
  };
  const std::string chip = "⇄ phone asks     ";  // 17 cells
  const Case cases[] = {
      // Everything fits: the right part one cell from the edge.
      {80, chip + "for write" + std::string(80 - 17 - 9 - 28 - 1, ' ') + "12s · ⏎ hand over · esc keep "},
      // The keys go first.
      {40, chip + "for write" + std::string(40 - 17 - 9 - 3 - 1, ' ') + "12s "},
      // Then the count.
      {26, chip + "for write"},
      // Under 21 cells: the one text.
      {10, "⇄ phone a…"},
  };
  for (const Case& c : cases) {
    const std::string got = AskBand("phone (ios)", 12).Render(c.width);
    EXPECT_EQ(Plain(got), c.plain) << c.width;
    EXPECT_EQ(text_width::String(Plain(got)), c.width) << c.width;
    EXPECT_TRUE(got.ends_with("\x1b[0m"));
  }
  EXPECT_TRUE(AskBand("phone", 5).Render(80).starts_with("\x1b[0;1;48;2;229;192;123;38;2;42;33;16m⇄ phone asks"));
  EXPECT_EQ(AskBand("phone", 5).Render(0), "");
}

TEST(ModeBand, NoSecondsShowNoCount) {
  const std::string got = Plain(AskBand("tablet", -1).Render(60));
  EXPECT_EQ(got.find("s ·"), std::string::npos) << got;
  EXPECT_NE(got.find("⏎ hand over · esc keep"), std::string::npos) << got;
}

TEST(ModeBand, ShortDeviceAndClip) {
  EXPECT_EQ(ShortDevice("phone (ios)"), "phone");
  EXPECT_EQ(ShortDevice(" (x)"), " (x)");
  EXPECT_EQ(ShortDevice("laptop"), "laptop");
  EXPECT_EQ(Clip("abcdef", 4), "abc…");
  EXPECT_EQ(Clip("abc", 3), "abc");
  EXPECT_EQ(Clip("abc", 0), "");
}

}  // namespace
}  // namespace vantel::mode_band
