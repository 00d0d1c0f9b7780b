// Which gateways the watcher takes from a configuration, and the names it
// shows them by, through the configuration's own resolver.
#include <gtest/gtest.h>

#include "base/io.h"
#include "cli/internal/routes/agent_target/config_resolver.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/verbs/agent/agent_verb.h"

namespace vantel::verbs::agent {
namespace agent_gateways_test {
namespace {

client_config::Config Parse(const std::string& json) {
  client_config::Config cfg;
  base::Error err = cfg.UnmarshalJSON(json);
  EXPECT_FALSE(err) << err.Text();
  return cfg;
}

// The relay gateways the relay tool would list.
quillane_matrix::MatrixPtr Matrix() {
  base::Result<quillane_matrix::MatrixPtr> m = quillane_matrix::Parse(R"({"schema": 2,
    "gateways": [{"id": "fp-a", "name": "A", "relays": {"system": "r1", "edges": []}},
                 {"id": "fp-e", "name": "E", "relays": {"system": "r1", "edges": []}},
                 {"id": "fp-f", "name": "F", "relays": {"system": "r1", "edges": []}}],
    "relays": [{"id": "r1", "kind": "system", "origin": "https://r1.example"}],
    "defaults": {"gateway": "fp-a"}})");
  EXPECT_TRUE(m.ok()) << m.error().Text();
  return m.ok() ? *m : nullptr;
}

constexpr char kBoxes[] = R"({"last_gateway": "fp-a",
  "boxes": {
    "0000000a": {"id": "0000000a", "name": "alpha", "gateway_fp": "fp-a", "users": [{"name": "me"}], "last_user": "me"},
    "0000000b": {"id": "0000000b", "local": true, "users": [{"name": "me"}], "last_user": "me"},
    "0000000c": {"id": "0000000c", "ssh_hosts": ["h1", "h2"], "pinned_host": "h2", "users": [{"name": "me"}], "last_user": "me"},
    "0000000d": {"id": "0000000d", "ssh_hosts": ["h3", "h4"], "users": [{"name": "me"}], "last_user": "me"},
    "0000000e": {"id": "0000000e", "gateway_fp": "fp-e", "users": [{"name": "me"}]}
  },
  "gateways": {
    "legacy": {"kind": "ssh", "users": [{"name": "bob"}], "last_user": "bob"},
    "fp-a": {"pinned": true},
    "local": {"kind": "local"},
    "h1": {"kind": "ssh"}, "h2": {"kind": "ssh"}, "h3": {"kind": "ssh"}, "h4": {"kind": "ssh"},
    "lonely": {"kind": "ssh"}
  }})";

TEST(ConfiguredAgentKeys, OneKeyPerBoxWithASelectedUserAndTheLegacyEntriesOfNoBox) {
  // fp-e has users but none selected; lonely none at all; the entries of
  // fp-a and of the ssh hosts are their boxes'.
  EXPECT_EQ(ConfiguredAgentKeys(Parse(kBoxes)),
            (std::vector<std::string>{"fp-a", "h2", "h3", "legacy", "local"}));
}

TEST(ResolveAgentGateway, NamesAndUsers) {
  const client_config::Config cfg = Parse(kBoxes);
  const agent_target::ConfigResolver resolver(Matrix(), cfg);
  struct Case {
    std::string selector;
    std::string fp, user, name;
  } cases[] = {
      {"local", "local", "me", "local"},
      {"fp-a", "fp-a", "me", "alpha"},     // the configured name leads back to it
      {"alpha", "fp-a", "me", "alpha"},
      {"h2", "h2", "me", "h2"},
      {"bob@legacy", "legacy", "bob", "legacy"},  // no configured name: the gateway word
      {"", "fp-a", "me", "alpha"},         // the pinned gateway
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    base::Result<agent_monitor::Gateway> gw = ResolveAgentGateway(c.selector, resolver, cfg);
    ASSERT_TRUE(gw.ok()) << gw.error().Text();
    EXPECT_EQ(gw->rs.GatewayFP, c.fp);
    EXPECT_EQ(gw->rs.User, c.user);
    EXPECT_EQ(gw->name, c.name);
  }
}

TEST(AgentGateways, AKeyThatFailsIsSkippedWithAWarningUnlessNothingElseResolves) {
  struct Case {
    std::string config;
    std::string run_user;
    std::vector<std::string> names;  // empty: the verb fails
    std::string warnings;
    std::string error;
  } cases[] = {
      // The ssh box's host is the name of two relay boxes: it is skipped,
      // and they are shown by their fingerprints, their names leading to
      // neither.
      {R"({"boxes": {
          "0000000b": {"id": "0000000b", "ssh_hosts": ["h5"], "users": [{"name": "me"}], "last_user": "me"},
          "0000000e": {"id": "0000000e", "name": "h5", "gateway_fp": "fp-e", "users": [{"name": "me"}], "last_user": "me"},
          "0000000f": {"id": "0000000f", "name": "h5", "gateway_fp": "fp-f", "users": [{"name": "me"}], "last_user": "me"}}})",
       "", {"fp-e", "fp-f"}, verb_kit::testing::Prog() + " agent: skipping configured gateway h5: gateway \"h5\" is ambiguous:", ""},
      // Nothing else to watch: the failure is the verb's.
      {R"({"boxes": {
          "0000000b": {"id": "0000000b", "ssh_hosts": ["h5"], "users": [{"name": "me"}], "last_user": "me"},
          "0000000e": {"id": "0000000e", "name": "h5", "gateway_fp": "fp-e"},
          "0000000f": {"id": "0000000f", "name": "h5", "gateway_fp": "fp-f"}}})",
       "", {}, verb_kit::testing::Prog() + " agent: skipping configured gateway h5: ", "gateway \"h5\" is ambiguous:"},
      // No box with a selected user: the pinned gateway, with the run's user.
      {R"({"last_gateway": "fp-a", "boxes": {
          "0000000a": {"id": "0000000a", "gateway_fp": "fp-a", "users": [{"name": "me"}]}}})",
       "me", {"fp-a"}, "", ""},
      {R"({"last_gateway": "fp-a", "boxes": {
          "0000000a": {"id": "0000000a", "gateway_fp": "fp-a", "users": [{"name": "me"}]}}})",
       "", {}, "", "no user given and none pinned"},
  };
  verb_kit::testing::EnsureTree();  // the warnings name the program
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    const client_config::Config cfg = Parse(c.config);
    const agent_target::ConfigResolver resolver(Matrix(), cfg);
    base::StringWriter warn;
    base::Result<std::vector<agent_monitor::Gateway>> gws = AgentGateways({}, resolver, warn, cfg, c.run_user);
    EXPECT_EQ(warn.data().substr(0, c.warnings.size()), c.warnings) << warn.data();
    if (c.names.empty()) {
      ASSERT_FALSE(gws.ok());
      EXPECT_EQ(gws.error().Text().substr(0, c.error.size()), c.error) << gws.error().Text();
      continue;
    }
    ASSERT_TRUE(gws.ok()) << gws.error().Text();
    std::vector<std::string> names;
    for (const agent_monitor::Gateway& g : *gws) names.push_back(g.name);
    EXPECT_EQ(names, c.names);
  }
}

}  // namespace
}  // namespace agent_gateways_test
}  // namespace vantel::verbs::agent
