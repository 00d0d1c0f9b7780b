#include "cli/internal/screen_text/gap_divider/gap_divider.h"

#include <gtest/gtest.h>

#include "base/testing.h"
#include "cli/internal/screen_text/reconnect_box/reconnect_box.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::gap_divider {
namespace gap_divider_test {
namespace {

const std::string kF = "\x1b[38;2;116;120;128m";
const std::string kR = "\x1b[0m";

std::string Visible(std::string_view s) { return reconnect_box::StripSGR(s); }

TEST(ThousandsTest, Cases) {
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {-1234, "-1,234"},
      {-999, "-999"}, {100000, "100,000"}, {INT64_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(Thousands(n), want) << n;
}

TEST(DurationTest, Cases) {
  using base::kHour;
  using base::kMinute;
  using base::kSecond;
  const std::pair<base::Duration, std::string> cases[] = {
      {59 * kSecond, "<1 min"},
      {60 * kSecond, "1 min"},
      {90 * kMinute, "1 h 30 min"},
      {25 * kHour, "1 d 1 h"},
      {24 * kHour + 30 * kMinute, "1 d"},
      {3 * 24 * kHour + 5 * kHour + 7 * kMinute, "3 d 5 h"},
      {2 * kHour, "2 h"},
      {-5 * kMinute, "<1 min"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(Duration(d), want) << d.count();
}

const base::Time kNow = base::Time::Date(2026, 12, 15, 14, 30);

TEST(RenderTest, BoxBytes) {
  const base::Time start = base::Time::Date(2026, 12, 15, 12, 0);
  const std::vector<std::string> got = Render(60, 1234, true, start, kNow);
  const std::string text = "12:00  ·  1,234 lines skipped (2 h 30 min)  ·  /history to see";
  // Too long for 56 columns: the stamp and the long skip part.
  const std::string fitted = "12:00  ·  1,234 lines skipped (2 h 30 min)";
  ASSERT_EQ(got.size(), 3u);
  std::string rule;
  for (int i = 0; i < 58; ++i) rule += "─";
  const int tw = text_width::String(fitted);
  const int left = (60 - tw - 2) / 2;
  const int right = 60 - tw - 2 - left;
  EXPECT_EQ(got[0], kF + "╭" + rule + "╮" + kR);
  EXPECT_EQ(got[1], kF + "│" + kR + std::string(left, ' ') + fitted + std::string(right, ' ') + kF + "│" + kR);
  EXPECT_EQ(got[2], kF + "╰" + rule + "╯" + kR);
  EXPECT_EQ(FitText(80, 1234, true, start, kNow), text);
}

TEST(RenderTest, EveryLineIsTheWidth) {
  for (int w = 7; w <= 100; ++w) {
    for (const std::string& line : Render(w, 20000, true, base::Time::Date(2026, 12, 14, 23, 0), kNow)) {
      EXPECT_EQ(text_width::String(Visible(line)), w) << w << " " << line;
    }
  }
}

TEST(RenderTest, NarrowWidths) {
  EXPECT_TRUE(Render(6, 10, true, {}, kNow).empty());
  const std::vector<std::string> seven = Render(7, 10, true, {}, kNow);
  ASSERT_EQ(seven.size(), 3u);
  EXPECT_EQ(Visible(seven[1]), "│ 10… │");
}

TEST(FitTextTest, Cases) {
  const base::Time today = base::Time::Date(2026, 12, 15, 9, 7);
  const base::Time yesterday = base::Time::Date(2026, 12, 14, 23, 59);
  struct Case {
    int width;
    std::int64_t n;
    bool known;
    base::Time start;
    std::string want;
  };
  const Case cases[] = {
      {200, 1, true, {}, "1 line skipped  ·  /history to see"},
      {200, 2, true, {}, "2 lines skipped  ·  /history to see"},
      {200, 0, false, {}, "earlier output skipped  ·  /history to see"},
      {30, 1, true, {}, "1 line skipped"},
      {200, 0, false, today, "09:07  ·  earlier output skipped  ·  /history to see"},
      {200, 5, true, yesterday, "2026-12-14 23:59  ·  5 lines skipped (14 h 31 min)  ·  /history to see"},
      {40, 5, true, yesterday, "2026-12-14 23:59  ·  5 lines skipped"},
      {20, 5, true, yesterday, "5 lines skipped"},
      {5, 5, true, yesterday, "5 lines skipped"},
  };
  for (const Case& c : cases) EXPECT_EQ(FitText(c.width, c.n, c.known, c.start, kNow), c.want) << c.width;
}

// The zone a stamp is read in for the scope.
// The stamp is the local calendar's: a start from the day before in UTC is
// today nine hours east of it.
TEST(FitTextTest, StampsReadTheLocalZone) {
  const base::Time now = base::Time::FromUnix(base::Time::Date(2026, 12, 15, 0, 30).Unix());
  const base::Time yesterday = base::Time::FromUnix(base::Time::Date(2026, 12, 14, 23, 59).Unix());
  const base::Time today = base::Time::FromUnix(base::Time::Date(2026, 12, 15, 0, 5).Unix());
  {
    testing::ScopedEnv utc("TZ", "UTC");
    EXPECT_EQ(FitText(200, 3, true, yesterday, now), "2026-12-14 23:59  ·  3 lines skipped (31 min)  ·  /history to see");
    EXPECT_EQ(FitText(200, 3, true, today, now), "00:05  ·  3 lines skipped (25 min)  ·  /history to see");
  }
  testing::ScopedEnv east("TZ", "JST-9");
  EXPECT_EQ(FitText(200, 3, true, yesterday, now), "08:59  ·  3 lines skipped (31 min)  ·  /history to see");
}

}  // namespace
}  // namespace gap_divider_test
}  // namespace vantel::gap_divider
