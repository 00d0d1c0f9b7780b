#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/internal/keys/bracketed_paste/bracketed_paste.h"

namespace vantel::bracketed_paste {
namespace bracketed_paste_guard_test {
namespace {

std::string Guarded(const std::vector<std::string>& chunks) {
  ModeGuard g;
  std::string out;
  for (const std::string& c : chunks) {
    std::string b = c;
    g.Filter(b);
    out += b;
  }
  return out;
}

TEST(ModeGuard, TheRemoteNeverSwitchesTheLocalMode) {
  struct Case {
    std::vector<std::string> chunks;
    std::string want;
  } cases[] = {
      {{"a\x1b[?2004lb"}, "ab"},
      {{"\x1b[?2004h$ "}, "$ "},
      {{"\x1b[?1049;2004l"}, "\x1b[?1049l"},          // the other modes stay
      {{"\x1b[?2004;25;1000h"}, "\x1b[?25;1000h"},
      {{"\x1b[?02004l"}, ""},                          // the terminal reads the number
      {{"\x1b[?;2004l"}, ""},
      {{"\x1b[?2004r"}, ""},                           // a restore could switch it off
      {{"\x1b[?2004s"}, "\x1b[?2004s"},                // saving changes nothing
      {{"\x1b[?2004$p"}, "\x1b[?2004$p"},              // a query changes nothing
      {{"\x1b[?20040h\x1b[?204l"}, "\x1b[?20040h\x1b[?204l"},
      {{"\x1b[2004l\x1b[4l"}, "\x1b[2004l\x1b[4l"},    // ANSI modes are not this one
      {{"x\x1b" "c" "y"}, "x\x1b" "c\x1b[?2004hy"},      // a full reset is followed by the mode
      {{"\x1b[?20", "04l", "z"}, "z"},
      {{"\x1b", "[?2004h"}, ""},
      {{"\x1b[", "?1;2004l"}, "\x1b[?1l"},
      {{"q\x1b", "cr"}, "q\x1b" "c\x1b[?2004hr"},
      {{"\x1b[?200\x1b[?2004l!"}, "\x1b[?200\x1b\\!"},  // a broken sequence is left at the ESC
      {{"\x1b[?" + std::string(100, '1'), ";2004h"}, "\x1b[?" + std::string(100, '1') + ";2004h"},
      // What is left around a cut sequence never joins into a switch: the
      // sequence it abandoned still ends there.
      {{"\x1b[?\x1b[?2004l2004l"}, "\x1b[?\x1b\\2004l"},
      {{"\x1b\x1b[?2004l[?2004l"}, "\x1b\x1b\\[?2004l"},
      {{"\x1b[?2004\x1b[?2004ll"}, "\x1b[?2004\x1b\\l"},
      {{"\x1b[?20", "04\x1b[?2004l", "l"}, "\x1b[?2004\x1b\\l"},
      {{"\x1b[?\x1b[?20", "04l2004l"}, "\x1b[?\x1b\\2004l"},
      {{"\x1b[31;", "\x1b[?2004lm"}, "\x1b[31;\x1b\\m"},
      {{"\x1b[31mred\x1b[0m plain"}, "\x1b[31mred\x1b[0m plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(Guarded(c.chunks), c.want) << c.chunks[0];
}

TEST(ModeGuard, EverySplitPoint) {
  const std::string in = "a\x1b[?2004l\x1b[31mb\x1b[?1049;2004hc\x1b" "cd\x1b[?25le\x1b[?2004$p";
  const std::string want = "a\x1b[31mb\x1b[?1049hc\x1b" "c\x1b[?2004hd\x1b[?25le\x1b[?2004$p";
  ASSERT_EQ(Guarded({in}), want);
  for (std::size_t k = 1; k < in.size(); ++k) EXPECT_EQ(Guarded({in.substr(0, k), in.substr(k)}), want) << k;
}

TEST(ModeGuard, HeldTailsAreShortAndResetForgetsThem) {
  ModeGuard g;
  std::string b = "x\x1b[?20";
  g.Filter(b);
  EXPECT_EQ(b, "x");
  g.Reset();
  b = "04l";
  g.Filter(b);
  EXPECT_EQ(b, "04l");
  // Only what may yet name the mode waits: other unfinished sequences pass.
  b = "\x1b[3";
  g.Filter(b);
  EXPECT_EQ(b, "\x1b[3");
  b = "\x1b]0;title";
  g.Filter(b);
  EXPECT_EQ(b, "\x1b]0;title");
}

}  // namespace
}  // namespace bracketed_paste_guard_test
}  // namespace vantel::bracketed_paste
