#include "cli/internal/composing/cmd_parse/cmd_parse.h"

#include <gtest/gtest.h>

#include "base/strings.h"

#include <string>
#include <vector>

namespace vantel::cmd_parse {
namespace cmd_parse_test {
namespace {

TEST(Parse, Words) {
  struct Case {
    std::string line;
    Kind kind;
    std::string arg;
  };
  const std::vector<Case> cases{
      {"/quit now", KindQuit, ""},  // a dropped argument
      {"/q", KindQuit, ""},
      {"/Quit", KindNone, "/Quit"},  // case-sensitive: plain text
      {"/name\tx", KindNone, "/name\tx"},  // a tab does not separate
      {"/name  foo bar  ", KindName, "foo bar"},
      {"  /name", KindName, ""},
      {"/lock two words", KindLock, "two words"},
      {"/", KindNone, "/"},
      {"/frob x", KindNone, "/frob x"},
      {"/cls", KindClear, ""},
      {"/clear", KindClear, ""},
      {"/redraw", KindRefresh, ""},
      {"/cmds extra", KindCommands, ""},
      {"/h proj/x", KindHarness, "proj/x"},
      {"/harness", KindHarness, ""},
      {"/switch a/b", KindSwitch, "a/b"},
      {"/relays x", KindRelays, ""},
      {"/transport ssh h", KindTransport, "ssh h"},
      {"/take", KindTake, ""},
      {"/back", KindBack, ""},
      {"/message auto-agent on", KindMessage, "auto-agent on"},
  };
  for (const Case& c : cases) {
    base::Result<Parsed> p = Parse(c.line);
    ASSERT_TRUE(p.ok()) << c.line;
    EXPECT_EQ(p->kind, c.kind) << c.line;
    EXPECT_EQ(p->arg, c.arg) << c.line;
  }
}

TEST(Parse, NotACommand) {
  for (const std::string line : {"", "   ", "echo hi", " x /quit"}) {
    base::Result<Parsed> p = Parse(line);
    ASSERT_FALSE(p.ok()) << line;
    EXPECT_EQ(p.error().Text(), "cmd_parse: not a command: \"" + base::strings::TrimSpace(line) + "\"");
  }
}

TEST(Parse, EveryKindHasItsAction) {
  const std::vector<std::pair<Kind, int>> want{
      {KindRestart, 1},   {KindName, 2},      {KindLock, 5},      {KindUpload, 6},     {KindDownload, 7},
      {KindQuit, 18},     {KindDetach, 3},    {KindSwitch, 4},    {KindHistory, 8},    {KindCommands, 9},
      {KindActivity, 10}, {KindRelays, 11},   {KindTransport, 12}, {KindVersion, 13},  {KindSettings, 14},
      {KindReconnect, 15}, {KindRefresh, 16}, {KindClear, 17},    {KindChat, 19},      {KindRelease, 20},
      {KindTake, 21},     {KindWriter, 22},   {KindInbox, 23},    {KindMessage, 24},   {KindBack, 25},
      {KindHarness, 26},  {KindNone, 0},      {static_cast<Kind>(3), 0},
  };
  for (const auto& [kind, action] : want) EXPECT_EQ(ActionOf(kind), action) << kind;
}

TEST(Classify, Table) {
  struct Case {
    std::string line;
    bool passphrase;
    bool defers;
    int verdict;  // 0: none armed
    bool keeps_open;
  };
  const std::vector<Case> cases{
      {"/lock pw", true, false, 0, false},
      {"/lock", false, false, 0, false},
      {"/quit", false, true, 18, false},
      {"/q x", false, true, 18, false},
      {"/detach", false, true, 3, false},
      {"/switch", false, true, 0, false},
      {"/switch a/b", false, false, 0, false},
      {"/harness", false, true, 0, false},
      {"/h p/n", false, false, 0, false},
      {"/name foo", false, false, 0, true},
      {"/upload f", false, false, 0, true},
      {"/download f", false, false, 0, true},
      {"/relays", false, false, 0, true},
      {"/transport", false, false, 0, true},
      {"/version", false, false, 0, true},
      {"/settings", false, false, 0, true},
      {"/reconnect", false, false, 0, true},
      {"/restart", false, false, 0, false},
      {"/clear", false, false, 0, false},
      {"/frob", false, false, 0, false},
      {"hello", false, false, 0, false},
      {"", false, false, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CarriesPassphrase(c.line), c.passphrase) << c.line;
    EXPECT_EQ(DefersBoxClose(c.line), c.defers) << c.line;
    const VerdictArm v = ArmsVerdictBoxAtSubmit(c.line);
    EXPECT_EQ(v.arm, c.verdict != 0) << c.line;
    EXPECT_EQ(v.action, c.verdict) << c.line;
    EXPECT_EQ(KeepsComposerOpen(c.line), c.keeps_open) << c.line;
  }
}

}  // namespace
}  // namespace cmd_parse_test
}  // namespace vantel::cmd_parse
