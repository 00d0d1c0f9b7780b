// The liveness probe end to end: a relay daemon stand-in hands each
// gateway's streams to that gateway's own daemon stand-in.
#include "cli/internal/boxes/gateway_list/probe.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/routes/client_auth/signers.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/boxes/gateway_list/config_fixture_test.h"
#include "cli/internal/routes/route/route.h"
#include "cli/internal/routes/route/stream.h"
#include "standin/harness.h"
#include "standin/quillane_harness.h"

namespace vantel::gateway_list {
namespace probe_test {
namespace {

struct StringWriter : base::Writer {
  std::string text;
  base::Error Write(std::string_view data) override {
    text += data;
    return {};
  }
};

class Probe : public ::testing::Test {
 protected:
  void SetUp() override { key_ = client_auth::testkeys::Keygen(dir_.path(), "id", "ed25519"); }
  void TearDown() override { route::SelectRoute(nullptr); }

  // A daemon where alice may log in, listing the given session ids.
  std::unique_ptr<standin::DaemonStandin> Daemon(const std::vector<std::string>& sids) {
    std::string list;
    for (const std::string& sid : sids) list += std::string(list.empty() ? "" : ",") + R"({"sid":")" + sid + R"("})";
    return client_auth::testkeys::StartStandin(
        R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"alice":{"enrolled":[")" +
        client_auth::testkeys::PubLine(key_) + R"("]}}},"control":{"session.list":{"reply":{"sessions":[)" + list +
        "]}}}}");
  }

  std::vector<std::shared_ptr<client_auth::Signer>> Signers() {
    auto set = client_auth::LoadSigners(key_);
    EXPECT_TRUE(set.ok());
    return set.ok() ? set->signers : std::vector<std::shared_ptr<client_auth::Signer>>{};
  }

  vantel::testing::TempDir dir_;
  vantel::testing::ScopedEnv state_{"VANTEL_STATE_DIR", dir_.path() + "/state"};
  std::string key_;
  route::ScopedStreamSteps steps_{[] {
    route::StreamSteps s = route::DefaultStreamSteps();
    s.dialledBoxIdentity = [](std::string_view) { return std::pair<std::string, std::string>{}; };
    s.noteInstanceID = [](std::string_view, std::string_view) {};
    return s;
  }()};
};

TEST_F(Probe, EachGatewayIsListedOverItsOwnRelayRoute) {
  auto here = Daemon({"here-1"});  // the relay-free route chosen at start
  auto b = Daemon({"b-1", "b-2"});
  auto c = Daemon({"c-1"});
  ASSERT_TRUE(here && b && c);
  // The relay tool's runs (its probes among them) are logged one a line.
  const std::string argv_log = dir_.path() + "/argv.log";
  const std::string scenario = R"({"ravudid_sockets":{"gw-b":)" + base::Quote(b->socket_path()) + R"(,"gw-c":)" +
                               base::Quote(c->socket_path()) + R"(},"argv_log":)" + base::Quote(argv_log) + "}";
  ASSERT_FALSE(base::WriteFile(dir_.path() + "/scenario.json", scenario, 0600));
  vantel::testing::ScopedEnv scenario_env("QUILLANE_STANDIN_SCENARIO", dir_.path() + "/scenario.json");
  auto relay = standin::QuillaneStandin::Start({.scenario_json = scenario});
  ASSERT_TRUE(relay.ok()) << relay.error().Text();

  client_config::Config cfg = testutil::FromJSON(R"({"boxes":{
    "0000000b":{"id":"0000000b","gateway_fp":"gw-b","users":[{"name":"alice"}]},
    "0000000c":{"id":"0000000c","gateway_fp":"gw-c","users":[{"name":"alice"},{"name":"bob"}]}}})");
  auto m = testutil::MatrixOf(R"([{"id":"gw-c","relays":{"system":"r1"}},{"id":"gw-b","relays":{"system":"r1"}},
                                  {"id":"gw-d","relays":{"system":"r1"}}])");
  std::shared_ptr<route::Route> chosen = route::NewLocal(here->socket_path());
  route::SelectRoute(chosen);
  auto before = std::make_shared<relay_select::Selector>("other", std::vector<relay_select::Relay>{});
  relay_select::ScopedSelector slot(before);

  StringWriter warnings;
  Liveness got = ProbeLiveness({.socket = (*relay)->socket_path(),
                                .relay_program = standin::QuillaneBinDir() + "/quillane-cli",
                                .autostart = false,
                                .matrix = m.get(),
                                .signers = Signers(),
                                .warnings = &warnings},
                               cfg);
  std::map<UserKey, std::set<std::string>> want = {{{"gw-b", "alice"}, {"b-1", "b-2"}},
                                                   {{"gw-c", "alice"}, {"c-1"}}};
  EXPECT_EQ(got.live, want);  // bob is refused by gw-c's daemon: absent, not empty
  EXPECT_EQ(got.no_user, std::set<std::string>{"gw-d"});
  EXPECT_EQ(route::SelectedRoute(), chosen);
  EXPECT_EQ(relay_select::Current(), before);

  auto opens = (*relay)->Requests();
  ASSERT_TRUE(opens.ok());
  int streams = 0;
  for (const auto& line : *opens) streams += line.raw.find("\"open_stream\"") != std::string::npos;
  EXPECT_EQ(streams, 3);  // alice at gw-b; alice and bob at gw-c
  // Each gateway with a user had its relays probed once before its listings.
  const std::string runs = vantel::testing::ReadFileOrEmpty(argv_log);
  EXPECT_EQ(base::strings::Count(runs, R"(["relays", "probe", "--json"])"), 2) << runs;
  EXPECT_EQ(warnings.text, "");
}

TEST_F(Probe, NothingIsAskedWithoutAMatrixOrARelayDaemon) {
  client_config::Config cfg = testutil::FromJSON(R"({"boxes":{
    "0000000b":{"id":"0000000b","gateway_fp":"gw-b","users":[{"name":"alice"}]}}})");
  auto m = testutil::MatrixOf(R"([{"id":"gw-b","relays":{"system":"r1"}}])");
  EXPECT_TRUE(ProbeLiveness({.socket = dir_.path() + "/none.sock", .autostart = false, .matrix = m.get()}, cfg)
                  .live.empty());
  Liveness none = ProbeLiveness({.socket = dir_.path() + "/none.sock", .autostart = false}, cfg);
  EXPECT_TRUE(none.live.empty() && none.no_user.empty());
}

}  // namespace
}  // namespace probe_test
}  // namespace vantel::gateway_list
