// The sessions verbs on an address no session of the box matches, as whole
// processes against the daemon stand-in: one line naming the address as
// typed, exit 1, no usage page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"

namespace vantel::verbs::sessions {
namespace sessions_unknown_process_test {
namespace {

using verb_kit::testing::Prog;
using verb_kit::testing::RunOutcome;

class SessionsUnknownProcess : public verb_kit::testing::SessionsProcess {};

TEST_F(SessionsUnknownProcess, AnAddressNoSessionMatchesIsNoSuchSession) {
  StartDaemon(R"({"sessions":[{"sid":"w1-0001","name":"w1","state":"live","alive":true}]})");
  struct Case {
    std::vector<std::string> args;  // after "sessions"
    std::string verb;
  } cases[] = {
      {{"stop", "/nosuch"}, "stop"},
      {{"status", "/nosuch"}, "status"},
      {{"status", "alice@local/nosuch", "--json"}, "status"},
      {{"read", "/nosuch"}, "read"},
      {{"send", "/nosuch", "hello"}, "send"},
      {{"purge", "/nosuch"}, "purge"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"sessions"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunOutcome r = Run(args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Prog() + ": sessions " + c.verb + ": no such session " + c.args[1] + "\n");
  }
  // Nothing was typed, closed or purged.
  EXPECT_TRUE(Requests("session.input").empty());
  EXPECT_TRUE(Requests("session.close").empty());
  EXPECT_TRUE(Requests("session.purge").empty());
}

}  // namespace
}  // namespace sessions_unknown_process_test
}  // namespace vantel::verbs::sessions
