// The sessions front's pure parts: the flag hoisting, the addresses the
// sub-verbs were given and whether a run needs a selected user.
#include "cli/verbs/sessions/sessions_verb.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/routes/addr/addr.h"

namespace vantel::verbs::sessions {
namespace sessions_verb_test {
namespace {

using Words = std::vector<std::string>;

TEST(SessionsFront, FlagsGoFirstUntilTheSeparator) {
  struct Case {
    Words in, want;
  } cases[] = {
      {{"alice@box", "--json"}, {"--json", "alice@box"}},
      {{"-", "--watch", "x"}, {"--watch", "-", "x"}},  // a lone hyphen is positional
      {{"a", "--", "-weird", "--json"}, {"--", "a", "-weird", "--json"}},
      {{"--rows", "--", "x"}, {"--rows", "--", "x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(HoistSessionsArgs(c.in), c.want) << ::testing::PrintToString(c.in);
}

TEST(SessionsFront, TheTableHoldsEveryWordOnce) {
  const Words words = {"new",    "send",   "stop",   "take",   "chat",    "read",    "drops",   "purge",  "takes",
                       "attach", "status", "upload", "rename", "screen",  "signal",  "deliver", "harness", "release"};
  ASSERT_EQ(SessionsSubVerbs().size(), words.size());
  for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(SessionsSubVerbs()[i].word, words[i]);
  EXPECT_FALSE(IsSessionsSubVerb("stats"));
}

TEST(SessionsFront, TheAddressASubVerbWasGivenAndTheSelectedUser) {
  verb_kit::testing::EnsureTree();
  struct Case {
    Words words;  // after "sessions"
    std::string address;
    bool prefix;
    bool no_user_needed;
  } cases[] = {
      {{"alice@build"}, "", false, true},  // a listing prefix
      {{"--json", "build"}, "", false, true},
      {{}, "", false, false},
      {{"new", "build"}, "build", true, true},  // a named gateway: its own user
      {{"new", "bob@build"}, "bob@build", true, true},
      {{"new", "--like", "bob@build/w1", "x"}, "bob@build/w1", false, true},
      {{"status", "--json", "alice@build/w1"}, "alice@build/w1", false, true},
      {{"read", "-n", "5", "build/abc"}, "build/abc", false, true},
      {{"drops", "--sid", "x"}, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    if (!c.words.empty() && IsSessionsSubVerb(c.words.front())) {
      SubVerbAddress a = SessionsSubVerbAddress(c.words.front(), Words(c.words.begin() + 1, c.words.end()));
      EXPECT_EQ(a.address, c.address);
      EXPECT_EQ(a.prefix, c.prefix);
    }
    EXPECT_EQ(SessionsNeedNoSelectedUser(c.words), c.no_user_needed);
  }
}

TEST(SessionsFront, AMistypedWordReadsAsOne) {
  base::Error unknown = addr::NewResolveError({.Part = "gateway", .Input = "stats", .Err = addr::kErrUnknown});
  EXPECT_EQ(ExplainListingPrefix("stats", unknown), "unknown subcommand or gateway \"stats\"");
  base::Error with_user = addr::NewResolveError({.Part = "gateway", .Input = "box", .Err = addr::kErrUnknown});
  EXPECT_EQ(ExplainListingPrefix("alice@box", with_user), with_user.Text());
  base::Error user = addr::NewResolveError({.Part = "user", .Input = "", .Err = addr::kErrUnknown});
  EXPECT_EQ(ExplainListingPrefix("box", user), user.Text());
}

}  // namespace
}  // namespace sessions_verb_test
}  // namespace vantel::verbs::sessions
