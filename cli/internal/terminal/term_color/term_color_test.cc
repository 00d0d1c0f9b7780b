/*
 * Checks how terminal colour sequences (ESC ] number ; text, ended by BEL or ESC \) are read and
 * built, using fixed byte strings. Tables cover finding an answer in a stream, locating questions
 * by offset and turning a colour text into 8-bit components. A built answer is compared byte for
 * byte and another is parsed again, tying both directions together. The tests share no state.
 */
#include "cli/internal/terminal/term_color/term_color.h"

#include <gtest/gtest.h>

#include <string>

namespace vantel::term_color {
namespace term_color_test {
namespace {

// The first complete answer is taken and later ones stay in the input. A malformed number stops
// the search, so 1000 hides the valid answer behind it, whereas ScanQuery goes on past invalid
// sequences.
TEST(ParseReply, Table) {
  struct Case {
    std::string in;
    bool found;
    int num;
    // `rest` is the input with the answer cut out and both sides joined; with nothing found it is
    // the whole input.
    std::string color, rest;
  } cases[] = {
      {"\x1b]11;rgb:1e1e/1e1e/2e2e\x07rest", true, 11, "rgb:1e1e/1e1e/2e2e", "rest"},
      {"ab\x1b]10;#ffffff\x1b\\cd", true, 10, "#ffffff", "abcd"},
      {"\x1b]12;rgb:0/0/0\x07\x1b]10;rgb:1/1/1\x07", true, 12, "rgb:0/0/0", "\x1b]10;rgb:1/1/1\x07"},
      {"\x1b]11;?\x07", false, 0, "", "\x1b]11;?\x07"},  // an echo of the question
      // Skipped sequences (an echo, an empty body, another number) are passed over.
      {"\x1b]11;?\x07\x1b]10;\x07\x1b]2;title\x07\x1b]11;rgb:1/2/3\x07z", true, 11, "rgb:1/2/3",
       "\x1b]11;?\x07\x1b]10;\x07\x1b]2;title\x07z"},
      // An unfinished answer ends the search even with a complete one behind it.
      {"\x1b]10;rgb:0/0/0\x1b]11;rgb:1/1/1\x07", false, 0, "", "\x1b]10;rgb:0/0/0\x1b]11;rgb:1/1/1\x07"},
      {"\x1b]10;rgb:0/0/0", false, 0, "", "\x1b]10;rgb:0/0/0"},
      {"\x1b]1000;x\x07\x1b]11;y\x07", false, 0, "", "\x1b]1000;x\x07\x1b]11;y\x07"},  // four digits: invalid
      {"\x1b]011;x\x07", true, 11, "x", ""},  // three digits are fine
      {"\x1b];x\x07", false, 0, "", "\x1b];x\x07"},
      {"\x1b]", false, 0, "", "\x1b]"},
      {"plain\x1b", false, 0, "", "plain\x1b"},
      {"", false, 0, "", ""},
  };
  for (const Case& c : cases) {
    const ColorReply r = ParseReply(c.in);
    // PrintToString escapes control bytes, so a failure message does not itself send a sequence to
    // the terminal.
    EXPECT_EQ(r.found, c.found) << testing::PrintToString(c.in);
    EXPECT_EQ(r.num, c.num) << testing::PrintToString(c.in);
    EXPECT_EQ(r.color, c.color) << testing::PrintToString(c.in);
    EXPECT_EQ(r.rest, c.rest) << testing::PrintToString(c.in);
  }
}

TEST(ScanQuery, Table) {
  struct Case {
    std::string in;
    // Start is the offset of ESC, End the one past the terminator: the first row's 9-byte question
    // spans 0 to 9, the next, closed by the two-byte ESC \, 9 to 17. A literal is split after \x07
    // when a hex digit follows, as "\x07b" would be the single byte 0x7b.
    std::vector<Query> want;
  } cases[] = {
      {"\x1b]4;12;?\x07\x1b]10;?\x1b\\\x1b]4;x;?\x07\x1b]10;rgb:0/0/0\x07", {{4, 0, 9}, {10, 9, 17}}},
      {"a\x1b]11;?\x07" "b\x1b]12;?\x07", {{11, 1, 8}, {12, 9, 16}}},
      {"\x1b]4;;?\x07\x1b]4;1;2;?\x07\x1b]4;1?\x07", {}},
      {"\x1b]2;\x1b]10;?\x07", {{10, 4, 11}}},  // an invalid sequence is passed over byte by byte
      {"\x1b]10\x1b]11;?\x07", {{11, 4, 11}}},
      {"\x1b]2;t\x1b\\\x1b]12;?\x07", {{12, 7, 14}}},  // a valid one is skipped whole
      {"\x1b]10;?", {}},
      {"\x1b]10;??\x07", {}},
  };
  for (const Case& c : cases) {
    const std::vector<Query> got = ScanQuery(c.in);
    // A count mismatch ends the test here, since the loop below indexes both vectors.
    ASSERT_EQ(got.size(), c.want.size()) << testing::PrintToString(c.in);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Num, c.want[i].Num) << testing::PrintToString(c.in) << " #" << i;
      EXPECT_EQ(got[i].Start, c.want[i].Start) << testing::PrintToString(c.in) << " #" << i;
      EXPECT_EQ(got[i].End, c.want[i].End) << testing::PrintToString(c.in) << " #" << i;
    }
  }
}

TEST(Reply, Bytes) {
  EXPECT_EQ(Reply(11, "rgb:1e1e/1e1e/2e2e"), "\x1b]11;rgb:1e1e/1e1e/2e2e\x07");
  // For number 4 the index travels inside the text; Reply adds none.
  EXPECT_EQ(Reply(4, "12;rgb:0/0/0"), "\x1b]4;12;rgb:0/0/0\x07");
  // An answer is read back by the parser that reads the terminal's own.
  const ColorReply r = ParseReply(Reply(10, "#010203"));
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.num, 10);
  EXPECT_EQ(r.color, "#010203");
}

TEST(ParseRGB, Table) {
  struct Case {
    std::string in;
    bool ok;
    // Each component is scaled by its own digit count: 8 gives 8 * 255 / 15 = 136, abc gives 2748
    // * 255 / 4095, about 171.
    int r, g, b;
  } cases[] = {
      {"rgb:ffff/0000/8080", true, 255, 0, 128},
      {"rgb:f/8/0", true, 255, 136, 0},
      {"#2a2e36", true, 42, 46, 54},
      {"#2A2E36", true, 42, 46, 54},
      {"rgb:1e1e/1e1e/2e2e", true, 30, 30, 46},
      {"rgb:80/7f/abc", true, 128, 127, 171},
      {"rgba:ff/ff/ff/80", true, 255, 255, 255},
      {"rgba:10/20/30", true, 16, 32, 48},
      {"rgba:10/20/30/zz", true, 16, 32, 48},  // the alpha part is not read
      {"rgba:1/2/3/4/5", false, 0, 0, 0},
      {"rgb:ff/ff", false, 0, 0, 0},
      {"rgb:ff/ff/ff/ff", false, 0, 0, 0},
      {"rgb:ff/ff/", false, 0, 0, 0},
      {"rgb:ff//ff", false, 0, 0, 0},
      {"rgb:fffff/0/0", false, 0, 0, 0},  // five digits
      {"rgb:fg/0/0", false, 0, 0, 0},
      {"rgb: f/0/0", false, 0, 0, 0},
      {"RGB:ff/ff/ff", false, 0, 0, 0},
      {"#fff", false, 0, 0, 0},
      {"#2a2e36ff", false, 0, 0, 0},
      {"#2a2e3g", false, 0, 0, 0},
      {"white", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const RGB got = ParseRGB(c.in);
    EXPECT_EQ(got.ok, c.ok) << c.in;
    // The zeros in refused rows are fillers and are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(got.R, c.r) << c.in;
    EXPECT_EQ(got.G, c.g) << c.in;
    EXPECT_EQ(got.B, c.b) << c.in;
  }
}

}  // namespace
}  // namespace term_color_test
}  // namespace vantel::term_color
