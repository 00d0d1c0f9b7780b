#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "base/timefmt.h"

namespace vantel::base {
namespace json_time_test {
namespace {

struct Stamped {
  Time at;
  Time until;
};
VANTEL_JSON(Stamped, (at, "at"), (until, "until", json::omitempty))

TEST(JsonTime, WritesTheTrimmedFractionAndDropsTheZeroTimeUnderOmitempty) {
  struct Case {
    Stamped in;
    std::string text;
  } cases[] = {
      {{}, R"({"at":"0001-01-01T00:00:00Z"})"},
      {{.at = Time::Date(2026, 12, 15, 22, 0, 0, 500'000'000), .until = Time::Date(2026, 12, 15, 23, 0, 0, 0, 3600)},
       R"({"at":"2026-12-15T22:00:00.5Z","until":"2026-12-15T23:00:00+01:00"})"},
      {{.at = Time::Date(2026, 1, 2, 3, 4, 5, 123'456'789)}, R"({"at":"2026-01-02T03:04:05.123456789Z"})"},
  };
  for (const Case& c : cases) {
    Result<std::string> text = json::Marshal(c.in);
    ASSERT_TRUE(text.ok()) << text.error().Text();
    EXPECT_EQ(*text, c.text);
    Stamped back;
    ASSERT_FALSE(json::Unmarshal(*text, back)) << *text;
    EXPECT_TRUE(back.at.Equal(c.in.at)) << *text;
    EXPECT_TRUE(back.until.Equal(c.in.until)) << *text;
  }
}

TEST(JsonTime, RefusesWhatIsNoTimeAndLeavesItAsItWasForNull) {
  Stamped s{.at = Time::Date(2026, 1, 1)};
  ASSERT_FALSE(json::Unmarshal(R"({"at":null})", s));
  EXPECT_TRUE(s.at.Equal(Time::Date(2026, 1, 1)));

  Error bad = json::Unmarshal(R"({"at":"yesterday"})", s);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad.Text().rfind("parsing time \"yesterday\"", 0), 0u) << bad.Text();
  Error number = json::Unmarshal(R"({"at":12})", s);
  ASSERT_TRUE(number);
  EXPECT_NE(number.Text().find("Time"), std::string::npos) << number.Text();
}

}  // namespace
}  // namespace json_time_test
}  // namespace vantel::base
