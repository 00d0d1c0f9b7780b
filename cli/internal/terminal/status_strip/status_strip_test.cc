#include "cli/internal/terminal/status_strip/status_strip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::status_strip {
namespace status_strip_test {
namespace {

const std::string kReport = "\x1b]7501;state=busy\x07";
const std::string kPrompt = "\x1b]133;A\x07";

struct Result {
  std::string out;
  bool mark = false;
};

Result StripAll(Filter& f, const std::vector<std::string>& chunks) {
  Result r;
  for (const std::string& c : chunks) r.out.append(f.Strip(c));
  r.mark = f.TakePromptMark();
  return r;
}

TEST(StatusStrip, Table) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::string out;
    bool mark;
  } cases[] = {
      {"plain", {"abc"}, "abc", false},
      {"report cut", {"a" + kReport + "b"}, "ab", false},
      {"query cut", {"a\x1b]7501;?\x1b\\b"}, "ab", false},
      {"prompt kept and noted", {"$ " + kPrompt}, "$ " + kPrompt, true},
      {"split report", {"a\x1b]75", "01;state=idle\x07" "b"}, "ab", false},
      {"other OSC passes", {"\x1b]52;c;QQ==\x07"}, "\x1b]52;c;QQ==\x07", false},
      {"title passes", {"\x1b]2;t\x07"}, "\x1b]2;t\x07", false},
  };
  for (const Case& c : cases) {
    Filter f;
    const Result got = StripAll(f, c.chunks);
    EXPECT_EQ(got.out, c.out) << c.name;
    EXPECT_EQ(got.mark, c.mark) << c.name;
  }
}

TEST(StatusStrip, MarkIsTakenOnce) {
  Filter f;
  f.Strip(kPrompt);
  EXPECT_TRUE(f.TakePromptMark());
  EXPECT_FALSE(f.TakePromptMark());
}

TEST(StatusStrip, ResetDropsTheHeldReportAndTheMark) {
  Filter f;
  EXPECT_EQ(f.Strip(kPrompt + "x\x1b]7501;state=bu"), kPrompt + "x");
  f.Reset();
  EXPECT_FALSE(f.TakePromptMark());
  EXPECT_EQ(f.Strip("sy\x07"), "sy\x07");
  // A reset before first use is harmless.
  Filter fresh;
  fresh.Reset();
  EXPECT_EQ(fresh.Strip(kReport), "");
}

// The observers split at every byte: every two-piece cut gives what the
// whole stream gives.
TEST(StatusStrip, SplitAtEveryByte) {
  const std::string in = "x" + kReport + "\x1b[1my" + kPrompt + "\x1b]7501;notify=done\x1b\\z\x1b]2;t\x07";
  Filter w;
  const Result whole = StripAll(w, {in});
  EXPECT_EQ(whole.out, "x\x1b[1my" + kPrompt + "z\x1b]2;t\x07");
  EXPECT_TRUE(whole.mark);
  for (std::size_t k = 0; k <= in.size(); ++k) {
    Filter f;
    const Result got = StripAll(f, {in.substr(0, k), in.substr(k)});
    EXPECT_EQ(got.out, whole.out) << k;
    EXPECT_EQ(got.mark, whole.mark) << k;
  }
}

}  // namespace
}  // namespace status_strip_test
}  // namespace vantel::status_strip
