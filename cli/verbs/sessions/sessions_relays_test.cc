// The listing of a relayed box as a whole process: the relay stand-in hands
// gw1's streams to one daemon stand-in and gw2's to another; the relay
// tool's stand-in exports gw1 ("gw-one": the system relay r1, the edges r2,
// with a LAN address on loopback, and r3) and gw2. Every dial goes through
// the relay selector, which books its outcome in relays.d/<gateway>.json.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/testing.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"
#include "standin/quillane_harness.h"

namespace vantel::verbs::sessions {
namespace sessions_relays_test {
namespace {

using verb_kit::testing::RunOutcome;

constexpr const char* kRoutes = R"({"schema": 2,
  "gateways": [
    {"id": "gw1", "name": "gw-one", "relays": {"system": "r1", "edges": ["r2", "r3"]}},
    {"id": "gw2", "name": "gw-two", "relays": {"system": "r1", "edges": []}},
    {"id": "../evil", "name": "evil-gw", "relays": {"system": "r1", "edges": []}}
  ],
  "relays": [
    {"id": "r1", "kind": "system", "origin": "wss://r1.test"},
    {"id": "r2", "kind": "edge", "origin": "wss://r2.test", "lan": ["wss://127.0.0.1:7443"],
     "faces": [{"address": "wss://127.0.0.1:7443", "face": "lan", "pick": "wss://127.0.0.1:7443@r2s",
                "dialable": true}]},
    {"id": "r3", "kind": "edge", "origin": "wss://r3.test"}
  ],
  "defaults": {"gateway": "gw1"}})";

// What the relay selector wrote after a listing that dialled r2.
constexpr const char* kBookedR2 = R"({
  "relays": [
    {
      "id": "r1",
      "observed": "untested"
    },
    {
      "id": "r2",
      "observed": "reachable"
    },
    {
      "id": "r3",
      "observed": "untested"
    }
  ]
})";

class SessionsRelays : public verb_kit::testing::SessionsProcess {
 protected:
  void SetUp() override {
    verb_kit::testing::SessionsProcess::SetUp();
    StartDaemon(R"({"sessions":[{"sid":"aa11gw1","name":"one","state":"live"}]})");
    gw2_ = client_auth::testkeys::StartStandin(
        R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"alice":{"enrolled":[")" +
        client_auth::testkeys::PubLine(key_) +
        R"("]}}},"control":{"session.*":{"reply":{"sessions":[{"sid":"bb22gw2","name":"two","state":"live"}]}}}})");
    ASSERT_TRUE(gw2_);
    ASSERT_FALSE(base::WriteFile(home_.Join("routes.json"), kRoutes, 0600));
  }

  // Starts the relay stand-in with further scenario members, and writes the
  // configuration that reaches it.
  void StartRelay(const std::string& members = "") {
    const std::string scenario =
        base::Sprintf(R"({"ravudid_sockets": {"gw1": %s, "gw2": %s, "../evil": %s},
                          "routes": {"fixture": %s}%s})",
                      base::Quote(daemon_->socket_path()), base::Quote(gw2_->socket_path()),
                      base::Quote(daemon_->socket_path()), base::Quote(home_.Join("routes.json")),
                      members.empty() ? "" : ", " + members);
    ASSERT_FALSE(base::WriteFile(scenario_, scenario, 0600));
    auto relay = standin::QuillaneStandin::Start({.scenario_json = scenario});
    ASSERT_TRUE(relay.ok()) << relay.error().Text();
    relay_ = std::move(*relay);
    WriteConfig(base::Sprintf(R"({"quillane_bin": %s, "socket": %s,
      "boxes": {"0000000a": {"id": "0000000a", "gateway_fp": "gw1", "users": [{"name": "alice"}],
                             "last_user": "alice"}}})",
                              base::Quote(standin::QuillaneBinDir() + "/quillane-cli"),
                              base::Quote(relay_->socket_path())));
  }

  // The relays the relay stand-in was asked to open streams through.
  std::vector<std::string> OpenedThrough() const {
    std::vector<std::string> relays;
    auto log = relay_->Requests();
    EXPECT_TRUE(log.ok());
    if (!log.ok()) return relays;
    for (const standin::RequestLogLine& l : *log) {
      if (l.request["op"].text() == "open_stream") relays.push_back(l.request["relay"].text());
    }
    return relays;
  }

  std::string RelaysDir() const { return home_.Join(".vantel") + "/" + build_channel::StateName("relays.d"); }
  std::string GatewayFile(const std::string& gw) const { return RelaysDir() + "/" + gw + ".json"; }
  std::string FlatFile() const { return home_.Join(".vantel") + "/" + build_channel::StateName("relays.json"); }

  std::string scenario_ = home_.Join("quillane-scenario.json");
  vantel::testing::ScopedEnv scenario_env_{"QUILLANE_STANDIN_SCENARIO", scenario_};
  std::unique_ptr<standin::DaemonStandin> gw2_;
  std::unique_ptr<standin::QuillaneStandin> relay_;
};

TEST_F(SessionsRelays, TheListingDialsTheLANRelayFirstAndBooksItInTheGatewaysFile) {
  StartRelay();
  RunOutcome o = Run({"sessions", "alice@gw-one", "--json"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find(R"("sid":"aa11gw1")"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("bb22gw2"), std::string::npos) << o.out;
  // r2's LAN address is on loopback, which counts as a local network.
  EXPECT_EQ(OpenedThrough(), std::vector<std::string>{"r2"});

  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(GatewayFile("gw1")), kBookedR2);
  base::Result<base::FileInfo> file = base::Stat(GatewayFile("gw1"));
  base::Result<base::FileInfo> dir = base::Stat(RelaysDir());
  ASSERT_TRUE(file.ok() && dir.ok());
  EXPECT_EQ(file->mode, 0600u);
  EXPECT_EQ(dir->mode, 0700u);
}

TEST_F(SessionsRelays, ARefusalBeforeTheGatewayAcceptedIsExplainedAndNothingIsBooked) {
  const std::string d(build_channel::Names().Daemon);
  struct Case {
    std::string refusal;
    std::string line;
  } cases[] = {
      {"stream refused: gateway busy",
       "the gateway closed the stream before accepting it: gateway busy — on the gateway box run `" + d + " doctor`"},
      {"EOF", "the relay or the gateway closed the stream before the gateway accepted it — likely cause: on the "
              "gateway box restart " + d + " (`" + d + " restart`) and check `" + d + " doctor`; if " + d +
                  " is registered, this device may not be approved there; or the relay refused the stream (see "
                  "/transport)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    StartRelay(R"("open_stream": {"refuse_relays": {"r2": )" + base::Quote(c.refusal) + "}}");
    RunOutcome o = Run({"sessions", "alice@gw-one", "--json"});
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find(c.line), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(OpenedThrough(), std::vector<std::string>{"r2"});
    EXPECT_FALSE(base::Stat(GatewayFile("gw1"))->exists);
    ASSERT_FALSE(relay_->Stop());
  }
}

TEST_F(SessionsRelays, ACorruptGatewayFileIsSetAsideWithOneWarningAndWrittenAfresh) {
  StartRelay();
  ASSERT_FALSE(base::MkdirAll(RelaysDir(), 0700));
  ASSERT_FALSE(base::WriteFile(GatewayFile("gw1"), R"({"relays":)", 0600));
  RunOutcome o = Run({"sessions", "alice@gw-one", "--json"});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string head = std::string(build_channel::Names().Client) + ": warning: relay_pref: parse ";
  const std::string tail =
      "— relay preferences for gateway gw1 reset; the file was moved to " + GatewayFile("gw1") + ".corrupt\n";
  EXPECT_EQ(o.err.rfind(head, 0), 0u) << o.err;
  ASSERT_GE(o.err.size(), tail.size());
  EXPECT_EQ(o.err.substr(o.err.size() - tail.size()), tail) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(GatewayFile("gw1") + ".corrupt"), R"({"relays":)");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(GatewayFile("gw1")), kBookedR2);
}

TEST_F(SessionsRelays, TheOlderSingleFileIsSplitAndItsPinDialled) {
  StartRelay();
  ASSERT_FALSE(base::WriteFile(FlatFile(), R"({"gateways": {
      "gw1": {"relays": [{"id": "r1"}, {"id": "r2"}, {"id": "r3"}], "pinned": "r3"},
      "gw2": {"relays": [{"id": "r9"}]}}})", 0600));
  ASSERT_FALSE(base::MkdirAll(RelaysDir(), 0700));
  const std::string gw2 = "{\n  \"relays\": [\n    {\n      \"id\": \"r1\",\n      \"skip\": true\n    }\n  ]\n}";
  ASSERT_FALSE(base::WriteFile(GatewayFile("gw2"), gw2, 0600));

  RunOutcome o = Run({"sessions", "alice@gw-one", "--json"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(OpenedThrough(), std::vector<std::string>{"r3"});
  EXPECT_FALSE(base::Stat(FlatFile())->exists);
  EXPECT_TRUE(base::Stat(FlatFile() + ".migrated")->exists);
  const std::string booked = vantel::testing::ReadFileOrEmpty(GatewayFile("gw1"));
  EXPECT_NE(booked.find("\n  \"chosen\": \"r3\"\n}"), std::string::npos) << booked;
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(GatewayFile("gw2")), gw2);  // never overwritten
}

TEST_F(SessionsRelays, AGatewayKeyThatIsNoFileNameWritesNothingOutsideTheFolder) {
  StartRelay();
  RunOutcome o = Run({"sessions", "alice@evil-gw", "--json"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(OpenedThrough(), std::vector<std::string>{"r1"});
  // The selector worked in memory: no file for it anywhere.
  EXPECT_FALSE(base::Stat(home_.Join(".vantel") + "/evil.json")->exists);
  base::Result<std::vector<std::string>> names = base::Readdir(RelaysDir());
  if (names.ok()) {
    EXPECT_TRUE(names->empty());
  }
  base::Result<std::vector<std::string>> top = base::Readdir(home_.Join(".vantel"));
  ASSERT_TRUE(top.ok());
  for (const std::string& n : *top) EXPECT_EQ(n.find("evil"), std::string::npos) << n;
}

}  // namespace
}  // namespace sessions_relays_test
}  // namespace vantel::verbs::sessions
