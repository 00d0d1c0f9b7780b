/*
 * Runs CheckMin over pairs of running and needed versions and compares whole messages, then checks
 * that the two sentinels can be told apart by identity.
 */
#include "core/extension/version.h"

#include <gtest/gtest.h>

#include <string>

namespace vantel::extension {
namespace version_test {
namespace {

TEST(CheckMin, Table) {
  // 0.10.0 passes against 0.9.9 because parts compare as numbers, 10 above 9, not as text. In the
  // last row both sides are unusable, and the need is blamed.
  struct Case {
    std::string running;
    std::string need;
    std::string want;  // "" when it passes
  } cases[] = {
      {"0.4.7", "0.5.0", "extension: too old: needs vantel 0.5.0 or newer, this is vantel 0.4.7"},
      {"0.5.0-3-gabc", "0.5.0", ""},
      {"v0.10.0.2026.01.02", "0.9.9", ""},
      {"0.5.0", "0.5.0", ""},
      {"dev", "0.5.0", R"(extension: version unknown: vantel reports "dev", which only a dev build accepts)"},
      {"0.5", "0.5.0", R"(extension: version unknown: vantel reports "0.5", which is not a version)"},
      {"dev", "0.5", R"(extension: version unknown: the extension needs vantel "0.5", which is not MAJOR.MINOR.PATCH)"},
  };
  for (const Case& c : cases) {
    const base::Error err = CheckMin("vantel", c.running, c.need);
    EXPECT_EQ(err.Text(), c.want) << c.running << " for " << c.need;
  }
  EXPECT_TRUE(base::Is(CheckMin("razodiz", "0.1.0", "0.2.0"), kErrTooOld));
  EXPECT_TRUE(base::Is(CheckMin("razodiz", "dev", "0.2.0"), kErrVersionUnknown));
}

}  // namespace
}  // namespace version_test
}  // namespace vantel::extension
