#include "cli/internal/keys/kitty_kbd/kitty_kbd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::kitty_kbd {
namespace kitty_kbd_test {
namespace {

int64_t DepthAfter(const std::vector<std::string>& chunks) {
  Detector d;
  for (const std::string& c : chunks) d.Feed(c);
  return d.Depth();
}

TEST(KittyDetector, Depth) {
  struct Case {
    std::vector<std::string> chunks;
    int64_t want;
  } cases[] = {
      {{"\x1b[>1u\x1b[>1u\x1b[<u"}, 1},
      {{"\x1b[>1u\x1b[>1u\x1b[<u\x1b[<5u"}, 0},
      {{"\x1b[>1", "u"}, 1},
      {{"\x1b[>1u\x1b[=1;1u"}, 1},   // the set form
      {{"\x1b[>1u\x1b[?u"}, 1},      // the query
      {{"\x1b[>0c"}, 0},             // device attributes
      {{"\x1b[>u\x1b[>31u\x1b[<2u"}, 0},
      {{"\x1b[>1u\x1b[<99999999999999999999u"}, 0},  // capped, not overflowed
      {{"x\x1b", "[>1u"}, 1},
      {{"\x1b[>" + std::string(100, '1'), "u"}, 0},  // too long to hold: missed
      {{"\x1b[>", "1u"}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(DepthAfter(c.chunks), c.want) << c.chunks[0];
}

TEST(KittyDetector, EverySplitPoint) {
  const std::string in = "ab\x1b[>1u\x1b[1mq\x1b[>3u\x1b[<u\x1b[>5u\x1b[=2u\x1b[<2uz\x1b[>7u";
  const int64_t whole = DepthAfter({in});
  EXPECT_EQ(whole, 1);
  for (std::size_t k = 1; k < in.size(); ++k) {
    EXPECT_EQ(DepthAfter({in.substr(0, k), in.substr(k)}), whole) << k;
  }
  std::vector<std::string> bytes;
  for (char c : in) bytes.emplace_back(1, c);
  EXPECT_EQ(DepthAfter(bytes), whole);
}

TEST(KittyDetector, ResetAndDropPending) {
  Detector d;
  d.Feed("\x1b[>1u\x1b[>1u");
  d.Reset();
  EXPECT_EQ(d.Depth(), 0);
  d.Feed("\x1b[>");
  d.DropPending();
  d.Feed("1u");
  EXPECT_EQ(d.Depth(), 0);
}

}  // namespace
}  // namespace kitty_kbd_test
}  // namespace vantel::kitty_kbd
