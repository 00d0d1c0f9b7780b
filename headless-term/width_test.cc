#include "headless-term/width.h"

#include <gtest/gtest.h>

namespace vantel::term {
namespace width_test {
namespace {

TEST(WidthTest, TablesHaveTheUnicode16RangeCounts) {
  EXPECT_EQ(ZeroWidthRangeCount(), 336);
  EXPECT_EQ(WideRangeCount(), 122);
}

TEST(WidthTest, RuneWidth) {
  struct Case {
    char32_t r;
    int want;
  } cases[] = {
      {U'a', 1},       {U' ', 1},       {U'~', 1},       {0x00, 0},       {0x1B, 0},
      {0x7F, 0},       {0x85, 0},       {0x0301, 0},     {0x200B, 0},     {0x200D, 0},
      {0xFE0F, 0},     {0x0903, 0} /* Mc */,             {0x20DD, 0} /* Me */,
      {U'é', 1},       {0x00AD, 0} /* soft hyphen, Cf */, {U'中', 2},      {0x3000, 2},
      {0xFF21, 2} /* full-width A */,                     {0x1F600, 2},    {0x1F1E6, 2},
      {0x1F1FF, 2},    {0xAC00, 2},     {0x2500, 1},     {0x10FFFF, 1},   {0x3FFFD, 2},
      {0x1FAE9, 2} /* new in Unicode 16 */,
  };
  for (const Case& tc : cases) EXPECT_EQ(RuneWidth(tc.r), tc.want) << std::hex << static_cast<unsigned>(tc.r);
}

// The two-level table is built from the range tables; any code point where
// the two disagree (a block boundary, the last plane, beyond the code space)
// is a wrong width on screen.
TEST(WidthTest, TableAgreesWithRangesOnEveryCodePoint) {
  int wrong = 0;
  for (char32_t r = 0; r <= 0x110010; ++r) {
    if (RuneWidth(r) != RuneWidthByRanges(r) && ++wrong <= 5) {
      ADD_FAILURE() << std::hex << static_cast<unsigned>(r) << ": table " << RuneWidth(r) << ", ranges "
                    << RuneWidthByRanges(r);
    }
  }
  EXPECT_EQ(wrong, 0);
  for (char32_t r : {char32_t{0x7FFFFFFF}, char32_t{0xFFFFFFFF}}) EXPECT_EQ(RuneWidth(r), RuneWidthByRanges(r));
  // Compact: the distinct blocks stay few.
  EXPECT_LT(WidthTableBlockCount(), 200);
}

}  // namespace
}  // namespace width_test
}  // namespace vantel::term
