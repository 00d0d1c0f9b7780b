#include "cli/internal/title_guard/title_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::title_guard {
namespace {

std::vector<std::string> StripEach(Filter& f, const std::vector<std::string>& chunks) {
  std::vector<std::string> out;
  for (const std::string& c : chunks) out.push_back(f.Strip(c));
  return out;
}

TEST(TitleGuard, Table) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> want;
  } cases[] = {
      {{"a\x1b]0;title\x07" "b"}, {"ab"}},
      {{"a\x1b]0;ti", "tle\x07" "b"}, {"a", "b"}},
      {{"\x1b]2;x\x1b\\"}, {""}},
      {{"\x1b]2;x\x1b[1m"}, {"\x1b[1m"}},
      {{"\x1b]1;x\x18y\x1b]0;z\x1a"}, {"y"}},
      {{"\x1b]10;?\x07"}, {"\x1b]10;?\x07"}},
      {{"\x1b]52;c;aGk=\x07"}, {"\x1b]52;c;aGk=\x07"}},
      {{"\x1b]3;x\x07"}, {"\x1b]3;x\x07"}},
      {{"\x1b]; x\x07"}, {""}},
      {{"\x1b]002;x\x07"}, {""}},
      {{"a\x1b", "]0;t\x07"}, {"a", ""}},
      {{"a\x1b]", "0;t\x07"}, {"a", ""}},
      {{"a\x1b]2", ";t\x07" "b"}, {"a", "b"}},
      {{"a\x1b]1", "0;?\x07"}, {"a", "\x1b]10;?\x07"}},
      {{"\x1b[1mred\x1b[0m"}, {"\x1b[1mred\x1b[0m"}},
      {{"\x1b]2;t\x1b", "\\after"}, {"", "after"}},
  };
  for (const Case& c : cases) {
    Filter f;
    EXPECT_EQ(StripEach(f, c.chunks), c.want) << c.chunks[0];
  }
}

TEST(TitleGuard, LongUnfinishedTitlePasses) {
  Filter f;
  const std::string title = "\x1b]0;" + std::string(5000, 't');
  EXPECT_EQ(f.Strip(title), title);
  EXPECT_EQ(f.Strip("\x07" "x"), "\x07" "x");
}

TEST(TitleGuard, ResetDropsTheHeldTail) {
  Filter f;
  EXPECT_EQ(f.Strip("a\x1b]0;half"), "a");
  f.Reset();
  EXPECT_EQ(f.Strip("rest\x07"), "rest\x07");
}

TEST(TitleGuard, EverySplitPoint) {
  const std::string in = "x\x1b]0;one\x07y\x1b]10;?\x07z\x1b]2;two\x1b\\\x1b[31mr\x1b]1;three\x1b[0m\x1b]52;c;QQ==\x07!";
  Filter w;
  const std::string whole = w.Strip(in);
  EXPECT_EQ(whole, "xy\x1b]10;?\x07z\x1b[31mr\x1b[0m\x1b]52;c;QQ==\x07!");
  for (std::size_t k = 1; k < in.size(); ++k) {
    Filter f;
    std::string got = f.Strip(in.substr(0, k));
    got += f.Strip(in.substr(k));
    EXPECT_EQ(got, whole) << k;
  }
}

TEST(TitleGuard, StatelessStrip) {
  EXPECT_EQ(Strip("a\x1b]0;t\x07" "b"), "ab");
  EXPECT_EQ(Strip("a\x1b]0;unfinished"), "a\x1b]0;unfinished");
  EXPECT_EQ(Strip("a\x1b"), "a\x1b");
}

}  // namespace
}  // namespace vantel::title_guard
