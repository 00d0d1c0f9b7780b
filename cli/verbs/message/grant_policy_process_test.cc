// The grant, policy and links verbs as whole processes against the daemon
// stand-in: what the guard lets through without a terminal, the grant list's
// columns, the policy answer's exit code, and the links stream.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/verbs/message/message_testutil.h"

namespace vantel::verbs::message {
namespace grant_policy_process_test {
namespace {

using verb_kit::testing::RunOutcome;
using testing::Golden;
using testing::Page;
using testing::Prog;

class GrantPolicy : public testing::MessageProcess {};

TEST_F(GrantPolicy, AGrantWithoutATerminalIsRefusedBeforeDialling) {
  StartMessages();
  // The run's standard input is /dev/null.
  RunOutcome r = Run({"grant", "l:2025-01-01-x", "s:w1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(Prog() + " grant: grant l:2025-01-01-x access to s:w1 refused: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(Connections(), 0);
}

TEST_F(GrantPolicy, AGrantRequestThatFailsItsCheckIsUsage) {
  StartMessages();
  const std::string page = Page({"grant"});
  ExpectUsageFailures({
      {{"grant", "--kinds", "text,bogus", "l:2025-01-01-x", "s:w1"},
       Prog() + ": grant: protocol: invalid grant: kind \"bogus\" (want text, read, start or end)\n\n" + page},
      {{"grant", "--kinds", "text, read", "l:2025-01-01-x", "s:w1"},
       Prog() + ": grant: protocol: invalid grant: kind \" read\" (want text, read, start or end)\n\n" + page},
      {{"grant", "l:2025-01-01-x"}, Prog() + ": grant: takes <agent> <target> | <command>\n\n" + page},
  });
  EXPECT_EQ(Connections(), 0);
}

TEST_F(GrantPolicy, TheGrantListAlignsItsArrows) {
  StartMessages(R"({"grants":[
    {"id":"g1","agent":"l:2025-01-01-x","target":"s:w1","kinds":["text","read"],"until":"project-end","at":"2025-01-01T00:00:00Z"},
    {"id":"g12","standing":true,"agent":"h:2025-01-01-x/*","target":"project:2025-02-02-y","kinds":["text"],
     "until":"2025-03-01T00:00:00Z","at":"2025-01-01T00:00:00Z","used_at":"2025-01-02T00:00:00Z"},
    {"id":"g3","agent":"h:p/a","target":"d:laptop","kinds":[],"until":"24h","at":"2025-01-01T00:00:00Z"}]})");
  RunOutcome r = Run({"grant", "ls"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, Golden("grant_ls.golden"));
  r = Run({"grant", "revoke", "g9"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, Prog() + " grant revoke: grant not found\n");
  r = Run({"grant", "revoke", "g3"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "revoked g3\n");
}

TEST_F(GrantPolicy, ARefusedPolicyCheckExitsOne) {
  StartMessages(R"({"policy":{"allowed":false,"rule":"default","reason":"no grant"}})");
  RunOutcome r = Run({"policy", "check", "s:a", "s:b", "text"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "refused default: no grant\n");
  EXPECT_EQ(r.err, "");
  r = Run({"policy", "check", "--json", "s:a", "s:b", "text"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, R"({"allowed":false,"rule":"default","reason":"no grant"})" "\n");
  EXPECT_EQ(Payloads("policy.check"), std::vector<std::string>(2, R"({"from":"s:a","to":"s:b","kind":"text"})"));
  r = Run({"policy", "check", "s:a", "s:b", "look"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind(Prog() + ": policy check: protocol: invalid grant: policy.check kind \"look\"", 0), 0u) << r.err;
}

TEST_F(GrantPolicy, AnAllowedPolicyCheckNamesItsGrant) {
  StartMessages(R"({"policy":{"allowed":true,"rule":"grant","grant":"g1"}})");
  RunOutcome r = Run({"policy", "check", "l:2025-01-01-x", "project:2025-02-02-y", "read"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "allowed grant grant g1\n");
}

TEST_F(GrantPolicy, LinksThenTheirChangesUntilTerminated) {
  StartMessages(R"({"links":[
    {"kind":"created","from":{"address":"d:laptop"},"to":{"address":"s:w1"},"at":"2025-01-01T00:00:00Z"},
    {"kind":"messaged","from":{"address":"s:w1"},"to":{"address":"h:p/a"},"role":"peer","count":3,
     "at":"2025-01-01T00:00:00Z","last_at":"2025-01-01T00:05:00Z"}]})");
  Background b = RunInBackground("links", {"links", "--watch"});
  ASSERT_TRUE(WaitForNote("stream link.watch"));
  ASSERT_FALSE(daemon_->Command(
      R"(push-link {"op":"add","link":{"kind":"attached","from":{"address":"d:laptop"},"to":{"address":"s:w2"},"at":"2025-01-01T00:06:00Z"}})"));
  ASSERT_TRUE(vantel::testing::Eventually([&] {
    const std::string out = vantel::testing::ReadFileOrEmpty(b.out);
    return std::count(out.begin(), out.end(), '\n') >= 3;
  }));
  ASSERT_FALSE(b.p->Kill(SIGTERM));
  EXPECT_EQ(Finish(b), 0) << vantel::testing::ReadFileOrEmpty(b.err);
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(b.out),
            "created d:laptop -> s:w1 2025-01-01T00:00:00Z\n"
            "messaged s:w1 -> h:p/a peer \xC3\x97" "3 2025-01-01T00:05:00Z\n"
            "add attached d:laptop -> s:w2 2025-01-01T00:06:00Z\n");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(b.err), "");
}

}  // namespace
}  // namespace grant_policy_process_test
}  // namespace vantel::verbs::message
