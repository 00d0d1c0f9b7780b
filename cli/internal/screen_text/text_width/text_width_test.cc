#include "cli/internal/screen_text/text_width/text_width.h"

#include <gtest/gtest.h>

namespace vantel::text_width {
namespace text_width_test {
namespace {

TEST(TextWidth, Rune) {
  struct Case {
    char32_t r;
    int want;
  };
  const Case cases[] = {
      {U'A', 1},     {U'\t', 1},    {0x1B, 1},     {0x0301, 0},   {0x0300, 0},   {0x036F, 0},
      {0x0370, 1},   {0x200B, 0},   {0x200C, 1},   {0x200D, 0},   {0xFE0E, 1},   {0xFE0F, 0},
      {0x10FF, 1},   {0x1100, 2},   {0x115F, 2},   {0x1160, 1},   {0x23F3, 2},   {0x23F4, 1},
      {0x2705, 2},   {0x270B, 2},   {0x274C, 2},   {0x2753, 2},   {0x2757, 2},   {0x2758, 1},
      {0x3000, 2},   {0x303E, 2},   {0x303F, 1},   {0x3040, 1},   {0x3041, 2},   {0xAC00, 2},
      {0xD7A3, 2},   {0xD7A4, 1},   {0xFF60, 2},   {0xFF61, 1},   {0xFFE6, 2},   {0xFFE7, 1},
      {0x1F300, 2},  {0x1F600, 2},  {0x1F64F, 2},  {0x1F650, 1},  {0x1F700, 1},  {0x1F7DF, 1},
      {0x1F7E0, 2},  {0x1F7EB, 2},  {0x1F7EC, 1},  {0x1F9FF, 2},  {0x1FA00, 1},  {0x20000, 2},
      {0x3FFFD, 2},  {0x3FFFE, 1},  {0xFFFD, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Rune(c.r), c.want) << std::hex << "U+" << static_cast<unsigned>(c.r);
}

TEST(TextWidth, String) {
  EXPECT_EQ(String(""), 0);
  EXPECT_EQ(String("abc"), 3);
  EXPECT_EQ(String("e\u0301"), 1);               // a combining accent adds nothing
  EXPECT_EQ(String("\u65e5\u672c"), 4);          // two wide characters
  EXPECT_EQ(String("\U0001F7E2 live"), 7);       // emoji dot, blank, four letters
  EXPECT_EQ(String("a\xff\xfe" "b"), 4);         // each invalid byte counts as U+FFFD
  EXPECT_EQ(String("\xe6\x97"), 2);              // a cut sequence: one per byte
  EXPECT_EQ(String("\t\x1b[0m\x7f\u65e5x"), 9);  // ASCII, controls included, is one column a byte
  // Runs of ASCII longer than a word, with wide characters and a combining
  // accent inside and at the edges of a word.
  EXPECT_EQ(String("abcdefgh\u65e5ijklmnopq\u672c"), 21);
  EXPECT_EQ(String("abcdefgh\u65e5\u0301ijklmno\xff"), 18);
}

}  // namespace
}  // namespace text_width_test
}  // namespace vantel::text_width
