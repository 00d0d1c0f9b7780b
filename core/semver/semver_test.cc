#include "core/semver/semver.h"

#include <gtest/gtest.h>

#include <string>

namespace vantel::semver {
namespace semver_test {
namespace {

TEST(ParseSemver, Table) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {" v0.4.26.2026.12.10.995c611e\n", "0.4.26"},
      {"1.2.3-rc1", "1.2.3"},
      {"0.5.0-3-gabc", "0.5.0"},
      {"v1.02.3", "1.02.3"},  // as written
      {"+1.0.0", "+1.0.0"},
      {"dev", ""},
      {"1.2", ""},
      {"", ""},
      {"vv1.2.3", ""},  // one v only
      {"1.2.x", ""},
      {"1..3", ""},
      {"1.2.-3", ""},  // the dash cuts the last part away
      {"9223372036854775807.0.0", "9223372036854775807.0.0"},
      {"9223372036854775808.0.0", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseSemver(c.text), c.want) << c.text;
}

TEST(PlainSemver, Table) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"v1.2.3", "1.2.3"},      {"0.4.26.2026.12.10.995c611e", "0.4.26"}, {"v1.2.3.rc-1", "1.2.3"},
      {"+1.0.0", "+1.0.0"},     {"1.2.3-rc1", ""},                        {" 1.2.3", ""},
      {"1.2.3\n", ""},          {"vv1.2.3", ""},                          {"1.2", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PlainSemver(c.text), c.want) << c.text;
}

TEST(Valid, Table) {
  struct Case {
    std::string v;
    bool ok;
  } cases[] = {
      {"0.0.0", true},    {"1.10.3", true},  {"1.02.3", false}, {"v1.2.3", false}, {"1.2.3-rc1", false},
      {"1.2", false},     {"1.2.3.4", false}, {"1..3", false},  {"", false},       {"1.2.+3", false},
      {"01.0.0", false},  {"10.0.0", true},
  };
  for (const Case& c : cases) EXPECT_EQ(Valid(c.v), c.ok) << c.v;
}

TEST(Compare, NumbersNotText) {
  EXPECT_EQ(Compare("1.10.0", "1.9.9"), 1);
  EXPECT_EQ(Compare("0.4.7", "0.5.0"), -1);
  EXPECT_EQ(Compare("2.0.0", "2.0.0"), 0);
  EXPECT_EQ(Compare("x.1.0", "0.1.0"), 0);  // not digits: 0
  EXPECT_EQ(Compare("99999999999999999999.0.0", "18446744073709551615.0.0"), 0);  // saturated
}

TEST(Newer, Table) {
  EXPECT_TRUE(Newer("1.10.0", "1.9.9"));
  EXPECT_FALSE(Newer("1.9.9", "1.10.0"));
  EXPECT_FALSE(Newer("1.2.3", "1.2.3"));
  EXPECT_FALSE(Newer("v1.10.0", "1.9.9"));
  EXPECT_FALSE(Newer("1.10.0", "v1.9.9"));
  EXPECT_FALSE(Newer("1.10.0", "1.9"));
}

}  // namespace
}  // namespace semver_test
}  // namespace vantel::semver
