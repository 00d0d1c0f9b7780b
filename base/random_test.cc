#include "base/random.h"

#include <gtest/gtest.h>

#include <set>

namespace vantel::base {
namespace random_test {
namespace {

TEST(Random, BytesFillTheWholeBuffer) {
  // 4,096 random bytes that are all zero would mean nothing was written.
  std::string buf(4096, '\0');
  ASSERT_FALSE(RandomBytes(buf.data(), buf.size()));
  EXPECT_NE(buf.find_first_not_of('\0'), std::string::npos);
  EXPECT_FALSE(RandomBytes(nullptr, 0));
}

TEST(Random, DigitsAreDecimalAndVary) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string d = RandomDigits();
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.find_first_not_of("0123456789"), std::string::npos) << d;
    seen.insert(d);
  }
  EXPECT_GT(seen.size(), 60u);
}

}  // namespace
}  // namespace random_test
}  // namespace vantel::base
