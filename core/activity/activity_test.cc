/*
 * Tables and single records pin down what cleaning changes and what it must leave alone, with
 * byte-exact expectations for the cuts and the dropped characters.
 */
#include "core/activity/activity.h"

#include <gtest/gtest.h>

namespace vantel::activity {
namespace activity_test {
namespace {

using protocol::ActivityRecord;

TEST(Clean, PathRule) {
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"", true}, {"a/b", true}, {"a//b", false}, {"a b", false}, {"a/b/c/d/e/f/g/h/i", false},
  };
  for (const Case& c : cases) {
    ActivityRecord r;
    r.path = c.path;
    // The control character shows whether cleaning ran: it goes from an accepted record and has to
    // survive in a refused one.
    r.title = "t\x01";
    auto [got, ok] = Clean(r);
    EXPECT_EQ(ok, c.ok) << c.path;
    EXPECT_EQ(got.title, ok ? "t" : "t\x01") << c.path;  // refused: unchanged
  }
}

TEST(Clean, TextsAndApp) {
  ActivityRecord r;
  r.path = "build/test";
  r.state = "blocked";
  r.kind = "question";
  r.progress = 40;
  r.since = 5;
  r.session = {.gateway = "g", .gateway_fp = "f", .box = "b", .user = "u", .sid = "s1"};
  r.title = std::string(200, 't');
  // The é takes bytes 2048 and 2049, so a cut between them has to give up both.
  r.msg = std::string(2047, 'm') + "\xc3\xa9";
  r.session.name = "na\u202Eme\t" + std::string(300, 'n');
  r.app = std::string(33, 'a');
  auto [got, ok] = Clean(r);
  ASSERT_TRUE(ok);
  EXPECT_EQ(got.title, std::string(192, 't'));
  EXPECT_EQ(got.msg, std::string(2047, 'm'));  // the cut moves back over é
  EXPECT_EQ(got.session.name, "name" + std::string(300, 'n'));  // not cut
  EXPECT_EQ(got.app, "");
  // Everything else as it came.
  ActivityRecord kept = r;
  // r still holds the input, as Clean works on a copy; taking over just the four cleaned members
  // leaves the comparison to cover the rest.
  kept.title = got.title;
  kept.msg = got.msg;
  kept.session.name = got.session.name;
  kept.app = got.app;
  EXPECT_EQ(got, kept);

  r.title = std::string(191, 't') + "\xc3\xa9";  // bytes 192 and 193 are é
  EXPECT_EQ(Clean(r).first.title, std::string(191, 't'));
  // A space spoils the name, while the letters, dash, digits and dot of the next one pass.
  r.app = "cl aude";
  EXPECT_EQ(Clean(r).first.app, "");
  r.app = "claude-2.1";
  EXPECT_EQ(Clean(r).first.app, "claude-2.1");
}

TEST(Strip, DropsControlAndDirectionCharacters) {
  struct Case {
    std::string in, want;
  };
  // Some literals are split after a hex escape because a following b or d would be read as one
  // more hex digit.
  const Case cases[] = {
      {"plain", "plain"},
      {"a\tb\nc\x7f" "d", "abcd"},
      {"a\xc2\x85" "b", "ab"},                        // U+0085
      {"a\xc2\xa0" "b", "a\xc2\xa0" "b"},             // U+00A0 stays
      {"a\u061Cb\u200Ec\u200Fd", "abcd"},
      {"\u202A\u202B\u202C\u202D\u202Ex", "x"},
      {"\u2066\u2067\u2068\u2069y\u2065\u206A", "y\u2065\u206A"},
      {"a\xff" "b\xc3", "ab"},                        // invalid bytes
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},                // a real U+FFFD stays
  };
  for (const Case& c : cases) EXPECT_EQ(Strip(c.in), c.want) << c.in;
}

TEST(Depth, HopsOfThePath) {
  EXPECT_EQ(Depth(""), 0);
  EXPECT_EQ(Depth("a"), 1);
  EXPECT_EQ(Depth("a/b"), 2);
  EXPECT_EQ(Depth("a/b/c"), 3);
}

}  // namespace
}  // namespace activity_test
}  // namespace vantel::activity
