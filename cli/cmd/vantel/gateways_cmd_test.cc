// The gateways verb as a whole process: a private HOME, the relay tool and
// daemon stand-ins, and the daemon stand-ins behind them.
#include "cli/cmd/vantel/gateways_cmd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/client_auth/testkeys_test.h"
#include "cli/cmd/vantel/cmd_run_test.h"
#include "cli/cmd/vantel/cmd_test_main.h"
#include "cli/cmd/vantel/gateways_internal.h"
#include "cli/internal/build_channel/build_channel.h"
#include "cli/internal/local_session/local_session.h"
#include "cli/internal/local_transport/local_transport.h"
#include "core/protocol/address.h"
#include "standin/harness.h"
#include "standin/quillane_harness.h"

namespace vantel::cmd {
namespace {

using testing::Prog;
using testing::RunOutcome;

class GatewaysVerb : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(base::MkdirAll(UserDir(), 0700)); }
  std::string UserDir() const { return home_.Join(".vantel"); }
  std::string ConfigFile() const { return UserDir() + "/" + std::string(build_channel::Names().ClientConfigFile); }
  std::string ConfigText() const { return vantel::testing::ReadFileOrEmpty(ConfigFile()); }
  void WriteConfig(const std::string& json) { ASSERT_FALSE(base::WriteFile(ConfigFile(), json, 0600)); }
  // The relay tool stand-in answers `routes --json` from the fixture.
  void UseRoutes(const std::string& fixture) {
    ASSERT_FALSE(base::WriteFile(
        scenario_, R"({"routes":{"fixture":)" + base::Quote(vantel::testing::SourceDir() + "/cli/cmd/vantel/testdata/" + fixture) + "}}",
        0600));
  }
  std::string Tool() const { return base::Quote(standin::QuillaneBinDir() + "/quillane-cli"); }
  RunOutcome Run(const std::vector<std::string>& args) { return testing::RunProgram(home_.path(), args); }

  vantel::testing::TempDir home_;
  std::string scenario_ = home_.Join("quillane-scenario.json");
  vantel::testing::ScopedEnv scenario_env_{"QUILLANE_STANDIN_SCENARIO", scenario_};
  vantel::testing::ScopedEnv state_{"VANTEL_STATE_DIR", home_.Join("state")};
};

TEST_F(GatewaysVerb, ArgumentChecks) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err_head;  // the first line of standard error
    std::string out_head;  // the start of standard output
  } cases[] = {
      {{"gw", "bogus"}, 2, Prog() + ": gateways: unknown subcommand \"bogus\"", ""},
      {{"gateways", "add"}, 2, Prog() + ": gateways add: takes [user@]<gateway> [--user <u>]...", ""},
      {{"gw", "use"}, 2, Prog() + ": gateways use: takes <fp|name> [<user>], got 0 arguments", ""},
      {{"gw", "use", "a", "b", "c"}, 2, Prog() + ": gateways use: takes <fp|name> [<user>], got 3 arguments", ""},
      {{"gw", "name", "a"}, 2, Prog() + ": gateways name: takes <fp|name> <short>, got 1 arguments", ""},
      {{"gw", "user", "a", "frob", "u"}, 2, Prog() + ": gateways user: takes <fp|name> add|rm <user>", ""},
      {{"gw", "list", "--json", "x"}, 2, Prog() + ": gateways list: unexpected argument(s): --json x", ""},
      {{"gw", "list", "--yaml"}, 2, Prog() + ": gateways list: unexpected argument(s): --yaml", ""},
      // A help word after the arguments answers with the page, whatever the count.
      {{"gateway", "use", "a", "b", "c", "--help"}, 0, "", Prog() + " gateways use — "},
      {{"gw", "add", "x", "-h"}, 0, "", Prog() + " gateways add — "},
  };
  WriteConfig("{}");
  const std::string before = ConfigText();
  for (const Case& c : cases) {
    RunOutcome r = Run(c.args);
    std::string line = r.err.substr(0, r.err.find('\n'));
    EXPECT_EQ(r.code, c.code) << c.args[1] << " " << r.err;
    EXPECT_EQ(line, c.err_head) << c.args[1];
    EXPECT_EQ(r.out.substr(0, c.out_head.size()), c.out_head) << c.args[1];
    if (c.code == 2) {
      EXPECT_NE(r.err.find("\n\n" + Prog() + " gateways"), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(ConfigText(), before);
}

TEST_F(GatewaysVerb, ListJSONOfNothingIsAnEmptyArray) {
  RunOutcome r = Run({"gw", "list", "--json"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_EQ(r.err, Prog() + ": no quillane routes — run `quillane bootstrap <blob> <pin>`\n");
}

// This machine's box, which is also relay gateway 3fa9…; another relay
// gateway; two ssh routes.
constexpr const char* kListConfig = R"({"quillane_bin": %s,
  "boxes": {
    "0000000a": {"id": "0000000a", "name": "studio", "local": true, "host_fp": "9c2e7f00aa",
                 "gateway_fp": "3fa9000000000000000000000000000000000000000000000000000000000001",
                 "users": [{"name": "alice"}, {"name": "bob"}], "last_user": "alice"},
    "0000000b": {"id": "0000000b", "ssh_hosts": ["devbox"], "users": [{"name": "carol"}], "last_user": "carol"}
  },
  "gateways": {"local": {"kind": "local"}, "devbox": {"kind": "ssh"}, "lab": {"kind": "ssh"}},
  "last_gateway": "local"
})";

TEST_F(GatewaysVerb, ListAndListJSONMatchTheirGoldens) {
  UseRoutes("gateways_routes.json");
  WriteConfig(base::Sprintf(kListConfig, Tool()));
  const std::string before = ConfigText();

  RunOutcome text = Run({"gw", "list"});
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out,
            "local  studio  9c2e7f00aa  alice  not detected — no " + std::string(build_channel::Names().Daemon) +
                " answering on this machine\n"
                "                           bob\n" +
                base::strings::Repeat("─", 78 + build_channel::Names().Daemon.size()) +
                "\n"
                "GATEWAY  FP        RELAYS  USERS  SESSIONS  DEFAULT\n"
                "studio   3fa90000  1       2      0         —\n"
                "Work     3fb10000  2       0      0         yes\n");

  RunOutcome json = Run({"gw", "list", "--json"});
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out, vantel::testing::ReadFileOrEmpty(vantel::testing::SourceDir() +
                                                        "/cli/cmd/vantel/testdata/gateways_list.json"));
  EXPECT_EQ(ConfigText(), before);
}

// A daemon stand-in where alice may log in with the fixture's key, listing
// the given session ids, with further scenario members.
std::string DaemonScenario(const std::string& key, const std::vector<std::string>& sids,
                           const std::string& members = "") {
  std::string list;
  for (const std::string& sid : sids) list += std::string(list.empty() ? "" : ",") + R"({"sid":")" + sid + R"("})";
  return R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"alice":{"enrolled":[")" +
         client_auth::testkeys::PubLine(key) + R"("]}})" + (members.empty() ? "" : "," + members) +
         R"(},"control":{"session.list":{"reply":{"sessions":[)" + list + "]}}}}";
}

// Over two relay gateways; without a terminal a run names its user.
TEST_F(GatewaysVerb, BareListingMarksSessionsOverEachRelayGateway) {
  const std::string key = client_auth::testkeys::Keygen(home_.path(), "id", "ed25519");
  auto a = client_auth::testkeys::StartStandin(DaemonScenario(key, {"a-live"}));
  auto b = client_auth::testkeys::StartStandin(DaemonScenario(key, {"b-live", "b-other"}));
  ASSERT_TRUE(a && b);
  auto relay = standin::QuillaneStandin::Start({.scenario_json = R"({"ravudid_sockets":{"gw-a":)" +
                                                                 base::Quote(a->socket_path()) + R"(,"gw-b":)" +
                                                                 base::Quote(b->socket_path()) + "}}"});
  ASSERT_TRUE(relay.ok()) << relay.error().Text();
  UseRoutes("gateways_two_relays.json");
  WriteConfig(base::Sprintf(R"({"quillane_bin": %s, "socket": %s, "last_gateway": "gw-a",
    "boxes": {"0000000a": {"id": "0000000a", "gateway_fp": "gw-a", "users": [{"name": "alice"}], "last_user": "alice"},
              "0000000b": {"id": "0000000b", "gateway_fp": "gw-b", "users": [{"name": "alice"}], "last_user": "alice"}}})",
                            Tool(), base::Quote((*relay)->socket_path())));
  ASSERT_TRUE(local_session::Create("gw-a", "gw-a", "alice", "web", 1, "a-live", "").ok());
  ASSERT_TRUE(local_session::Create("gw-a", "gw-a", "alice", "old", 2, "a-gone", "").ok());
  ASSERT_TRUE(local_session::Create("gw-b", "gw-b", "alice", "db", 3, "b-live", "").ok());
  ASSERT_TRUE(local_session::Create("gw-b", "gw-b", "mallory", "x", 4, "b-other", "").ok());

  RunOutcome r = Run({"-i", key, "--user", "alice", "gw"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "alpha (gw-a)\n"
            "  alice:\n"
            "    old ○ dead\n"
            "    web ● live\n"
            "beta (gw-b)\n"
            "  alice:\n"
            "    db ● live\n"
            "  (unowned):\n"
            "    x\n");
}

// Naming the local box; without a terminal a run names its user.
TEST_F(GatewaysVerb, NameStoresTheDaemonsNamesOnceALoginReportedTheBox) {
  const std::string key = client_auth::testkeys::Keygen(home_.path(), "id", "ed25519");
  // The host fingerprint this machine's daemon derives from its instance id.
  auto d = client_auth::testkeys::StartStandin(DaemonScenario(
      key, {},
      R"("instance_id":"box-1","result":{"box_fp":"bfp-local-1","host_fp":")" + protocol::HostFP("box-1") +
          R"("}},"box_names":{"mode":"store","default_name":"host1")"));
  ASSERT_TRUE(d);
  // This machine's daemon, on the socket the HOME names.
  std::string local_sock;
  {
    vantel::testing::ScopedEnv home("HOME", home_.path());
    ASSERT_TRUE(local_transport::userSocket(local_sock));
  }
  ASSERT_FALSE(base::MkdirAll(local_sock.substr(0, local_sock.rfind('/')), 0700));
  ASSERT_EQ(::symlink(d->socket_path().c_str(), local_sock.c_str()), 0);
  WriteConfig(R"({"last_gateway": "local", "gateways": {"local": {"kind": "local"}},
    "boxes": {"0000000a": {"id": "0000000a", "local": true, "users": [{"name": "alice"}], "last_user": "alice"}}})");

  RunOutcome list = Run({"-i", key, "gw", "list"});  // its login reports the box
  ASSERT_EQ(list.code, 0) << list.err;
  ASSERT_NE(ConfigText().find("bfp-local-1"), std::string::npos) << ConfigText();

  RunOutcome named = Run({"-i", key, "--user", "alice", "gw", "name", "local", "build1"});
  EXPECT_EQ(named.code, 0) << named.err;
  EXPECT_EQ(named.err, "");
  auto log = d->FrameLog();
  ASSERT_TRUE(log.ok());
  std::vector<std::string> sent;
  for (const auto& line : *log) {
    if (line.dir == "in" && line.verb == "box.name.set") sent.push_back(line.raw);
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"("payload":{"box_fp":"bfp-local-1","short_name":"build1"})"), std::string::npos) << sent[0];
  client_config::Config cfg;
  ASSERT_TRUE(cfg.UnmarshalJSON(ConfigText()).ok());
  EXPECT_EQ(cfg.GatewayName("local"), "build1");
}

TEST(GatewaysOps, ApplyGatewayAddAllOrNothing) {
  client_config::Config cfg;
  ASSERT_TRUE(cfg.UnmarshalJSON(R"({"gateways":{"local":{"kind":"local"}}})").ok());
  const client_config::Config before = cfg;
  EXPECT_TRUE(gw::ApplyGatewayAdd(cfg, "local", {"alice", "bad name", "bob"}));
  EXPECT_EQ(cfg.GatewayUsers("local").size(), 0u);
  EXPECT_EQ(cfg.MarshalJSON().value(), before.MarshalJSON().value());

  ASSERT_FALSE(gw::ApplyGatewayAdd(cfg, "local", {"bob", "carol"}));
  EXPECT_EQ(cfg.GatewaySelectedUser("local"), "bob");  // the first ever added
  ASSERT_FALSE(gw::ApplyGatewayAdd(cfg, "local", {"dave"}));
  EXPECT_EQ(cfg.GatewaySelectedUser("local"), "bob");  // later additions keep it
  EXPECT_EQ(gw::GatewayUserChange("add", "u", "k"), "add user u to gateway k");
  EXPECT_EQ(gw::GatewayUserChange("rm", "u", "k"), "remove user u from gateway k");
}

TEST(GatewaysOps, LocalTargets) {
  client_config::Config cfg;
  ASSERT_TRUE(cfg.UnmarshalJSON(R"({"gateways":{"local":{"kind":"local"}},
    "boxes":{"0000000a":{"id":"0000000a","local":true,"name":"studio"}}})")
                  .ok());
  struct Case {
    std::vector<std::string> words;
    bool local;
    bool named;
  } cases[] = {
      {{"add", "alice@local"}, true, true},
      {{"add", "--user", "alice", "local"}, true, true},
      {{"add", "local#relay"}, true, true},
      {{"add", "alice@studio"}, false, true},
      {{"add", "alice@3fa9"}, false, false},
      {{"user", "local", "add", "u"}, true, false},
      {{"name", "studio", "x"}, false, true},
      {{"use", "STUDIO"}, false, true},
      {{"use", "3fa9"}, false, false},
      {{"add"}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gw::LocalGatewayTargeted(c.words), c.local) << c.words[1];
    EXPECT_EQ(gw::LocalNameTargeted(c.words, cfg), c.named) << c.words[1];
  }
}

}  // namespace
}  // namespace vantel::cmd
