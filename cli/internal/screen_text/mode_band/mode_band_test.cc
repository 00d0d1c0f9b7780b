#include "cli/internal/screen_text/mode_band/mode_band.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::mode_band {
namespace mode_band_test {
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

TEST(ModeBand, ShortDevice) {
  EXPECT_EQ(ShortDevice("phone (ios)"), "phone");
  EXPECT_EQ(ShortDevice(" (x)"), " (x)");
  EXPECT_EQ(ShortDevice("laptop"), "laptop");
}


constexpr std::string_view kVioletChip = "\x1b[0;1;48;2;185;156;240;38;2;34;27;56m";
constexpr std::string_view kVioletBand = "\x1b[0;48;2;59;53;82;38;2;230;225;247m";
constexpr std::string_view kGrey = "\x1b[0;38;2;127;135;148m";

std::string Spaces(int n) { return std::string(static_cast<std::size_t>(std::max(n, 0)), ' '); }

// Every band, narrowed: the plain cells a row shows at a width, and that the
// row is exactly that wide.
TEST(ModeBand, GoldenRows) {
  const std::vector<std::string> notes = {"2 messages", "💬 3"};
  struct Case {
    std::string name;
    Band band;
    int width;
    std::string plain;
  };
  const std::string view = "◉ view mode" + Spaces(6);
  const std::string full_mid = "laptop (tui) · write mode · typing · 2 messages · 💬 3";
  const std::string keys = "/chat open · ⏎ take";
  const int full = 17 + text_width::String(full_mid) + 2 + text_width::String(keys);
  const Case cases[] = {
      // Room to spare: the right text ends one cell before the edge.
      {"view wide", ViewBand("laptop (tui)", "write mode", keys, true, notes), full + 5,
       view + full_mid + Spaces(6) + keys + " "},
      // Exactly filled: the right text touches the last column.
      {"view exact", ViewBand("laptop (tui)", "write mode", keys, true, notes), full,
       view + full_mid + "  " + keys},
      // One cell short: the keys go first.
      {"view no keys", ViewBand("laptop (tui)", "write mode", keys, true, notes), full - 1,
       view + full_mid + Spaces(full - 1 - 17 - text_width::String(full_mid))},
      // Then all notes together.
      {"view no notes", ViewBand("laptop (tui)", "write mode", keys, true, notes), 17 + 40,
       view + "laptop (tui) · write mode · typing" + Spaces(40 - 34)},
      // Then the device; mode and typing stay.
      {"view no device", ViewBand("laptop (tui)", "write mode", keys, true, notes), 17 + 20,
       view + "write mode · typing" + Spaces(1)},
      // Nothing more to drop: clipped.
      {"view clipped", ViewBand("laptop (tui)", "write mode", keys, true, notes), 30,
       view + "write mode ·…"},
      {"nobody", ViewBand("", "", "⏎ write", false, {}), 40, view + "nobody writes" + Spaces(40 - 17 - 13 - 8) +
                                                               "⏎ write "},
      // "nobody writes" is never dropped.
      {"nobody narrow", ViewBand("", "", "⏎ write", false, {"💬 1"}), 25, view + "nobody …"},
      // Under 21 cells: the one text, clipped and padded.
      {"one clipped", ViewBand("", "", "⏎ write", false, {}), 10, "◉ view · …"},
      {"one padded", ViewBand("", "", "⏎ write", false, {}), 20, "◉ view · nobody" + Spaces(5)},
      {"one short device", ViewBand("laptop (tui)", "", "⏎ take", false, {}), 20, "◉ view · laptop" + Spaces(5)},
      {"one long device", ViewBand(" (odd)", "", "⏎ take", false, {}), 20, "◉ view ·  (odd)" + Spaces(5)},
      {"one width 1", ViewBand("", "", "⏎ write", false, {}), 1, "…"},
      // A chip of 16 cells or more gets exactly one space.
      {"long chip", AskBand("a-long-device", -1), 60,
       "⇄ a-long-device asks for write" + Spaces(60 - 30 - 22 - 1) + "⏎ hand over · esc keep "},
      {"take", TakeBand("phone (ios)", "4s", "", 0, false), 80,
       "⇄ take over" + Spaces(6) + "phone (ios) · idle 4s" + Spaces(80 - 17 - 21 - 38 - 1) +
           "⏎ take · esc watch · d detach · q quit "},
      {"take held", TakeBand("phone (ios)", "", "", 3, false), 80,
       "⇄ take over" + Spaces(6) + "phone (ios)" + Spaces(80 - 17 - 11 - 46 - 1) +
           "3 new · ⏎ take · esc watch · d detach · q quit "},
      {"take asking", TakeBand("phone (ios)", "4s", "2s", 0, true), 90,
       "⇄ take over" + Spaces(6) + "phone (ios) typed 2s ago · asking it" + Spaces(90 - 17 - 36 - 29 - 1) +
           "esc watch · d detach · q quit "},
      {"take narrow", TakeBand("phone (ios)", "4s", "", 2, false), 40,
       "⇄ take over" + Spaces(6) + "phone (ios)" + Spaces(40 - 17 - 11 - 5 - 1) + "2 new "},
      {"take one", TakeBand("phone (ios)", "4s", "", 2, false), 20, "⇄ take · phone" + Spaces(6)},
      {"ask zero", AskBand("pad", 0), 60,
       "⇄ pad asks" + Spaces(7) + "for write" + Spaces(60 - 17 - 9 - 27 - 1) + "0s · ⏎ hand over · esc keep "},
      {"hold 0.04", HoldBand(false, 0.04), 60,
       "⇄ take over" + Spaces(6) + "▱▱▱▱▱▱▱▱▱▱ keep holding" + Spaces(60 - 17 - 23 - 12 - 1) + "lift cancels "},
      {"hold 0.06", HoldBand(false, 0.06), 60,
       "⇄ take over" + Spaces(6) + "▰▱▱▱▱▱▱▱▱▱ keep holding" + Spaces(60 - 17 - 23 - 12 - 1) + "lift cancels "},
      {"hold 0.05 rounds up", HoldBand(false, 0.05), 60,
       "⇄ take over" + Spaces(6) + "▰▱▱▱▱▱▱▱▱▱ keep holding" + Spaces(60 - 17 - 23 - 12 - 1) + "lift cancels "},
      {"hold 0.96", HoldBand(false, 0.96), 60,
       "⇄ take over" + Spaces(6) + "▰▰▰▰▰▰▰▰▰▰ keep holding" + Spaces(60 - 17 - 23 - 12 - 1) + "lift cancels "},
      {"hold negative", HoldBand(false, -2), 60,
       "⇄ take over" + Spaces(6) + "▱▱▱▱▱▱▱▱▱▱ keep holding" + Spaces(60 - 17 - 23 - 12 - 1) + "lift cancels "},
      {"hold done", HoldBand(false, 1.0), 50, "⇄ take over" + Spaces(6) + "▰▰▰▰▰▰▰▰▰▰ lift to take" + Spaces(50 - 17 - 23)},
      {"release done", HoldBand(true, 1.5), 50,
       "⇄ release" + Spaces(8) + "▰▰▰▰▰▰▰▰▰▰ lift to release" + Spaces(50 - 17 - 26)},
      {"hold one", HoldBand(false, 0.5), 20, "⇄ keep holding" + Spaces(6)},
      {"release one", HoldBand(true, 1), 20, "⇄ lift to release" + Spaces(3)},
      {"lost", LostBand("phone (ios)", "write mode"), 60,
       "⇄ view mode" + Spaces(6) + "phone (ios) took write · write mode" + Spaces(60 - 17 - 35)},
      {"lost narrow", LostBand("phone (ios)", "write mode"), 40,
       "⇄ view mode" + Spaces(6) + "phone (ios) took write" + Spaces(40 - 17 - 22)},
      {"lost one", LostBand("phone (ios)", "write mode"), 20, "⇄ phone took write" + Spaces(2)},
      {"wipe", WipeBand(40, 120), 90,
       "⇄ write mode" + Spaces(5) + "width 40 → 120 · older phone-width output cleared" + Spaces(90 - 17 - 49 - 20 - 1) +
           "/history reprints it "},
      {"wipe no cleared", WipeBand(40, 120), 60,
       "⇄ write mode" + Spaces(5) + "width 40 → 120" + Spaces(60 - 17 - 14 - 20 - 1) + "/history reprints it "},
      {"wipe nothing left", WipeBand(40, 120), 40, "⇄ write mode" + Spaces(5) + Spaces(40 - 17 - 20 - 1) +
                                                       "/history reprints it "},
      {"wipe one", WipeBand(40, 120), 12, "⇄ /history" + Spaces(2)},
  };
  for (const Case& c : cases) {
    const std::string got = c.band.Render(c.width);
    EXPECT_EQ(Plain(got), c.plain) << c.name;
    EXPECT_EQ(text_width::String(Plain(got)), c.width) << c.name;
    EXPECT_TRUE(got.ends_with("\x1b[0m")) << c.name;
  }
}

TEST(ModeBand, ColoursAndClipping) {
  // At 21 cells and above: chip colours on the chip cell, band colours after.
  const std::string wide = ViewBand("", "", "⏎ write", false, {}).Render(40);
  EXPECT_EQ(wide, std::string(kVioletChip) + "◉ view mode" + Spaces(6) + std::string(kVioletBand) + "nobody writes" +
                      Spaces(40 - 17 - 13 - 8) + "⏎ write " + "\x1b[0m");
  // Clipped: the chip colours keep the first 17 cells only.
  const std::string clipped = ViewBand("", "", "⏎ write", false, {"💬 1"}).Render(25);
  EXPECT_EQ(clipped,
            std::string(kVioletChip) + "◉ view mode" + Spaces(6) + std::string(kVioletBand) + "nobody …" + "\x1b[0m");
  // Under 21: grey on the default background.
  EXPECT_EQ(ViewBand("", "", "⏎ write", false, {}).Render(10), std::string(kGrey) + "◉ view · …\x1b[0m");
  for (int w : {0, -3}) EXPECT_EQ(ViewBand("", "", "k", false, {}).Render(w), "") << w;
  // The middle carries the whole label, the one text the short one.
  const std::string mid = Plain(ViewBand("laptop (tui)", "", "⏎ take", false, {}).Render(60));
  EXPECT_NE(mid.find("laptop (tui)"), std::string::npos) << mid;
  // A double-width character across the chip's edge: the row keeps its width.
  Band straddle;
  straddle.Chip = "abcdefghijklmnop中";
  straddle.Mid = {{"m", "a middle far too long to fit"}};
  const std::string cut = straddle.Render(21);
  EXPECT_EQ(Plain(cut), "abcdefghijklmnop  a… ");
  EXPECT_EQ(text_width::String(Plain(cut)), 21);
  // A kind outside the table renders without colours.
  Band odd = LostBand("x", "");
  odd.kind = 9;
  EXPECT_EQ(odd.Render(30), "⇄ view mode" + Spaces(6) + "x took write" + Spaces(1) + "\x1b[0m");
}

}  // namespace
}  // namespace mode_band_test
}  // namespace vantel::mode_band
