#include "cli/internal/screen_text/glow_notice/glow_notice.h"

#include <gtest/gtest.h>

namespace vantel::glow_notice {
namespace glow_notice_test {
namespace {

constexpr std::string_view kBg0 = "\x1b[48;2;255;215;70m";
constexpr std::string_view kText = "\x1b[1;38;2;20;20;20m";
constexpr std::string_view kHint = "\x1b[22;38;2;58;49;16m";
constexpr std::string_view kEnd = "\x1b[0m";

std::string Row(std::string_view bg, std::string_view body, int fill, std::string_view hint) {
  return std::string(bg) + std::string(kText) + std::string(body) + std::string(static_cast<std::size_t>(fill), ' ') +
         std::string(kHint) + std::string(hint) + std::string(kEnd);
}

TEST(GlowNotice, BackgroundSteps) {
  const std::string want[] = {
      "\x1b[48;2;255;215;70m", "\x1b[48;2;241;202;65m", "\x1b[48;2;227;189;60m",
      "\x1b[48;2;212;175;56m", "\x1b[48;2;198;162;51m", "\x1b[48;2;184;149;46m",
  };
  for (int step = 0; step <= 5; ++step) EXPECT_EQ(Background(step), want[step]) << step;
  EXPECT_EQ(Background(-3), want[0]);
  EXPECT_EQ(Background(9), want[5]);
}

TEST(GlowNotice, FadeStepFoldsEvery2400ms) {
  const int want[] = {0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1, 0, 0, 1};
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(FadeStep(i * 200 * base::kMillisecond + 199 * base::kMillisecond), want[i]) << i;
  }
  EXPECT_EQ(FadeStep(-base::kSecond), 0);
}

TEST(GlowNotice, CutAndFitFrom) {
  EXPECT_EQ(Cut("abcdef", 4), "abc…");
  EXPECT_EQ(Cut("abc", 1), "…");
  EXPECT_EQ(Cut("abc", 0), "");
  EXPECT_EQ(FitFrom("abc", 3), "abc");
  EXPECT_EQ(FitFrom("abcdef", 2), "a…");
  EXPECT_EQ(FitFrom("abcdef", 1), "");  // an ellipsis alone says nothing
  EXPECT_EQ(FitFrom("", 0), "");
}

TEST(GlowNotice, Render) {
  struct Case {
    std::string name;
    Bar bar;
    int width;
    int step;
    std::string want;
  };
  const Case cases[] = {
      {"the sender and the hint at the right end", {"chat", "phone", "/chat", 0}, 40, 0,
       Row(kBg0, " ● chat  phone", 40 - 14 - 6, "/chat ")},
      {"a further arrival counted", {"chat", "tablet", "/chat", 1}, 40, 3,
       Row("\x1b[48;2;212;175;56m", " ● chat  tablet  +1 more", 40 - 24 - 6, "/chat ")},
      {"a long sender cut", {"message", "alice@lab/0123456789abcdef", "/inbox", 0}, 30, 0,
       Row(kBg0, " ● message  alice@lab…", 1, "/inbox ")},
      {"no room for the sender: the hint dropped", {"message", "alice@lab", "/inbox", 0}, 16, 0,
       Row(kBg0, " ● message  al…", 1, "")},
      {"no hint", {"draft", "harness", "", 0}, 20, 0, Row(kBg0, " ● draft  harness", 3, "")},
      {"the narrowest row", {"chat", "phone", "/chat", 0}, 8, 0, Row(kBg0, " ● chat…", 0, "")},
      {"below 8 columns nothing", {"chat", "phone", "/chat", 0}, 7, 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(c.bar, c.width, c.step), c.want) << c.name;
}

}  // namespace
}  // namespace glow_notice_test
}  // namespace vantel::glow_notice
