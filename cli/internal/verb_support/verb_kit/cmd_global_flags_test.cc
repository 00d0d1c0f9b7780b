/*
 * Checks the bare invocation's flags: which words stay positional, how parse and role errors read,
 * and what ParseAttachFlags prints and returns. The fixture catches both output streams in string
 * writers. The interface mode, client kind and key path outlive a test, so the tests that set them
 * put them back at their end.
 */
#include "cli/internal/verb_support/verb_kit/cmd_global_flags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/verb_support/verb_kit/cmd_usage.h"

namespace vantel::verb_kit {
namespace cmd_global_flags_test {
namespace {

using testing::EnsureTree;
using testing::Prog;
using Words = std::vector<std::string>;

class GlobalFlags : public ::testing::Test {
 protected:
  // Parsing asks whether a word is a verb, so the tree must be ready before a test body runs.
  void SetUp() override { EnsureTree(); }
  base::StringWriter out_, err_;
  // Declared after the writers because it takes their addresses: members are destroyed in reverse
  // order, so the redirection ends before the writers do.
  ScopedStdio stdio_{&out_, &err_};
};

TEST_F(GlobalFlags, FlagsMayFollowTheBoxWord) {
  struct Case {
    Words args;
    Words positional;
    std::string sid;
    bool view;
    std::string user;
  };
  const Case cases[] = {
      {{"mybox", "-s", "abc", "--view"}, {"mybox"}, "abc", true, ""},
      {{"--user", "u", "mybox", "-s", "abc", "extra"}, {"mybox", "extra"}, "abc", false, "u"},
      {{"ssh", "prod", "-s", "abc"}, {"ssh", "prod"}, "abc", false, ""},
      // Verb words keep their flags for the verb.
      {{"ssh", "list", "--json"}, {"ssh", "list", "--json"}, "", false, ""},
      {{"sessions", "-s", "x"}, {"sessions", "-s", "x"}, "", false, ""},
      {{"gw", "--view"}, {"gw", "--view"}, "", false, ""},
      {{"mybox", "--", "-s", "x"}, {"mybox", "-s", "x"}, "", false, ""},
      {{}, {}, "", false, ""},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh set and struct, since parsed values would otherwise carry over to the
    // next one.
    base::FlagSet fs("t");
    fs.DiscardOutput();
    AttachFlags f;
    RegisterFlags(fs, &f);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ASSERT_FALSE(ParseAttachArgv(fs, c.args));
    EXPECT_EQ(fs.Args(), c.positional);
    EXPECT_EQ(f.sid, c.sid);
    EXPECT_EQ(f.view, c.view);
    EXPECT_EQ(f.user, c.user);
  }
}

TEST_F(GlobalFlags, ParseErrorsAndValues) {
  base::FlagSet fs("t");
  fs.DiscardOutput();
  AttachFlags f;
  RegisterFlags(fs, &f);
  EXPECT_EQ(ParseAttachArgv(fs, {"--reconnect-timeout", "2s", "--away"}).Text(), "");
  EXPECT_EQ(f.reconnect_timeout, 2 * base::kSecond);
  EXPECT_TRUE(f.away);
  // The set puts its own prefix before the message from UiModeValue, so both texts are pinned
  // here.
  EXPECT_EQ(ParseAttachArgv(fs, {"--ui", "fancy"}).Text(),
            "invalid value \"fancy\" for flag -ui: --ui \"fancy\": want auto, trell or inline");
  // The same set is used again after a failure; an error does not spoil later parses.
  EXPECT_EQ(ParseAttachArgv(fs, {"--ui=trell"}).Text(), "");
  EXPECT_EQ(InterfaceMode(), "trell");
  InterfaceMode() = "auto";
  // The bad flag stands after the box word, so the error comes from the second pass.
  EXPECT_EQ(ParseAttachArgv(fs, {"mybox", "--nope"}).Text(), "flag provided but not defined: -nope");
}

// `mybox` passes because a word without a node is not an mcp client, and `Person` fails because
// roles are compared by exact case.
TEST_F(GlobalFlags, CheckRole) {
  struct Case {
    std::string role, key, verb, err;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"agent", "", "mcp", ""},
      {"person", "/k", "", ""},
      {"person", "/k", "sessions", ""},
      {"person", "/k", "mybox", ""},
      {"person", "", "", kErrPersonNeedsKey.Text()},
      {"person", "/k", "mcp", kErrPersonMCP.Text()},
      {"Person", "/k", "", "--role \"Person\": want person or agent"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckRole(c.role, c.key, c.verb).Text(), c.err) << c.role << " " << c.verb;
  }
  EXPECT_TRUE(base::Is(CheckRole("person", "", ""), kErrPersonNeedsKey));
}

TEST_F(GlobalFlags, ParseAttachFlagsExits) {
  ParsedArgs help = ParseAttachFlags({"mybox", "-help"});
  EXPECT_TRUE(help.exit);
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(out_.data(), UsageText());
  EXPECT_EQ(err_.data(), "");

  // Only the stream the help run wrote to is emptied; the other was just shown to be blank.
  out_ = {};
  // Both the missing key and the mcp verb would be refused; the expected text shows that the key
  // comes first.
  ParsedArgs bad = ParseAttachFlags({"--role", "person", "mcp"});
  EXPECT_TRUE(bad.exit);
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(err_.data(), Prog() + ": " + kErrPersonNeedsKey.Text() + "\n\n" + UsageText());
  EXPECT_EQ(out_.data(), "");

  err_ = {};
  ParsedArgs person = ParseAttachFlags({"--role", "person", "-i", "/dev/fd/3", "sessions"});
  EXPECT_FALSE(person.exit);
  EXPECT_EQ(person.args, Words{"sessions"});
  EXPECT_EQ(ClientKindOverride(), "app");
  EXPECT_EQ(PersonKeyPath(), "/dev/fd/3");
  // Left set, these would make later tests in this process announce the person role.
  ClientKindOverride().clear();
  PersonKeyPath().clear();
}

}  // namespace
}  // namespace cmd_global_flags_test
}  // namespace vantel::verb_kit
