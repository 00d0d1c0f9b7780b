/*
 * Holds BreakWraps to exact output bytes in a table of streams and widths, then feeds one broken
 * stream to Parse to check that a grid of the same width agrees. The table covers what moves the
 * tracked column, what takes no room, and input that is invalid or cut short.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/internal/terminal/screen_grid/grid.h"

namespace vantel::screen_grid {
namespace break_wraps_test {
namespace {

// Letters repeat after 'z', and a shorter run is a prefix of a longer one, so expected text can
// join Letters(10) to Letters(30).substr(10).
std::string Letters(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

TEST(BreakWrapsTest, Cases) {
  // Longer than the widths it is used with, so a title string counted as text would force a break
  // and fail its case.
  const std::string l100 = Letters(100);
  // At width 5 two of these fill four columns and a third would need six, so it moves down and
  // column five stays empty.
  const std::string wide = "\xe4\xb8\xad";  // two columns
  struct Case {
    const char* name;
    std::string data;
    int width;
    // After ESC[1;35H the column is 34 counted from zero: six letters reach 40 and the seventh
    // follows the CR LF.
    std::string want;
  } cases[] = {
      {"breaks after every 40", l100, 40, l100.substr(0, 40) + "\r\n" + l100.substr(40, 40) + "\r\n" + l100.substr(80)},
      {"sequences take no room", l100.substr(0, 20) + "\x1b[1;31m" + l100.substr(20, 30), 40,
       l100.substr(0, 20) + "\x1b[1;31m" + l100.substr(20, 20) + "\r\n" + l100.substr(40, 10)},
      {"string sequences take no room", "\x1b]0;" + l100 + "\x07" + "ab\x1b]2;" + l100 + "\x1b\\cd", 40,
       "\x1b]0;" + l100 + "\x07" + "ab\x1b]2;" + l100 + "\x1b\\cd"},
      {"CR resets the count", Letters(30) + "\r" + Letters(30), 40, Letters(30) + "\r" + Letters(30)},
      {"LF does not", Letters(30) + "\n" + Letters(30), 40,
       Letters(30) + "\n" + Letters(10) + "\r\n" + Letters(30).substr(10)},
      {"cursor position sets the column", "\x1b[1;35H" + Letters(10), 40,
       "\x1b[1;35H" + Letters(6) + "\r\n" + Letters(10).substr(6)},
      {"HVP too", "\x1b[9;35f" + Letters(10), 40, "\x1b[9;35f" + Letters(6) + "\r\n" + Letters(10).substr(6)},
      {"other moves are not followed", "\x1b[30C" + Letters(10), 5, "\x1b[30C" + Letters(5) + "\r\n" + Letters(10).substr(5)},
      {"wide characters", wide + wide + wide, 5, wide + wide + "\r\n" + wide},
      {"no break at the start of a line", wide + wide + "\r" + wide, 1, wide + "\r\n" + wide + "\r" + wide},
      {"zero width never breaks", Letters(4) + "e\xcc\x81", 5, Letters(4) + "e\xcc\x81"},
      {"the emulator's zero-width marks take no room", "abc\u0e01\u0e34d", 4, "abc\u0e01\u0e34\r\nd"},
      {"invalid bytes count one each", "\xff\xfe\xff", 2, "\xff\xfe\r\n\xff"},
      {"charset designation is one sequence", "\x1b(B" + Letters(4), 4, "\x1b(B" + Letters(4)},
      {"cut control sequence resumes at ESC", "ab\x1b[1\x1b[1;4H" "cd", 4, "ab\x1b[1\x1b[1;4Hc\r\nd"},
      {"unfinished sequence is copied", "ab\x1b[12", 1, "a\r\nb\x1b[12"},
      {"unfinished string is copied", "ab\x1b]0;abcdef", 1, "a\r\nb\x1b]0;abcdef"},
      {"lone escape at the end", "ab\x1b", 1, "a\r\nb\x1b"},
      {"width 0 returns the data", l100 + "\x1b[1", 0, l100 + "\x1b[1"},
      {"negative width too", l100, -3, l100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BreakWraps(c.data, c.width), c.want);
  }
}

TEST(BreakWrapsTest, BrokenStreamFitsANarrowGrid) {
  // A stream broken for 7 columns parses into a 7-column grid without any
  // row running past its end.
  std::string data = "\x1b[0m" + Letters(30) + "\r\n\x1b[1m" + Letters(9) + "\xe4\xb8\xad" + Letters(3);
  // The stream takes seven rows, five for the 30 letters and two for the rest, so 20 rows hold it
  // without scrolling.
  Grid g = Parse(BreakWraps(data, 7), 7, 20);
  for (bool w : g.Wrapped) EXPECT_FALSE(w);
}

}  // namespace
}  // namespace break_wraps_test
}  // namespace vantel::screen_grid
