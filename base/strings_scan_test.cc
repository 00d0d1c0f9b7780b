#include "base/strings_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace vantel::base::strings {
namespace strings_scan_test {
namespace {

constexpr std::size_t npos = std::string_view::npos;

TEST(IndexPair, Table) {
  struct Case {
    std::string s;
    std::size_t from;
    char lead;
    std::string next;
    std::size_t want;
  } cases[] = {
      {"", 0, '\x1b', "]", npos},
      {"\x1b", 0, '\x1b', "]", 0},  // a lead at the end may yet pair
      {"abc\x1b[31mdef", 0, '\x1b', "]", npos},
      {"abc\x1b[31m\x1b]0;t\x07", 0, '\x1b', "]", 8},
      {"\x1b]0;t\x07", 1, '\x1b', "]", npos},  // from is past the pair
      {std::string(20, 'x') + "\x1b\x1b", 0, '\x1b', "]\x1b", 20},
      {std::string(20, 'x') + "\x1b[" + std::string(20, 'y') + "\x1b", 0, '\x1b', "]", 42},
      {"\x1b[m\x1b[m\x1b[m\x1b[m\x1b" "c", 0, '\x1b', "]c", 12},
      {"xxxxxxx\x1b]", 0, '\x1b', "]", 7},  // across a word's edge
      {"xxxxxxxx\x1b]", 0, '\x1b', "]", 8},
      {"[[a^[[", 0, '[', "[", 0},
      {"a^[b", 0, '[', "[", npos},
      {"abcdefgh", 0, 'h', "", 7},  // no followers: only a lead at the end
      {"abcdefgh", 0, 'a', "", npos},
      {"abcdefgh", 9, 'a', "b", npos},
      {"\xff\xfe\x80\x1b\xff", 0, '\x1b', "\xff", 3},  // high bytes are bytes like any other
      {"abcdefghij", 0, 'i', "abcdj", 8},              // five followers: the plain loop
  };
  for (const Case& c : cases) EXPECT_EQ(IndexPair(c.s, c.from, c.lead, c.next), c.want) << c.s;
}

// The sixteen- and eight-byte paths agree with a byte-by-byte search on
// dense mixtures of the bytes that matter, at every start.
TEST(IndexPair, AgreesWithThePlainSearch) {
  std::mt19937 rng(7);
  const std::string alphabet = "\x1b]c[m\x80 ";
  for (int round = 0; round < 2000; ++round) {
    std::string s(rng() % 80, ' ');
    for (char& ch : s) ch = alphabet[rng() % alphabet.size()];
    const std::string next = round % 2 ? "]\x1b" : "]c\x1b";
    for (std::size_t from = 0; from <= s.size(); ++from) {
      std::size_t want = npos;
      for (std::size_t i = from; i < s.size(); ++i) {
        if (s[i] == '\x1b' && (i + 1 == s.size() || next.find(s[i + 1]) != npos)) {
          want = i;
          break;
        }
      }
      ASSERT_EQ(IndexPair(s, from, '\x1b', next), want) << round << " " << from;
    }
  }
}

}  // namespace
}  // namespace strings_scan_test
}  // namespace vantel::base::strings
