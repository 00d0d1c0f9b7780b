#include "base/unicode.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantel::base::unicode {
namespace unicode_test {
namespace {

// One letter per class a rune belongs to, in this order:
// p print, g graphic, s space, l letter, d digit, n number, u punct,
// c control, m mark, y symbol, U upper, L lower, T title, f format.
std::string Classes(char32_t r) {
  std::string out;
  if (IsPrint(r)) out += 'p';
  if (IsGraphic(r)) out += 'g';
  if (IsSpace(r)) out += 's';
  if (IsLetter(r)) out += 'l';
  if (IsDigit(r)) out += 'd';
  if (IsNumber(r)) out += 'n';
  if (IsPunct(r)) out += 'u';
  if (IsControl(r)) out += 'c';
  if (IsMark(r)) out += 'm';
  if (IsSymbol(r)) out += 'y';
  if (IsUpper(r)) out += 'U';
  if (IsLower(r)) out += 'L';
  if (IsTitle(r)) out += 'T';
  if (IsFormat(r)) out += 'f';
  return out;
}

TEST(Unicode, Classes) {
  const std::vector<std::pair<char32_t, std::string>> rows = {
      {'a', "pglL"},
      {'Z', "pglU"},
      {'7', "pgdn"},
      {'!', "pgu"},
      {'$', "pgy"},
      {'+', "pgy"},
      {' ', "pgs"},
      {'\t', "sc"},
      {'\n', "sc"},
      {0x00, "c"},
      {0x7F, "c"},
      {0x85, "sc"},
      {0xA0, "gs"},
      {0xAD, "f"},
      {0xE9, "pglL"},            // é
      {0xDF, "pglL"},            // ß
      {0x1C5, "pglT"},           // ǅ
      {0x301, "pgm"},            // combining acute
      {0x663, "pgdn"},           // Arabic-Indic three
      {0xBD, "pgn"},             // ½
      {0x216B, "pgn"},           // Roman numeral twelve (a letter number, Nl)
      {0xAB, "pgu"},             // «
      {0xA9, "pgy"},             // ©
      {0x1680, "gs"},
      {0x2000, "gs"},
      {0x200A, "gs"},
      {0x200B, "f"},             // zero width space: not white space
      {0x2028, "s"},
      {0x2029, "s"},
      {0x202F, "gs"},
      {0x205F, "gs"},
      {0x3000, "gs"},
      {0x180E, "f"},
      {0xFEFF, "f"},
      {0x4E16, "pgl"},           // 世
      {0xFFFD, "pgy"},
      {0x1F600, "pgy"},          // 😀
      {0xE000, ""},              // private use
      {0xD800, ""},              // surrogate
      {0x0E00, ""},              // unassigned
      {0x10FFFF, ""},
      {0x110000, ""},
      {0xFFFFFFFF, ""},
  };
  for (const auto& [r, want] : rows) EXPECT_EQ(Classes(r), want) << std::hex << static_cast<unsigned>(r);
}

TEST(Unicode, CaseMappings) {
  struct R {
    char32_t r, lower, upper, title;
  };
  const std::vector<R> rows = {
      {'a', 'a', 'A', 'A'},
      {'Q', 'q', 'Q', 'Q'},
      {'1', '1', '1', '1'},
      {0x3A3, 0x3C3, 0x3A3, 0x3A3},    // Σ
      {0x3C2, 0x3C2, 0x3A3, 0x3A3},    // ς
      {0xDF, 0xDF, 0xDF, 0xDF},        // ß has no one-rune upper case
      {0xFF, 0xFF, 0x178, 0x178},      // ÿ
      {0x1C6, 0x1C6, 0x1C4, 0x1C5},    // ǆ
      {0x130, 'i', 0x130, 0x130},      // İ
      {0x212A, 'k', 0x212A, 0x212A},   // Kelvin sign
      {0x10400, 0x10428, 0x10400, 0x10400},
      {0x110000, 0x110000, 0x110000, 0x110000},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(ToLower(r.r), r.lower) << std::hex << static_cast<unsigned>(r.r);
    EXPECT_EQ(ToUpper(r.r), r.upper) << std::hex << static_cast<unsigned>(r.r);
    EXPECT_EQ(ToTitle(r.r), r.title) << std::hex << static_cast<unsigned>(r.r);
  }
}

TEST(Unicode, SimpleFoldOrbits) {
  const std::vector<std::vector<char32_t>> orbits = {
      {'A', 'a'},
      {'K', 'k', 0x212A},
      {'S', 's', 0x17F},
      {0xC5, 0xE5, 0x212B},
      {0x3A3, 0x3C2, 0x3C3},
      {0x1C4, 0x1C5, 0x1C6},
      {0xDF, 0x1E9E},
      {0x10400, 0x10428},
  };
  for (const auto& o : orbits) {
    for (std::size_t i = 0; i < o.size(); ++i) {
      EXPECT_EQ(SimpleFold(o[i]), o[(i + 1) % o.size()]) << std::hex << static_cast<unsigned>(o[i]);
    }
  }
  for (char32_t r : {char32_t{'1'}, char32_t{0x130}, char32_t{0x131}, char32_t{0x4E16}, char32_t{0x110000}}) {
    EXPECT_EQ(SimpleFold(r), r);
  }
}

// Every orbit closes and stays within one fold class.
TEST(Unicode, SimpleFoldIsConsistent) {
  for (char32_t r = 0; r < 0x20000; ++r) {
    char32_t x = r;
    int steps = 0;
    do {
      const char32_t next = SimpleFold(x);
      ASSERT_EQ(FoldKey(next), FoldKey(r)) << std::hex << static_cast<unsigned>(r);
      x = next;
      ASSERT_LT(++steps, 5) << std::hex << static_cast<unsigned>(r);
    } while (x != r);
  }
}

}  // namespace
}  // namespace unicode_test
}  // namespace vantel::base::unicode
