/*
 * Checks the take-over band's durations, texts and row bytes against fixed times, so no result
 * depends on the real clock. The text tests render whole bands and search them for fragments that
 * must or must not appear. The width test strips escape sequences with Plain first, so that it can
 * count visible cells.
 */
#include "cli/app/view_core/take_band.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/internal/screen_text/mode_band/mode_band.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::app::view_core {
namespace take_band_test {
namespace {

// The visible cells of a rendered row: its text without escape sequences.
std::string Plain(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b') {
      // The scan starts after the '[', which lies in the range 0x40 to 0x7e itself and would pass
      // for the final byte. In "\x1b[2K" it skips the 2 and stops at K.
      std::size_t j = i + 2;
      while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
      // The loop's own ++i then steps past the final byte.
      i = j;
      continue;
    }
    out += s[i];
  }
  return out;
}

TEST(TakeBand, ShortAgo) {
  struct Case {
    base::Duration d;
    std::string want;
  };
  // The unit changes at exactly 60 s and 3600 s, and nothing is rounded up: 59.9 s stays "59 s",
  // and 3599 s is 59 whole minutes.
  const Case cases[] = {
      {base::Duration::zero(), "0 s"},
      {42 * base::kSecond, "42 s"},
      {59 * base::kSecond + 900 * base::kMillisecond, "59 s"},
      {60 * base::kSecond, "1m"},
      {7 * base::kMinute + 59 * base::kSecond, "7m"},
      {3599 * base::kSecond, "59m"},
      {3600 * base::kSecond, "1h"},
      {3 * base::kHour + 59 * base::kMinute, "3h"},
      {-5 * base::kSecond, "0 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(shortAgo(c.d), c.want) << base::FormatDuration(c.d);
}

TEST(TakeBand, SinceInput) {
  const base::Time now = base::Time::FromUnix(1'700'000'100);
  struct Case {
    std::string at;
    bool ok;
    std::string idle;
    std::string typed;
  };
  // Against a now of ...100, an input at ...058 is 42 s old, and one at ...040.1 is 59.9 s old and
  // truncates to 59. The input at ...200 lies 100 s ahead; it still has a value, held at 0.
  const Case cases[] = {
      {"", false, "", "a moment"},
      {"yesterday", false, "", "a moment"},
      {base::Time::FromUnix(1'700'000'058).FormatRFC3339Nano(), true, "42 s", "42 s"},
      {base::Time::FromUnix(1'700'000'040, 100'000'000).FormatRFC3339Nano(), true, "59 s", "59 s"},
      {base::Time::FromUnix(1'700'000'200).FormatRFC3339(), true, "0 s", "0 s"},  // a clock ahead of ours
  };
  for (const Case& c : cases) {
    protocol::ModeFrame f;
    f.mode = "write";
    f.writer_input_at = c.at;
    EXPECT_EQ(sinceInput(f, now).has_value(), c.ok) << c.at;
    EXPECT_EQ(idleFor(f, now), c.idle) << c.at;
    EXPECT_EQ(typedAgo(f, now), c.typed) << c.at;
  }
  // A missing frame reads the same as a frame whose time is empty.
  EXPECT_EQ(idleFor(std::nullopt, now), "");
  EXPECT_EQ(typedAgo(std::nullopt, now), "a moment");
}

TEST(TakeBand, RowSavesAndRestoresTheCursor) {
  mode_band::Band band = mode_band::AskBand("laptop", 12);
  // The row in the cursor move is the terminal's height, since rows count from 1.
  EXPECT_EQ(takeBandRow(band, 100, 30), "\x1b" "7\x1b[30;1H\x1b[2K" + band.Render(100) + "\x1b" "8");
  // One unreadable dimension replaces both, hence row 24 together with a width of 80.
  EXPECT_EQ(takeBandRow(band, 0, 0), "\x1b" "7\x1b[24;1H\x1b[2K" + band.Render(80) + "\x1b" "8");
}

TEST(TakeBand, Texts) {
  const base::Time now = base::Time::FromUnix(1'700'000'100);
  protocol::ModeFrame f;
  f.mode = "view";
  f.writer_input_at = base::Time::FromUnix(1'700'000'098).FormatRFC3339Nano();
  struct Case {
    std::string name;
    mode_band::Band band;
    std::vector<std::string> want;
    std::vector<std::string> not_want;
  };
  // The unwanted fragments guard the optional parts: no "new" without held output, no "idle" when
  // nobody writes, and no "(tui)" in the asking band, which shortens the label. Cutting " (odd)"
  // at its bracket would leave no name at all.
  const Case cases[] = {
      {"deciding", takeBandFor("laptop (tui)", false, f, 0, now),
       {"⇄ take over", "laptop (tui)", "idle 2 s", "⏎ take · esc watch · d detach · q quit"}, {"new"}},
      {"deciding with held output", takeBandFor("laptop (tui)", false, f, 3, now), {"3 new"}, {}},
      {"nobody writes", takeBandFor("", true, std::nullopt, 0, now), {"nobody writes"}, {"idle"}},
      {"asking", askingBandFor("laptop (tui)", f, 0, now), {"laptop typed 2 s ago", "asking it"}, {"(tui)"}},
      {"asking, time unknown", askingBandFor("laptop", std::nullopt, 0, now), {"laptop typed a moment ago"}, {}},
      {"label starting with a bracket stays whole", askingBandFor(" (odd)", std::nullopt, 0, now),
       {" (odd) typed"}, {}},
  };
  for (const Case& c : cases) {
    // Wide enough for every fragment sought, so a missing one is not the result of a narrow row.
    const std::string row = c.band.Render(160);
    for (const std::string& w : c.want) EXPECT_NE(row.find(w), std::string::npos) << c.name << ": " << w;
    for (const std::string& w : c.not_want) EXPECT_EQ(row.find(w), std::string::npos) << c.name << ": " << w;
  }
}

TEST(TakeBand, ALongWriterNameDropsTheKeysRatherThanOverflow) {
  const base::Time now = base::Time::FromUnix(1'700'000'100);
  protocol::ModeFrame f;
  f.mode = "view";
  f.writer_input_at = base::Time::FromUnix(1'700'000'098).FormatRFC3339Nano();
  const std::string keys = "⏎ take · esc watch · d detach · q quit";
  const std::string long_name = "the-build-server-in-the-basement-rack-7 (tui)";
  struct Case {
    std::string name;
    std::string label;
    int cols;
    bool keys_shown;
  };
  // The long label has 45 characters and the keys text 38, together 83, so both cannot fit in 80
  // columns but do in 200.
  const Case cases[] = {
      {"short name, 80 columns", "laptop (tui)", 80, true},
      {"long name, 80 columns", long_name, 80, false},
      {"long name, 200 columns", long_name, 200, true},
  };
  for (const Case& c : cases) {
    const std::string row = Plain(takeBandFor(c.label, false, f, 0, now).Render(c.cols));
    // The band must fill the row exactly, neither short of the width nor past it.
    EXPECT_EQ(text_width::String(row), c.cols) << c.name << ": " << row;
    EXPECT_EQ(row.find(keys) != std::string::npos, c.keys_shown) << c.name << ": " << row;
    // The name and the idle time stay even when the keys are dropped.
    EXPECT_NE(row.find(c.label), std::string::npos) << c.name << ": " << row;
    EXPECT_NE(row.find("idle 2 s"), std::string::npos) << c.name << ": " << row;
  }
}

}  // namespace
}  // namespace take_band_test
}  // namespace vantel::app::view_core
