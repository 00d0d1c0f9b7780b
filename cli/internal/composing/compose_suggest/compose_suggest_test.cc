#include "cli/internal/composing/compose_suggest/compose_suggest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::compose_suggest {
namespace compose_suggest_test {
namespace {

std::vector<std::string> Names(const std::vector<Command>& rows) {
  std::vector<std::string> names;
  for (const Command& c : rows) names.push_back(c.Name);
  return names;
}

TEST(Match, Prefixes) {
  EXPECT_EQ(Names(Match("/re")), (std::vector<std::string>{"/reconnect", "/refresh", "/release", "/restart"}));
  EXPECT_EQ(Names(Match("  /s ")), (std::vector<std::string>{"/settings", "/switch"}));
  EXPECT_EQ(Names(Match("/")).size(), 24u);
  for (const std::string line : {"", "re", "/re x", "/Re", "/cls", "/cmds", "/take", "/relays"}) {
    EXPECT_TRUE(Match(line).empty()) << line;
  }
  EXPECT_EQ(Commands().size(), 24u);
}

TEST(Complete, CommonPrefix) {
  struct Case {
    std::string line;
    std::string text;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{"/hi", "/history", true},
                                         {"/s", "/s", true},
                                         {"/re", "/re", true},
                                         {"/quit", "/quit", true},
                                         {"/d", "/d", true},  // /detach, /download
                                         {"/do", "/download", true},
                                         {"/x", "", false},
                                         {"hi", "", false}}) {
    const Completion got = Complete(c.line);
    EXPECT_EQ(got.text, c.text) << c.line;
    EXPECT_EQ(got.ok, c.ok) << c.line;
  }
}

TEST(Tab, CyclesThroughMatchesAndBack) {
  TabState state;
  std::string line = "/re";
  std::vector<std::string> shown;
  for (int i = 0; i < 5; ++i) {
    const TabResult r = Tab(line, state);
    EXPECT_TRUE(r.changed) << i;
    EXPECT_TRUE(r.state.active) << i;
    EXPECT_EQ(r.state.base, "/re") << i;
    line = r.line;
    state = r.state;
    shown.push_back(line);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"/reconnect", "/refresh", "/release", "/restart", "/reconnect"}));

  // An edit (the line no longer names the row shown) starts afresh.
  const TabResult edited = Tab("/res", state);
  EXPECT_EQ(edited.line, "/restart");
  EXPECT_FALSE(edited.state.active);
}

TEST(Tab, CompletesOrLeavesAlone) {
  struct Case {
    std::string line;
    std::string want;
    bool changed;
  };
  for (const Case& c : std::vector<Case>{{"/hi", "/history", true},
                                         {"/quit", "/quit", false},  // names a single row
                                         {"/name x", "/name x", false},
                                         {"echo", "echo", false},
                                         {"/zz", "/zz", false}}) {
    const TabResult r = Tab(c.line, {});
    EXPECT_EQ(r.line, c.want) << c.line;
    EXPECT_EQ(r.changed, c.changed) << c.line;
    EXPECT_FALSE(r.state.active) << c.line;
  }
  // The first Tab on a shared prefix starts the cycle at the first row.
  const TabResult s = Tab("/s", {});
  EXPECT_EQ(s.line, "/settings");
  EXPECT_TRUE(s.state.active);
  EXPECT_EQ(s.state.base, "/s");
  EXPECT_EQ(s.state.index, 0);
}

TEST(FormatHistorySize, Units) {
  struct Case {
    std::int64_t bytes;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{0, ""},
                                         {-1, ""},
                                         {1, "1kb"},
                                         {2047, "1kb"},
                                         {2048, "2kb"},
                                         {1'048'575, "1023kb"},
                                         {1'048'576, "1.00mb"},
                                         {3 * 1'048'576 / 2, "1.50mb"}}) {
    EXPECT_EQ(FormatHistorySize(c.bytes), c.want) << c.bytes;
  }
}

}  // namespace
}  // namespace compose_suggest_test
}  // namespace vantel::compose_suggest
