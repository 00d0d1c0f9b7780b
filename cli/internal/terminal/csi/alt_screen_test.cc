#include "cli/internal/terminal/csi/alt_screen.h"

#include <gtest/gtest.h>

namespace vantel::csi {
namespace alt_screen_test {
namespace {

TEST(ScanAltScreen, LatestSequenceDecides) {
  struct Case {
    std::string_view chunk;
    bool now;
    bool want;
  } cases[] = {
      {"a\x1b[?1049hb\x1b[?47lc", false, false},
      {"a\x1b[?1049hb\x1b[?47lc", true, false},
      {"\x1b[?47l\x1b[?1047h", false, true},
      {"\x1b[?1049l junk \x1b[?1049h", false, true},
      {"plain \x1b[1mtext", true, true},
      {"plain \x1b[1mtext", false, false},
      {"\x1b[?1049", false, false},  // cut: not recognised
      {"\x1b[?1048h", true, true},    // not one of the six
  };
  for (const Case& c : cases) EXPECT_EQ(scanAltScreen(c.chunk, c.now), c.want) << c.chunk;
}

TEST(LastAltExitEnd, Cases) {
  EXPECT_EQ(lastAltExitEnd("\x1b[?1049lxy"), 8u);
  EXPECT_EQ(lastAltExitEnd("ab\x1b[?47l\x1b[?1049h"), 8u);  // an enter after it does not count
  EXPECT_EQ(lastAltExitEnd("\x1b[?1047l..\x1b[?47l."), 16u);
  EXPECT_EQ(lastAltExitEnd("none here"), 9u);
  EXPECT_EQ(lastAltExitEnd(""), 0u);
}

TEST(LastAltEnterStart, Cases) {
  EXPECT_EQ(lastAltEnterStart("ab\x1b[?1049hxy"), 2u);
  EXPECT_EQ(lastAltEnterStart("\x1b[?47h.\x1b[?1047h."), 7u);  // the last of two
  EXPECT_EQ(lastAltEnterStart("\x1b[?1049h\x1b[?1049l"), 16u);  // an exit after it: none
  EXPECT_EQ(lastAltEnterStart("none here"), 9u);
  EXPECT_EQ(lastAltEnterStart(""), 0u);
}

}  // namespace
}  // namespace alt_screen_test
}  // namespace vantel::csi
