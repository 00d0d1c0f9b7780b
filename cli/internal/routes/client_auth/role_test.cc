#include "cli/internal/routes/client_auth/role.h"

#include <gtest/gtest.h>

#include "base/testing.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"

namespace vantel::client_auth {
namespace role_test {
namespace {

TEST(CheckRole, Table) {
  auto kind = [](std::string_view verb) { return std::string(verb == "mcp" ? "mcp" : "cli"); };
  struct Case {
    std::string role, key, verb, want;
  } cases[] = {
      {"", "", "", ""},
      {"agent", "", "mcp", ""},
      {"person", "", "", kErrPersonNeedsKey.Text()},
      {"person", "k", "", ""},
      {"person", "k", "mcp", kErrPersonMCP.Text()},
      {"person", "k", "sessions", ""},
      {"Person", "k", "", R"(--role "Person": want person or agent)"},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckRole(c.role, c.key, c.verb, kind).Text(), c.want) << c.role;
}

TEST(RoleSigners, PersonKeyAloneEvenWithAnAgent) {
  testing::TempDir dir;
  testing::ScopedEnv home("HOME", dir.path());
  std::string person = testkeys::Keygen(dir.path(), "person", "ed25519");
  std::string held = testkeys::Keygen(dir.path(), "held", "ed25519");
  testkeys::Agent agent(dir.Join("agent.sock"));
  agent.Add(held);
  testing::ScopedEnv sock("SSH_AUTH_SOCK", agent.sock());
  PersonKeyPath() = person;
  auto set = RoleSigners("");
  PersonKeyPath().clear();
  ASSERT_TRUE(set.ok()) << set.error().Text();
  ASSERT_EQ(set->signers.size(), 1u);
  EXPECT_EQ(AuthorizedKey(set->signers[0]->Public()), testkeys::PubLine(person));
}

TEST(AgentSignerRefresher, KeepsTheOldSignersWhenTheAgentEmpties) {
  testing::TempDir dir;
  testing::ScopedEnv home("HOME", dir.path());
  std::string held = testkeys::Keygen(dir.path(), "held", "ed25519");
  testkeys::Agent agent(dir.Join("agent.sock"));
  agent.Add(held);
  testing::ScopedEnv sock("SSH_AUTH_SOCK", agent.sock());
  auto first = LoadSigners("");
  ASSERT_TRUE(first.ok());
  auto cell = std::make_shared<std::function<void()>>(first->close);
  SignerRefresher refresh = AgentSignerRefresher(cell, "");
  auto again = refresh();
  ASSERT_TRUE(again.has_value());
  ASSERT_EQ(again->size(), 1u);
  EXPECT_FALSE(first->signers[0]->Sign("x").ok());  // the replaced connection is closed
  EXPECT_TRUE((*again)[0]->Sign("x").ok());

  {
    // The agent's socket is gone from the environment: the reload gives the
    // default key, not agent signers, and the attach keeps signing with the
    // agent connection it has.
    testing::ScopedEnv gone("SSH_AUTH_SOCK", dir.Join("no-agent.sock"));
    EXPECT_FALSE(refresh().has_value());
  }
  EXPECT_TRUE((*again)[0]->Sign("x").ok());
  (*cell)();
}

}  // namespace
}  // namespace role_test
}  // namespace vantel::client_auth
