/*
 * Checks the form of the stamped version, then runs tables of inputs through cutting, parsing and
 * comparing. Texts that are no version, such as "dev", appear throughout, because the comparisons
 * must answer false for them in either position.
 */
#include "cli/internal/config/build_version/build_version.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantel::build_version {
namespace build_version_test {
namespace {

TEST(BuildVersion, StampedForm) {
  std::string v(Version());
  // Pins the release number as well as the shape, so raising the version means changing this
  // pattern and the expectation below it.
  EXPECT_THAT(v, ::testing::MatchesRegex(R"(v0\.1\.0\.[0-9]{4}\.[0-9]{2}\.[0-9]{2}\.[0-9a-f]{8})"));
  EXPECT_EQ(Short(v), "v0.1.0");
}

TEST(BuildVersion, Short) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"v1.2.3.2025.01.31.1a2b3c4d", "v1.2.3"},
      {"v1.2.3", "v1.2.3"},
      {"v1.2.3.4", "v1.2.3"},
      {"dev", "dev"},
      {"0.4", "0.4"},
      {"", ""},
      {"1.2.3-rc1", "1.2.3-rc1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Short(c.in), c.out) << c.in;
}

TEST(BuildVersion, Parts) {
  Triple t = Parts("v0.4.26");
  EXPECT_TRUE(t.ok);
  EXPECT_EQ(t.major, 0);
  EXPECT_EQ(t.minor, 4);
  EXPECT_EQ(t.patch, 26);
  EXPECT_TRUE(Parts("1.2.3-rc1").ok);
  EXPECT_EQ(Parts("1.2.3-rc1").patch, 3);
  EXPECT_FALSE(Parts("dev").ok);
  EXPECT_FALSE(Parts("0.4").ok);
  // One v is dropped; the second is no digit, so the first number fails.
  EXPECT_FALSE(Parts("vv1.2.3").ok);
}

TEST(BuildVersion, Older) {
  struct Case {
    const char* a;
    const char* b;
    bool older;
  };
  // Date and revision have no say: v0.1.0 is older than v0.2.0 although its stamp carries the
  // later year.
  const Case cases[] = {
      {"0.4.9", "v0.4.10", true},
      {"v0.4.10", "0.4.9", false},
      {"v0.4.26", "0.4.26", false},
      {"dev", "v1.0.0", false},
      {"v1.0.0", "dev", false},
      {"1.2.3-rc1", "1.2.4", true},
      {"v0.1.0.2025.01.01.00000000", "v0.2.0.2024.01.01.ffffffff", true},
      {"v1.0.0", "v0.9.9", false},
      {"v0.9.9", "v1.0.0", true},
  };
  for (const Case& c : cases) EXPECT_EQ(Older(c.a, c.b), c.older) << c.a << " vs " << c.b;
}

TEST(BuildVersion, PtyBehind) {
  struct Case {
    const char* holder;
    const char* daemon;
    bool behind;
  };
  const Case cases[] = {
      {"v0.4.6", "v0.4.7.2026.01.01.abcdef12", true},
      {"v0.4.7", "v0.4.7", false},
      {"v0.5.0", "v0.4.7", false},
      {"", "v0.4.7", false},  // an unknown holder is never behind
      {"v0.4.6", "", false},
      {"dev", "v0.4.7", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PtyBehind(c.holder, c.daemon), c.behind) << c.holder << " / " << c.daemon;
}

}  // namespace
}  // namespace build_version_test
}  // namespace vantel::build_version
