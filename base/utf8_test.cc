#include "base/utf8.h"

#include <gtest/gtest.h>


namespace vantel::base {
namespace utf8_test {
namespace {

TEST(Utf8, DecodeTable) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t size;
  } cases[] = {
      {"a", U'a', 1},
      {"\xc3\xa9", U'é', 2},
      {"\xe4\xb8\x96", U'世', 3},
      {"\xf0\x9f\x98\x80", U'😀', 4},
      {"\xc0\x80", 0xFFFD, 1},          // overlong
      {"\xed\xa0\x80", 0xFFFD, 1},      // surrogate
      {"\xf4\x90\x80\x80", 0xFFFD, 1},  // above U+10FFFF
      {"\xe4\xb8", 0xFFFD, 1},          // truncated
      {"\x80", 0xFFFD, 1},              // lone continuation
      {"\xef\xbf\xbd", 0xFFFD, 3},      // a real U+FFFD
  };
  for (const auto& c : cases) {
    auto d = utf8::DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << c.in;
    EXPECT_EQ(d.size, c.size) << c.in;
  }
}

TEST(Utf8, SanitizeRunsReplacesEachRunOfInvalidBytesOnce) {
  const std::string fffd = "\xef\xbf\xbd";
  EXPECT_EQ(utf8::SanitizeRuns("a\xff\xfe" "b\xc3"), "a" + fffd + "b" + fffd);
  // A character cut after its first two bytes is one run; a valid one ends it.
  EXPECT_EQ(utf8::SanitizeRuns("\xe2\x82" "\xc3\xa9" "\x80"), fffd + "\xc3\xa9" + fffd);
  EXPECT_EQ(utf8::SanitizeRuns("ok"), "ok");
}

TEST(Utf8, SanitizeReplacesEachInvalidByte) {
  EXPECT_EQ(utf8::Sanitize("a\xff\xfe" "b"), "a\xef\xbf\xbd\xef\xbf\xbd" "b");
  EXPECT_EQ(utf8::RuneCount("a\xff\xe4\xb8\x96"), 3u);
  EXPECT_FALSE(utf8::ValidString("\xe4\xb8"));
  EXPECT_EQ(utf8::EncodeRune(0xD800), "\xef\xbf\xbd");
  auto last = utf8::DecodeLastRune("x\xe4\xb8\x96");
  EXPECT_EQ(last.rune, U'世');
  EXPECT_EQ(last.size, 3u);
}

// The word-at-a-time run must stop on the first high byte wherever it sits
// in a word, and count runes as the byte-by-byte walk does.
TEST(Utf8, AsciiPrefixAndRuneCountAcrossWordEdges) {
  const std::string world = "\xe4\xb8\x96";
  struct Case {
    std::string in;
    size_t prefix, runes;
  } cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"abcdefgh", 8, 8},
      {"abcdefghijklmnopq", 17, 17},
      {world + "abcdefgh", 0, 9},
      {"abcdefg" + world, 7, 8},
      {"abcdefgh" + world + "ijklmnop" + world, 8, 18},
      {"abcdefghijk\xff", 11, 12},
      {"abcdefghijklmno\x80", 15, 16},
      {std::string(40, 'x') + world + std::string(9, 'y'), 40, 50},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::AsciiPrefix(c.in), c.prefix) << c.in;
    EXPECT_EQ(utf8::RuneCount(c.in), c.runes) << c.in;
  }
}

}  // namespace
}  // namespace utf8_test
}  // namespace vantel::base
