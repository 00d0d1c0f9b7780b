#include "cli/cmd/vantel/cmd_start_identity.h"

#include <gtest/gtest.h>

#include "base/testing.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/routes/agent_target/box_target.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::cmd {
using verb_kit::GatewayKeyForm;

namespace cmd_start_identity_test {
namespace {

using client_config::BoxPref;
using client_config::Config;
using client_config::UserPref;
using verb_kit::testing::Prog;

TEST(NeedsNoSelectedUser, Table) {
  // A sub-verb's address comes from its own usage check, which reads the help tree.
  verb_kit::testing::EnsureTree();
  struct Case {
    std::string verb;
    std::vector<std::string> words;
    bool want;
  };
  const Case cases[] = {
      {"sessions", {}, false},          // the selected route's listing logs in as its user
      {"sessions", {"--json"}, false},  // flags are neither a sub-verb nor a prefix
      {"sessions", {"alice@build"}, true},            // a listing prefix
      {"sessions", {"build"}, true},
      {"sessions", {"new"}, false},
      {"sessions", {"--json", "status"}, false},
      {"sessions", {"read", "build/abc"}, true},  // the address names its gateway, whose user the verb finds
      {"sessions", {"read", "alice@build/abc"}, true},  // the address names the user
      {"sessions", {"status", "--json", "alice@build/abc"}, true},  // flags before the address
      {"sessions", {"release"}, false},
      {"gw", {"list"}, true},
      {"gateways", {"list", "--json"}, true},
      {"gateway", {"list"}, true},
      {"gw", {"use", "list"}, false},
      {"gw", {}, false},
      {"exec", {"list"}, false},
      {"", {}, false},
  };
  for (const Case& c : cases) {
    std::string line = c.verb;
    for (const std::string& w : c.words) line += " " + w;
    EXPECT_EQ(NeedsNoSelectedUser(c.verb, c.words), c.want) << line;
  }
}

TEST(GatewayKeyForm, Table) {
  const std::string fp64(64, 'a');
  EXPECT_EQ(GatewayKeyForm(fp64), "aaaaaaaa");
  EXPECT_EQ(GatewayKeyForm("0123456789ABCDEF"), "01234567");
  EXPECT_EQ(GatewayKeyForm("deadbeef"), "deadbeef");  // 8 or fewer: whole
  EXPECT_EQ(GatewayKeyForm("buildserver"), "buildserver");  // not hex
  EXPECT_EQ(GatewayKeyForm("local"), "local");
  EXPECT_EQ(GatewayKeyForm(""), "<fp|name>");
}

// Boxes: an ssh box with users, a relay gateway without any, the local box.
Config UserFixture() {
  Config c;
  c.BoxSet["0000000a"] = BoxPref{.ID = "0000000a", .Name = "build", .SSHHosts = {"build-a"},
                                 .Users = {UserPref{.Name = "bob"}}, .LastUser = "bob"};
  c.BoxSet["0000000b"] = BoxPref{.ID = "0000000b", .Name = "work", .GatewayFP = std::string(64, 'c')};
  c.BoxSet["0000000c"] = BoxPref{.ID = "0000000c", .SSHHosts = {"lab"}};
  c.BoxSet["0000000d"] = BoxPref{.ID = "0000000d", .Local = true};
  c.Gateways["local"].Kind = "local";  // enrolled, without a user
  return c;
}

TEST(RequireGatewayUser, Table) {
  verb_kit::testing::EnsureTree();
  const Config cfg = UserFixture();
  const std::string fp(64, 'c');
  struct Case {
    std::string user_flag, verb;
    std::vector<std::string> words;
    std::string gateway;
    bool terminal;
    std::string want_user;  // when want_err is empty
    std::string want_err;
  };
  const std::string remedy_work =
      "no user set for gateway work — run: " + Prog() + " gateways user cccccccc add <user>";
  const Case cases[] = {
      {"alice", "sessions", {"new"}, fp, false, "alice", ""},   // the flag wins
      {"", "sessions", {"new"}, "build-a", false, "bob", ""},   // the box's last user
      {"", "sessions", {"new"}, fp, true, "", ""},              // a terminal: the run asks later
      {"", "agent", {}, fp, false, "", ""},
      {"", "activity", {}, fp, false, "", ""},
      {"", "exec", {"x"}, fp, false, "", ""},
      {"", "notify", {"list"}, fp, false, "", ""},
      {"", "message", {"inbox"}, fp, false, "", ""},  // a reach group
      {"", "mcp", {}, fp, false, "", ""},
      {"", "sessions", {}, fp, false, "", remedy_work},  // the selected route's listing
      {"", "sessions", {"work"}, fp, false, "", ""},     // a listing prefix needs no user
      {"", "gw", {"list"}, fp, false, "", ""},
      {"", "sessions", {"new"}, fp, false, "", remedy_work},
      {"", "", {}, fp, false, "", remedy_work},  // a bare launch from a script
      {"", "sessions", {"new"}, "lab", false, "", "no user set for gateway lab — pass -user <name>"},
      {"", "sessions", {"new"}, "local", false, "",
       "no user set for gateway local — run: " + Prog() + " gateways user local add <user>"},
      // Several gateways and none the default: that is what is wrong.
      {"", "sessions", {"new"}, "", false, "",
       "4 gateways and none is the default: build-a, " + fp + ", lab, local — name one (`" + Prog() +
           " gateways list` shows them)"},
  };
  for (const Case& c : cases) {
    GatewayUserInputs in{.user_flag = c.user_flag,
                         .verb = c.verb,
                         .words = c.words,
                         .gateway = c.gateway,
                         .cfg = &cfg,
                         .stdin_terminal = c.terminal,
                         .display_name = [&cfg](std::string_view key) {
                           const BoxPref* b = cfg.BoxFor(key);
                           return b != nullptr ? b->DisplayName() : std::string(key);
                         }};
    base::Result<std::string> got = RequireGatewayUser(in);
    std::string line = c.verb + " @" + c.gateway;
    if (c.want_err.empty()) {
      ASSERT_TRUE(got.ok()) << line << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want_user) << line;
    } else {
      ASSERT_FALSE(got.ok()) << line;
      EXPECT_EQ(got.error().Text(), c.want_err) << line;
    }
  }

  // This machine's daemon reached with nothing enrolled: the account running
  // the program.
  Config bare = UserFixture();
  bare.Gateways.clear();
  base::Result<std::string> local = RequireGatewayUser(
      {.verb = "sessions", .words = {"new"}, .gateway = "local", .cfg = &bare, .stdin_terminal = false});
  ASSERT_TRUE(local.ok()) << local.error().Text();
  EXPECT_EQ(*local, agent_target::LocalTenantUser());

  // No gateway at all.
  const Config empty;
  base::Result<std::string> none =
      RequireGatewayUser({.verb = "sessions", .words = {"new"}, .cfg = &empty, .stdin_terminal = false});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(),
            "no gateway to reach — pair this device with `quillane bootstrap <blob> <pin>` (blob + PIN from the "
            "console), or start " + std::string(build_channel::Names().Daemon) + " on this machine and run `" +
                Prog() + " local`");
}

// The agent refresher is installed only for signers that came from the
// agent, and over the cell whose close operation the run calls at its end.
TEST(RunCredentials, AgentSignersInstallTheRefresher) {
  vantel::testing::TempDir dir;
  vantel::testing::ScopedEnv home("HOME", dir.path());
  const std::string key = client_auth::testkeys::Keygen(dir.path(), "k", "ed25519");
  client_auth::testkeys::Agent agent(dir.Join("agent.sock"));
  agent.Add(key);
  vantel::testing::ScopedEnv sock("SSH_AUTH_SOCK", agent.sock());

  client_auth::RunSignerRefresher() = nullptr;
  std::shared_ptr<std::function<void()>> close;
  base::Result<client_auth::AuthState> from_file = RunCredentials("alice", key, &close);
  ASSERT_TRUE(from_file.ok()) << from_file.error().Text();
  EXPECT_EQ(from_file->user, "alice");
  ASSERT_EQ(from_file->signers.size(), 1u);
  EXPECT_FALSE(client_auth::RunSignerRefresher());
  ASSERT_TRUE(close && *close);
  (*close)();

  base::Result<client_auth::AuthState> from_agent = RunCredentials("", "", &close);
  ASSERT_TRUE(from_agent.ok()) << from_agent.error().Text();
  ASSERT_EQ(from_agent->signers.size(), 1u);
  EXPECT_TRUE(from_agent->signers[0]->Sign("x").ok());
  ASSERT_TRUE(client_auth::RunSignerRefresher());
  auto again = client_auth::RunSignerRefresher()();
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(from_agent->signers[0]->Sign("x").ok());  // the refresher closed the first connection
  (*close)();  // the run's end closes the one the refresher put in the cell
  EXPECT_FALSE((*again)[0]->Sign("x").ok());
  client_auth::RunSignerRefresher() = nullptr;
}

}  // namespace
}  // namespace cmd_start_identity_test
}  // namespace vantel::cmd
