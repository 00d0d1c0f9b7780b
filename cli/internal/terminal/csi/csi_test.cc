/*
 * Checks the escape-sequence scanner, the byte classes and the string terminator search with small
 * tables of inputs and expected lengths. Cut-off inputs sit beside whole ones, since callers must
 * be able to tell the two apart.
 */
#include "cli/internal/terminal/csi/csi.h"

#include <gtest/gtest.h>

namespace vantel::csi {
namespace csi_test {
namespace {

// An incomplete sequence reports the whole input as its length and 0 as its final byte. ESC ( B
// stops after two bytes because only '[' starts a longer scan. "\x1b" "7" is split since a hex
// escape would otherwise swallow the 7.
TEST(ScanSequence, Cases) {
  struct Case {
    std::string_view in;
    std::size_t length;
    unsigned char final;
    bool complete;
  } cases[] = {
      {"\x1b[1;2H", 6, 'H', true},
      {"\x1b" "7", 2, '7', true},
      {"\x1b[1;", 4, 0, false},
      {"\x1b", 1, 0, false},
      {"\x1b[", 2, 0, false},
      {"\x1b(B", 2, '(', true},
      {"\x1b[?1049hxyz", 8, 'h', true},
      {"\x1b[1\n", 4, '\n', true},  // the first byte outside 0x20..0x3F ends it
      {"\x1b[ q", 4, 'q', true},
  };
  for (const Case& c : cases) {
    Sequence s = ScanSequence(c.in);
    EXPECT_EQ(s.length, c.length) << c.in;
    EXPECT_EQ(s.final, c.final) << c.in;
    EXPECT_EQ(s.complete, c.complete) << c.in;
  }
}

// Tests the first and last byte of the ranges and some neighbours just outside: 0x2F is
// intermediate, 0x30 a parameter.
TEST(ByteClasses, Bounds) {
  EXPECT_TRUE(IsParamByte(0x30));
  EXPECT_TRUE(IsParamByte(0x3F));
  EXPECT_FALSE(IsParamByte(0x2F));
  EXPECT_TRUE(IsIntermediateByte(0x20));
  EXPECT_TRUE(IsIntermediateByte(0x2F));
  EXPECT_FALSE(IsIntermediateByte(0x30));
  EXPECT_TRUE(IsParamOrIntermediate(0x20));
  EXPECT_TRUE(IsParamOrIntermediate(0x3F));
  EXPECT_FALSE(IsParamOrIntermediate(0x40));
  for (unsigned char c : std::string_view("PX]^_")) EXPECT_TRUE(IsStringIntroducer(c));
  EXPECT_FALSE(IsStringIntroducer('['));
}

// The length includes the terminator: "title" and BEL give 6, with ESC and a backslash 7. When
// nothing is found it is 0, not the body's size.
TEST(ScanStringTerminator, Cases) {
  struct Case {
    std::string_view body;
    std::size_t length;
    bool found;
  } cases[] = {
      {"title\x07rest", 6, true},
      {"title\x1b\\rest", 7, true},
      {"a\x1bxb\x07", 5, true},     // ESC x is no terminator
      {"a\x1b\\b\x07", 3, true},    // whichever comes first
      {"a\x07" "b\x1b\\", 2, true},
      {"title\x1b", 0, false},      // ESC last: the backslash may follow
      {"title", 0, false},
      {"", 0, false},
  };
  for (const Case& c : cases) {
    Terminator t = ScanStringTerminator(c.body);
    EXPECT_EQ(t.found, c.found) << c.body;
    EXPECT_EQ(t.length, c.length) << c.body;
  }
}

}  // namespace
}  // namespace csi_test
}  // namespace vantel::csi
