// The gateways verb as a whole process: a private HOME, the relay tool and
// daemon stand-ins, and the daemon stand-ins behind them.
#include "cli/verbs/gateways/gateways_cmd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/verbs/gateways/gateways_internal.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "core/protocol/address.h"
#include "standin/harness.h"
#include "standin/quillane_harness.h"

namespace vantel::verbs::gateways {
namespace gateways_cmd_test {
namespace {

using verb_kit::testing::Prog;
using verb_kit::testing::RunOutcome;

class GatewaysVerb : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(base::MkdirAll(UserDir(), 0700)); }
  std::string UserDir() const { return home_.Join(".vantel"); }
  std::string ConfigFile() const { return UserDir() + "/" + std::string(build_channel::Names().ClientConfigFile); }
  std::string ConfigText() const { return vantel::testing::ReadFileOrEmpty(ConfigFile()); }
  void WriteConfig(const std::string& json) { ASSERT_FALSE(base::WriteFile(ConfigFile(), json, 0600)); }
  // The relay tool stand-in answers `routes --json` from the fixture (a path
  // below the source root).
  void UseRoutes(const std::string& fixture) {
    ASSERT_FALSE(base::WriteFile(
        scenario_, R"({"routes":{"fixture":)" + base::Quote(vantel::testing::SourceDir() + "/" + fixture) + "}}",
        0600));
  }
  std::string Tool() const { return base::Quote(standin::QuillaneBinDir() + "/quillane-cli"); }
  RunOutcome Run(const std::vector<std::string>& args) { return verb_kit::testing::RunProgram(home_.path(), args); }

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
      {{"gw", "list", "--yaml"}, 2, Prog() + ": gateways list: flag provided but not defined: -yaml", ""},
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
  UseRoutes("cli/verbs/gateways/testdata/gateways_routes.json");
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
                                                        "/cli/verbs/gateways/testdata/gateways_list.json"));
  EXPECT_EQ(ConfigText(), before);
}

// The screen's lines without their trailing blanks, up to the last that
// shows anything.
std::string ScreenText(const std::string& screen) {
  std::vector<std::string> lines = base::strings::Split(screen, "\n");
  for (std::string& line : lines) line = base::strings::TrimRight(line, " ");
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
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
  UseRoutes("cli/verbs/testdata/gateways_two_relays.json");
  WriteConfig(base::Sprintf(R"({"quillane_bin": %s, "socket": %s, "last_gateway": "gw-a",
    "boxes": {"0000000a": {"id": "0000000a", "gateway_fp": "gw-a", "users": [{"name": "alice"}], "last_user": "alice"},
              "0000000b": {"id": "0000000b", "gateway_fp": "gw-b", "users": [{"name": "alice"}], "last_user": "alice"}}})",
                            Tool(), base::Quote((*relay)->socket_path())));
  ASSERT_TRUE(local_session::Create("gw-a", "gw-a", "alice", "web", 1, "a-live", "").ok());
  ASSERT_TRUE(local_session::Create("gw-a", "gw-a", "alice", "old", 2, "a-gone", "").ok());
  ASSERT_TRUE(local_session::Create("gw-b", "gw-b", "alice", "db", 3, "b-live", "").ok());
  ASSERT_TRUE(local_session::Create("gw-b", "gw-b", "mallory", "x", 4, "b-other", "").ok());

  const std::string want =
      "alpha (gw-a)\n"
      "  alice:\n"
      "    old ○ dead\n"
      "    web ● live\n"
      "beta (gw-b)\n"
      "  alice:\n"
      "    db ● live\n"
      "  (unowned):\n"
      "    x\n";
  RunOutcome r = Run({"-i", key, "--user", "alice", "gw"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, want);

  // `gw | cat` typed at a terminal: the run finds its user itself.
  if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
  verb_kit::testing::TmuxRun piped(home_.path(), {"-i", key, "gw"}, {}, {.pipe = "cat"});
  ASSERT_TRUE(piped.started());
  EXPECT_EQ(piped.WaitForExit(), 0) << piped.Screen();
  EXPECT_EQ(ScreenText(piped.Screen()), want);
}

// This machine's daemon, for naming its box: a stand-in on the socket the
// HOME names, where alice logs in with key; each login reports the box's
// fingerprints, and box.name.set is answered as the box_names members say.
class NamingTheLocalBox : public GatewaysVerb {
 protected:
  void SetUp() override {
    GatewaysVerb::SetUp();
    key_ = client_auth::testkeys::Keygen(home_.path(), "id", "ed25519");
    vantel::testing::ScopedEnv home("HOME", home_.path());
    ASSERT_TRUE(local_transport::userSocket(local_sock_));
    ASSERT_FALSE(base::MkdirAll(local_sock_.substr(0, local_sock_.rfind('/')), 0700));
  }

  // A fresh daemon and configuration, then one listing whose login reports
  // the box; false when that did not happen.
  bool StartDaemon(const std::string& box_names) {
    // The host fingerprint this machine's daemon derives from its instance id.
    daemon_ = client_auth::testkeys::StartStandin(DaemonScenario(
        key_, {},
        R"("instance_id":"box-1","result":{"box_fp":"bfp-local-1","host_fp":")" + protocol::HostFP("box-1") +
            R"("}},"box_names":{)" + box_names));
    if (!daemon_) return false;
    ::unlink(local_sock_.c_str());
    if (::symlink(daemon_->socket_path().c_str(), local_sock_.c_str()) != 0) return false;
    WriteConfig(R"({"last_gateway": "local", "gateways": {"local": {"kind": "local"}},
      "boxes": {"0000000a": {"id": "0000000a", "local": true, "users": [{"name": "alice"}], "last_user": "alice"}}})");
    RunOutcome list = Run({"-i", key_, "gw", "list"});
    EXPECT_EQ(list.code, 0) << list.err;
    return list.code == 0 && ConfigText().find("bfp-local-1") != std::string::npos;
  }

  // The box.name.set requests the daemon received, as sent.
  std::vector<std::string> NameRequests() {
    std::vector<std::string> sent;
    auto log = daemon_->FrameLog();
    EXPECT_TRUE(log.ok());
    if (!log.ok()) return sent;
    for (const auto& line : *log) {
      if (line.dir == "in" && line.verb == "box.name.set") sent.push_back(line.raw);
    }
    return sent;
  }

  // `gw name local build1`: off a terminal naming its user, or on a real
  // terminal without one. Standard error, or the screen on a terminal.
  RunOutcome NameBuild1(bool on_terminal) {
    if (!on_terminal) return Run({"-i", key_, "--user", "alice", "gw", "name", "local", "build1"});
    verb_kit::testing::TmuxRun run(home_.path(), {"-i", key_, "gw", "name", "local", "build1"});
    EXPECT_TRUE(run.started());
    RunOutcome r;
    r.code = run.WaitForExit();
    r.err = run.Screen();
    return r;
  }

  std::string key_;
  std::string local_sock_;
  std::unique_ptr<standin::DaemonStandin> daemon_;
};

TEST_F(NamingTheLocalBox, TheDaemonStoresTheNameAndTheClientKeepsItsAnswer) {
  for (bool on_terminal : {false, true}) {
    SCOPED_TRACE(on_terminal ? "on a terminal" : "off a terminal");
    if (on_terminal && !base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    ASSERT_TRUE(StartDaemon(R"("mode":"store","default_name":"host1")")) << ConfigText();
    RunOutcome named = NameBuild1(on_terminal);
    EXPECT_EQ(named.code, 0) << named.err;
    if (!on_terminal) {
      EXPECT_EQ(named.err, "");
    }
    std::vector<std::string> sent = NameRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"("payload":{"box_fp":"bfp-local-1","short_name":"build1"})"), std::string::npos)
        << sent[0];
    client_config::Config cfg;
    ASSERT_TRUE(cfg.UnmarshalJSON(ConfigText()).ok());
    EXPECT_EQ(cfg.GatewayName("local"), "build1");
  }
}

TEST_F(NamingTheLocalBox, AnOlderDaemonNamesTheBoxHereAndARefusalSavesNothing) {
  const std::string daemon(build_channel::Names().Daemon);
  struct Case {
    const char* name;
    std::string box_names;
    int code;
    std::string line;  // on standard error
    bool named_here;
  } cases[] = {
      {"older daemon", R"("mode":"unknown_verb")", 0,
       Prog() + ": " + daemon + " on local does not store box names yet (older than this cli); named on this client only",
       true},
      {"refusal", R"("mode":"refuse","refusal":"name taken")", 1, Prog() + ": local: name taken", false},
  };
  for (const Case& c : cases) {
    for (bool on_terminal : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (on_terminal ? ", on a terminal" : ", off a terminal"));
      if (on_terminal && !base::LookPath("tmux").ok()) continue;
      ASSERT_TRUE(StartDaemon(c.box_names)) << ConfigText();
      const std::string before = ConfigText();
      RunOutcome named = NameBuild1(on_terminal);
      EXPECT_EQ(named.code, c.code) << named.err;
      if (on_terminal) {
        EXPECT_NE(named.err.find(c.line), std::string::npos) << named.err;
      } else {
        EXPECT_EQ(named.err, c.line + "\n");
      }
      EXPECT_EQ(NameRequests().size(), 1u);
      if (!c.named_here) {
        EXPECT_EQ(ConfigText(), before);
        continue;
      }
      client_config::Config cfg;
      ASSERT_TRUE(cfg.UnmarshalJSON(ConfigText()).ok());
      EXPECT_EQ(cfg.GatewayName("local"), "build1");
      EXPECT_EQ(cfg.BoxFor("local")->NameFrom, client_config::kNameFromOperator);
    }
  }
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
}  // namespace gateways_cmd_test
}  // namespace vantel::verbs::gateways
