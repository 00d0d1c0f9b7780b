// The attach over a relay across carrier changes, in the whole program on a
// tmux pane (100 × 30, temporary HOME): box "build" of gateway gw1 (relays
// r1 and r2), instance box-1 recorded; the relay daemon stand-in, steered
// through its command file, hands gw1's streams to the daemon stand-in,
// whose session s1 runs /bin/sh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/testing.h"
#include "cli/app/attach/attach_drop.h"
#include "cli/app/testutil/attach_tmux_testutil.h"
#include "cli/client_auth/testkeys_test.h"
#include "cli/internal/build_channel/build_channel.h"
#include "core/protocol/pty_frame.h"
#include "standin/quillane_harness.h"

namespace vantel::app::carrier {
namespace {

using attach::kRetryDivisorEnv;

using vantel::testing::Eventually;

constexpr const char* kRoutes = R"({"schema": 2,
  "gateways": [{"id": "gw1", "name": "build", "relays": {"system": "r1", "edges": ["r2"]}}],
  "relays": [{"id": "r1", "kind": "system", "origin": "wss://r1.test"},
             {"id": "r2", "kind": "edge", "origin": "wss://r2.test"}],
  "defaults": {"gateway": "gw1"}})";

class CarrierTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel"), 0700));
    key_ = client_auth::testkeys::Keygen(home_.path(), "id", "ed25519");
    daemon_ = client_auth::testkeys::StartStandin(
        R"({"auth":"required","daemon_version":"v0.5.0","login":{"instance_id":"box-1","users":{"alice":{"enrolled":[")" +
        client_auth::testkeys::PubLine(key_) +
        R"("]}}},"control":{"session.*":{"reply":{"sessions":[{"sid":"s1","name":"shell","cols":100,"rows":30,
          "state":"running","alive":true}]}}},"pty":{"program":["/bin/sh","-i"],"env":{"PS1":"$ "}}})");
    ASSERT_TRUE(daemon_);
    const std::string scenario = base::Sprintf(R"({"ravudid_sockets": {"gw1": %s}, "routes": {"fixture": "routes.json"}})",
                                               base::Quote(daemon_->socket_path()));
    ASSERT_FALSE(base::WriteFile(home_.Join("routes.json"), kRoutes, 0600));
    ASSERT_FALSE(base::WriteFile(scenario_, scenario, 0600));
    auto relay = standin::QuillaneStandin::Start({.scenario_json = scenario, .commands = true});
    ASSERT_TRUE(relay.ok()) << relay.error().Text();
    relay_ = std::move(*relay);
    ASSERT_FALSE(base::WriteFile(
        home_.Join(".vantel") + "/" + std::string(build_channel::Names().ClientConfigFile),
        base::Sprintf(R"({"quillane_bin": "quillane-cli", "socket": %s,
          "boxes": {"b1": {"id": "b1", "name": "build", "gateway_fp": "gw1", "instance_ids": ["box-1"],
                           "users": [{"name": "alice", "paired": true}], "last_user": "alice"}}})",
                      base::Quote(relay_->socket_path())),
        0600));
  }

  // `vantel build -s s1`, until the shell's prompt is drawn.
  std::unique_ptr<verb_kit::testing::TmuxRun> Attach() {
    const char* path = std::getenv("PATH");
    auto run = std::make_unique<verb_kit::testing::TmuxRun>(
        home_.path(), std::vector<std::string>{"-i", key_, "build", "-s", "s1"},
        std::vector<std::string>{"QUILLANE_STANDIN_SCENARIO=" + scenario_, "USER=dev", "SHELL=/bin/sh",
                                 "VANTEL_STATE_DIR=" + State(), std::string(kRetryDivisorEnv) + "=4",
                                 "PATH=" + standin::QuillaneBinDir() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
        verb_kit::testing::TmuxOptions{.cols = 100, .rows = 30});
    EXPECT_TRUE(run->started());
    EXPECT_TRUE(run->PipeOutput(painted_));
    EXPECT_TRUE(Eventually([&] { return run->Screen().find("$ ") != std::string::npos; })) << run->Screen();
    return run;
  }

  std::string State() const { return home_.Join("state"); }

  std::vector<standin::RequestLogLine> Requests(const std::string& op) const {
    std::vector<standin::RequestLogLine> out;
    auto log = relay_->Requests();
    if (!log.ok()) return out;
    for (const auto& l : *log) {
      if (l.request["op"].text() == op) out.push_back(l);
    }
    return out;
  }

  // The opens that asked for a relay session id: the attach's streams.
  std::size_t StreamOpens() const {
    std::size_t n = 0;
    for (const auto& l : Requests("open_stream")) n += l.open["want_session_id"].bool_value() ? 1 : 0;
    return n;
  }
  // Sends the event and waits until the switch is dialling its new stream:
  // input is held from then on.
  void ReplaceCarrier() {
    const std::size_t before = StreamOpens();
    ASSERT_FALSE(relay_->Command("event carrier_replaced"));
    ASSERT_TRUE(Eventually([&] { return StreamOpens() > before; }));
  }

  // The watch armed for the newest stream's relay session id.
  bool WatchArmed(std::size_t streams) const {
    const std::string id = "rs-standin-" + std::to_string(streams);
    for (const auto& l : Requests("watch")) {
      if (l.request["session_id"].text() == id) return true;
    }
    return false;
  }

  // The keys the daemon read, joined, and the connections they came on.
  std::pair<std::string, std::vector<std::int64_t>> Typed() const {
    std::string joined;
    std::vector<std::int64_t> conns;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return {};
    for (const standin::FrameLogLine& l : *log) {
      const std::string p = l.payload();
      if (l.kind != "frame" || l.dir != "in" || p.empty() || p[0] != protocol::pty::kInput) continue;
      joined += p.substr(1);
      if (conns.empty() || conns.back() != l.conn) conns.push_back(l.conn);
    }
    return {joined, conns};
  }
  // The connections the daemon read a pty init line on, in order.
  std::vector<std::int64_t> InitConns() const {
    std::vector<std::int64_t> out;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "init" && l.dir == "in" && l.raw.find("\"kind\":\"pty\"") != std::string::npos) out.push_back(l.conn);
    }
    return out;
  }
  std::vector<std::string> DropCauses() const {
    std::vector<std::string> out;
    for (const conn_log::Entry& e : testutil::ConnLogEvents(State(), "drop")) out.push_back(e.cause);
    return out;
  }
  bool Painted(const std::string& text) const {
    return vantel::testing::ReadFileOrEmpty(painted_).find(text) != std::string::npos;
  }

  vantel::testing::TempDir home_;
  std::string key_;
  std::string scenario_ = home_.Join("quillane-scenario.json");
  std::string painted_ = home_.Join("painted");
  std::unique_ptr<standin::DaemonStandin> daemon_;
  std::unique_ptr<standin::QuillaneStandin> relay_;
};

TEST_F(CarrierTmux, AReplacedCarrierKeepsTheKeysTypedMeanwhileInOrder) {
  auto run = Attach();
  // The stream's open asked for its relay session id, then the watch of it.
  EXPECT_EQ(StreamOpens(), 1u);
  ASSERT_TRUE(Eventually([&] { return WatchArmed(1); }));

  ASSERT_FALSE(relay_->Command("open delay 1000"));
  ReplaceCarrier();
  if (HasFatalFailure()) return;
  for (const char* k : {"echo sw", "it", "ched"}) ASSERT_TRUE(run->SendKeys({"-l", k}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] { return Typed().first == "echo switched\r"; })) << Typed().first;
  EXPECT_TRUE(Eventually([&] { return run->Screen().find("\nswitched") != std::string::npos; })) << run->Screen();
  const auto [typed, conns] = Typed();
  const std::vector<std::int64_t> inits = InitConns();
  ASSERT_EQ(inits.size(), 2u);
  // The keys after the event went on the new stream, after its init line.
  EXPECT_EQ(conns.back(), inits[1]);
  EXPECT_EQ(DropCauses(), std::vector<std::string>{"carrier_replaced"});
  EXPECT_TRUE(testutil::ConnLogEvents(State(), "attempt").empty());  // no reconnect
  EXPECT_TRUE(Eventually([&] { return WatchArmed(2); }));
}

TEST_F(CarrierTmux, AHungSwitchBecomesAReconnectAndTellsOfTheDroppedKeys) {
  auto run = Attach();
  ASSERT_TRUE(Eventually([&] { return WatchArmed(1); }));
  ASSERT_FALSE(relay_->Command("open hang"));
  ReplaceCarrier();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(run->SendKeys({"-l", "lost"}));
  ASSERT_TRUE(Eventually([&] { return !DropCauses().empty(); }));
  EXPECT_EQ(DropCauses().back(), "carrier_replaced");
  ASSERT_TRUE(Eventually([&] { return DropCauses().size() == 2; }));
  EXPECT_EQ(DropCauses().back(), "switch_failed");
  ASSERT_FALSE(relay_->Command("open ok"));
  ASSERT_TRUE(Eventually([&] { return InitConns().size() == 2; }));
  EXPECT_EQ(Typed().first.find("lost"), std::string::npos);
  ASSERT_TRUE(run->SendKeys({"C-]"}));
  EXPECT_TRUE(Eventually([&] { return Painted("carrier switch: 4 byte(s) of typed input dropped"); }))
      << run->Screen();
}

TEST_F(CarrierTmux, ADeadCarrierReconnectsAndEachAttemptAsksAFreshCarrier) {
  auto run = Attach();
  ASSERT_TRUE(Eventually([&] { return WatchArmed(1); }));
  ASSERT_FALSE(relay_->Command("open refuse no live carrier after 2s"));
  ASSERT_FALSE(relay_->Command("event carrier_dead"));
  ASSERT_TRUE(Eventually([&] { return !DropCauses().empty(); }));
  EXPECT_EQ(DropCauses().front(), "carrier_dead");
  // Attempt 1 is refused; attempt 2 gets its stream.
  ASSERT_TRUE(Eventually([&] {
    for (const auto& l : Requests("open_stream")) {
      if (l.open["fresh_carrier"].bool_value()) return true;
    }
    return false;
  }));
  ASSERT_FALSE(relay_->Command("open ok"));
  ASSERT_TRUE(Eventually([&] { return InitConns().size() == 2; }));
  std::vector<std::string> asks;
  for (const auto& l : Requests("open_stream")) {
    if (l.open["fresh_carrier"].bool_value()) asks.push_back(l.open["wait_ms"].text());
  }
  ASSERT_GE(asks.size(), 2u);
  EXPECT_EQ(asks[0], "2000");
  EXPECT_EQ(asks[1], "3000");
}

// /transport inside the attach over r1: a route that is not the box's is
// refused; another relay is probed, pinned for this run and dialled, the
// gateway's saved choice untouched.
TEST_F(CarrierTmux, TheTransportCommandMovesTheAttachToAnotherRelay) {
  auto run = Attach();
  ASSERT_TRUE(Eventually([&] { return WatchArmed(1); }));
  const std::string relays_file =
      home_.Join(".vantel") + "/" + build_channel::StateName("relays.d") + "/gw1.json";
  auto chosen = [&] {
    base::json::Value v;
    (void)base::json::Unmarshal(vantel::testing::ReadFileOrEmpty(relays_file), v);
    return v["chosen"].text();
  };
  const std::string chosen_before = chosen();
  // The composer stays open after a command.
  bool open = false;
  auto command = [&](const std::string& line) {
    if (!open) {
      ASSERT_TRUE(run->SendKeys({"C-]"}));
    }
    open = true;
    ASSERT_TRUE(run->SendKeys({"-l", line}));
    ASSERT_TRUE(run->WaitForScreen(line)) << run->Screen();
    ASSERT_TRUE(run->SendKeys({"Enter"}));
  };
  command("/transport local");
  EXPECT_TRUE(Eventually([&] { return Painted("transport: local — refused: local is not on this box"); }))
      << run->Screen();
  const std::size_t before = StreamOpens();
  command("/transport relay r2");
  EXPECT_TRUE(Eventually([&] { return Painted("transport: probing relay wss://r2.test…"); })) << run->Screen();
  EXPECT_TRUE(Eventually([&] { return Painted("transport: relay wss://r2.test — switching…"); })) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return StreamOpens() > before; }));
  std::vector<std::string> relays;
  for (const auto& l : Requests("open_stream")) {
    if (l.open["want_session_id"].bool_value()) relays.push_back(l.open["relay"].text());
  }
  EXPECT_EQ(relays.back(), "r2");
  EXPECT_TRUE(Eventually([&] { return InitConns().size() == 2; }));
  EXPECT_EQ(chosen(), chosen_before);
}

}  // namespace
}  // namespace vantel::app::carrier
