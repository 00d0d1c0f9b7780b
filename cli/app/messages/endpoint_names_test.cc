/*
 * Checks the short forms with tables of input and expected text. Ages and countdowns are measured
 * against a fixed noon UTC, so the results do not depend on when the tests run.
 */
#include "cli/app/messages/endpoint_names.h"

#include <gtest/gtest.h>

namespace vantel::app::messages {
namespace endpoint_names_test {
namespace {

// Dereferences the parse result unchecked, so pass only valid RFC 3339 text.
base::Time At(const char* text) { return *base::ParseRFC3339(text); }

TEST(EndpointNames, ShortNames) {
  const struct {
    std::string address, want;
  } cases[] = {
      {"s:0123456789abcdef", "01234567"},
      {"box/s:abc", "abc"},
      {"h:2026-01-02-site/worker", "worker"},
      {"l:2026-01-02-site", "loop 2026-01-02-site"},
      {"d:laptop", "laptop"},
      {"d:~SHA256:abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG", "abcdefgh"},
      {"not an address\x1b[2J", "not an address?[2J"},
  };
  for (const auto& c : cases) EXPECT_EQ(EndpointName(c.address), c.want) << c.address;
}

TEST(EndpointNames, Ages) {
  const base::Time now = At("2026-05-01T12:00:00Z");
  // The rows sit around the unit limits. 11:58:59.5 is 60.5 s ago and gives "1m"; 12:00 at +02:00
  // is 10:00 UTC, so 11 days and 2 hours give "11d".
  const struct {
    std::string at, want;
  } cases[] = {
      {"2026-05-01T11:59:01Z", "now"},        // 59 s ago
      {"2026-05-01T12:05:00Z", "now"},        // in the future
      {"2026-05-01T11:58:59.5Z", "1m"},       // fractional seconds
      {"2026-05-01T10:59:00Z", "1h"},         // 61 minutes
      {"2026-04-30T12:00:00Z", "1d"},         // exactly a day
      {"2026-04-20T12:00:00+02:00", "11d"},
      {"yesterday", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AgeOf(c.at, now), c.want) << c.at;
}

TEST(EndpointNames, Countdowns) {
  const base::Time now = At("2026-05-01T12:00:00Z");
  // The 4.6 s row shows rounding up to 5, and the first row shows a past time held at zero.
  const struct {
    std::string expires, want;
  } cases[] = {
      {"2026-05-01T11:00:00Z", "0m 00s"},
      {"2026-05-01T12:09:04.6Z", "9m 05s"},
      {"2026-05-01T12:09:58Z", "9m 58s"},
      {"2026-05-01T13:00:00Z", "60m 00s"},
      {"soon", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpiresIn(c.expires, now), c.want) << c.expires;
  // Nine characters are cut to six; exactly six stay whole.
  EXPECT_EQ(ShortID("01HZX4ABC"), "01HZX4…");
  EXPECT_EQ(ShortID("abcdef"), "abcdef");
}

}  // namespace
}  // namespace endpoint_names_test
}  // namespace vantel::app::messages
