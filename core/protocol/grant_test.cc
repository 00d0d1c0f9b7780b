/*
 * Pins the grant and policy-check rules through tables of requests paired with the exact error
 * text each must give, then checks the JSON form of the records. The tables go through the two
 * Validate methods, so the field checks are reached the way a request reaches them. Since whole
 * messages are compared, rewording an error or changing which rule fires first shows up here.
 */
#include "core/protocol/grant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"

namespace vantel::protocol {
namespace grant_test {
namespace {

struct GrantCase {
  GrantNewRequest req;
  std::string want;  // "" for ok
};

// The rows follow the order of the checks: agent, target, kinds, until, why. Each refused row
// breaks one rule and leaves the earlier fields valid, so the expected message can come from that
// rule alone.
TEST(GrantNew, RulesInOrder) {
  const std::string k = "protocol: invalid grant: ";
  const std::string tgt = "project:2026-01-02-site";
  // Members a row leaves out are empty, which kinds, until and why all permit. The last rows sit
  // on the edge of the limit: 512 bytes pass, 513 do not, and a tab fails at any length.
  const std::vector<GrantCase> cases = {
      {{"h:2026-01-02-site/*", tgt}, ""},
      {{"lab/h:2026-01-02-site/*", tgt}, ""},
      {{"lab/*", tgt}, k + R"(agent "lab/*": only h:<project>/* takes a wildcard)"},
      {{"s:x/*", tgt},
       k + R"(agent "s:x/*": protocol: invalid address name: session "x/all")"},
      {{"q:weekly", tgt}, k + R"(agent "q:weekly" is a quota, not an endpoint)"},
      {{"d:laptop", tgt}, k + R"(agent "d:laptop" is a device, and devices are people)"},
      {{"l:2026-01-02-site", tgt}, ""},
      {{"s:x", "project:Site"}, k + R"(target "project:Site": protocol: harness project id holds upper case: "Site")"},
      {{"s:x", "q:weekly"}, ""},
      {{"s:x", tgt, {"text", "see"}}, k + R"(kind "see" (want text, read, start or end))"},
      {{"s:x", tgt, {"text", "read", "start", "end"}}, ""},
      {{"s:x", tgt, {}, "0s"}, k + R"(until "0s" (want project-end, a positive duration or an RFC3339 UTC time))"},
      {{"s:x", tgt, {}, "0"}, k + R"(until "0" (want project-end, a positive duration or an RFC3339 UTC time))"},
      {{"s:x", tgt, {}, "-5m"}, k + R"(until "-5m" (want project-end, a positive duration or an RFC3339 UTC time))"},
      {{"s:x", tgt, {}, "30m"}, ""},
      {{"s:x", tgt, {}, "1h30m"}, ""},
      {{"s:x", tgt, {}, "project-end"}, ""},
      {{"s:x", tgt, {}, "2026-01-02T03:04:05Z"}, ""},
      {{"s:x", tgt, {}, "2026-01-02T03:04:05+01:00"},
       k + R"(until "2026-01-02T03:04:05+01:00" (want project-end, a positive duration or an RFC3339 UTC time))"},
      {{"s:x", tgt, {}, "", std::string(512, 'w')}, ""},
      {{"s:x", tgt, {}, "", std::string(513, 'w')}, k + "why must be clean text of at most 512 bytes"},
      {{"s:x", tgt, {}, "", "a\tb"}, k + "why must be clean text of at most 512 bytes"},
  };
  for (const GrantCase& c : cases) {
    // All rows share the same assertions, so the trace is what tells which row failed.
    SCOPED_TRACE(c.req.agent + " " + c.req.target + " " + c.req.until);
    base::Error err = c.req.Validate();
    EXPECT_EQ(err.Text(), c.want);
    if (err) {
      // Equal text does not prove the sentinel is in the error chain; callers that match on it
      // need this check as well.
      EXPECT_TRUE(base::Is(err, kErrInvalidGrant));
    }
  }
}

TEST(PolicyCheck, ToIsEndpointProjectOrTopic) {
  const std::string k = "protocol: invalid grant: ";
  // The accepted rows cover both wildcards, a topic, an endpoint and a project. The last row has a
  // valid target and kind, so the empty sender alone must cause the error.
  const std::vector<std::pair<PolicyCheckRequest, std::string>> cases = {
      {{"s:x", "x.*", "see"}, ""},
      {{"s:x", "site.*", "publish"}, ""},
      {{"s:x", "session.state", "see"}, ""},
      {{"s:x", "lab/s:x", "text"}, ""},
      {{"s:x", "project:2026-01-02-site", "end"}, ""},
      {{"s:x", "nonsense", "text"}, k + R"(policy.check to "nonsense" is no endpoint, project or topic)"},
      {{"s:x", "s:y", "write"}, k + R"(policy.check kind "write")"},
      {{"", "s:y", "text"}, k + "policy.check from: protocol: address has an empty part: the address is empty"},
  };
  for (const auto& [req, want] : cases) {
    SCOPED_TRACE(req.to);
    EXPECT_EQ(req.Validate().Text(), want);
  }
}

TEST(GrantRecords, OmitEmptyMembers) {
  EXPECT_EQ(*base::json::Marshal(GrantNewRequest{.agent = "s:x", .target = "s:y"}),
            R"({"agent":"s:x","target":"s:y"})");
  // agent, target, until and at stay empty here and must still be written as "", because they are
  // not marked omitempty; standing, why and the other unset optional members must vanish.
  Grant g;
  g.id = "g1";
  g.issuer = EndpointRef{.address = "s:a"};
  g.kinds = {"text"};
  EXPECT_EQ(*base::json::Marshal(g),
            R"({"id":"g1","issuer":{"address":"s:a"},"agent":"","target":"","kinds":["text"],"until":"","at":""})");
  // Starts from defaults, so members missing from the JSON must compare equal to the ones never
  // set in g.
  Grant back;
  ASSERT_TRUE(base::json::Unmarshal(*base::json::Marshal(g), back).ok());
  EXPECT_EQ(back, g);
}

}  // namespace
}  // namespace grant_test
}  // namespace vantel::protocol
