// The whole-process attach over a relay: box "build" of gateway gw1 (relays
// r1 and r2), instance box-1 recorded, user alice unless a test names
// another; the relay daemon stand-in, steered through its command file,
// hands gw1's streams to the daemon stand-in, whose session s1 runs /bin/sh;
// the program on a 100 × 30 tmux pane (a test may set other routes and
// width) of a private HOME, every byte it
// paints kept in a file. The box keeps to its gateway's route
// (`"transport": "quillane"`), so ssh hosts a test adds are only switched to.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/testing.h"
#include "cli/app/attach/attach_drop.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "core/protocol/pty_frame.h"
#include "standin/quillane_harness.h"

namespace vantel::app::testutil {

inline constexpr char kRelayRoutes[] = R"({"schema": 2,
  "gateways": [{"id": "gw1", "name": "build", "relays": {"system": "r1", "edges": ["r2"]}}],
  "relays": [{"id": "r1", "kind": "system", "origin": "wss://r1.test"},
             {"id": "r2", "kind": "edge", "origin": "wss://r2.test"}],
  "defaults": {"gateway": "gw1"}})";

class RelayAttachRig {
 public:
  static constexpr std::string_view kSpoolRootEnv = "VANTEL_TEST_TRANSPORT_ROOT=";

  // The daemon scenario of a daemon of instance `instance` where the box's
  // user logs in with the rig's key.
  std::string DaemonScenario(const std::string& instance) const {
    return R"({"auth":"required","daemon_version":"v0.5.0","login":{"instance_id":")" + instance +
           R"(","users":{")" + user_ + R"(":{"enrolled":[")" + client_auth::testkeys::PubLine(key_) +
           R"("]}}},"control":{"session.*":{"reply":{"sessions":[{"sid":"s1","name":"shell","cols":100,"rows":30,
          "state":"running","alive":true}]}}},"pty":{"program":["/bin/sh","-i"],"env":{"PS1":"$ "}}})";
  }

  // Everything in the folder home; box_members are further members of the
  // box's record (JSON, each with a leading comma). The box's user is also
  // the one an ssh route logs in as.
  void SetUp(const std::string& home, const std::string& box_members = "", const std::string& user = "alice") {
    home_ = home;
    user_ = user;
    ASSERT_FALSE(base::MkdirAll(home_ + "/.vantel", 0700));
    key_ = client_auth::testkeys::Keygen(home_, "id", "ed25519");
    daemon_ = client_auth::testkeys::StartStandin(DaemonScenario("box-1"));
    ASSERT_TRUE(daemon_);
    scenario_ = home_ + "/quillane-scenario.json";
    painted_ = home_ + "/painted";
    const std::string scenario = base::Sprintf(R"({"ravudid_sockets": {"gw1": %s}, "routes": {"fixture": "routes.json"}})",
                                               base::Quote(daemon_->socket_path()));
    ASSERT_FALSE(base::WriteFile(home_ + "/routes.json", routes_, 0600));
    ASSERT_FALSE(base::WriteFile(scenario_, scenario, 0600));
    auto relay = standin::QuillaneStandin::Start({.scenario_json = scenario, .commands = true});
    ASSERT_TRUE(relay.ok()) << relay.error().Text();
    relay_ = std::move(*relay);
    ASSERT_FALSE(base::WriteFile(
        home_ + "/.vantel/" + std::string(build_channel::Names().ClientConfigFile),
        base::Sprintf(R"({"quillane_bin": "quillane-cli", "socket": %s,
          "boxes": {"b1": {"id": "b1", "name": "build", "gateway_fp": "gw1", "transport": "quillane",
                           "instance_ids": ["box-1"], "users": [{"name": %s, "paired": true}],
                           "last_user": %s%s}}})",
                      base::Quote(relay_->socket_path()), base::Quote(user_), base::Quote(user_), box_members),
        0600));
  }

  // `vantel build -s s1` with further environment, until the shell's prompt
  // is drawn.
  std::unique_ptr<verb_kit::testing::TmuxRun> Attach(const std::vector<std::string>& more_env = {}) const {
    const char* path = std::getenv("PATH");
    std::vector<std::string> env = {
        "QUILLANE_STANDIN_SCENARIO=" + scenario_, "USER=dev", "SHELL=/bin/sh", "VANTEL_STATE_DIR=" + State(),
        std::string(attach::kRetryDivisorEnv) + "=4",
        "PATH=" + standin::QuillaneBinDir() + ":" + (path != nullptr ? path : "/usr/bin:/bin")};
    env.insert(env.end(), more_env.begin(), more_env.end());
    // The route requests of this attach's account are kept in a spool of
    // its own: in the machine's one, every attach of box-1 that another
    // test runs at the same time would follow this one's /transport, and
    // this one theirs.
    const bool own_spool = std::any_of(more_env.begin(), more_env.end(),
                                       [](const std::string& e) { return e.starts_with(kSpoolRootEnv); });
    if (!own_spool) env.push_back(std::string(kSpoolRootEnv) + SpoolRoot());
    auto run = std::make_unique<verb_kit::testing::TmuxRun>(
        home_, std::vector<std::string>{"-i", key_, "build", "-s", "s1"}, env,
        verb_kit::testing::TmuxOptions{.cols = cols_, .rows = 30, .stderr_path = home_ + "/attach.err"});
    EXPECT_TRUE(run->started());
    EXPECT_TRUE(run->PipeOutput(painted_));
    EXPECT_TRUE(vantel::testing::Eventually([&] { return run->Screen().find("$ ") != std::string::npos; }))
        << run->Screen() << Err();
    return run;
  }

  std::string State() const { return home_ + "/state"; }
  // The transport request spool's root for an attach given none.
  std::string SpoolRoot() const { return home_ + "/spool/tmp/root"; }
  std::string Err() const { return vantel::testing::ReadFileOrEmpty(home_ + "/attach.err"); }

  std::vector<standin::RequestLogLine> Requests(const std::string& op) const {
    std::vector<standin::RequestLogLine> out;
    auto log = relay_->Requests();
    if (!log.ok()) return out;
    for (const auto& l : *log) {
      if (l.request["op"].text() == op) out.push_back(l);
    }
    return out;
  }
  // The opens that asked for a relay session id: the attach's streams, and
  // the relays they named.
  std::vector<std::string> StreamOpenRelays() const {
    std::vector<std::string> out;
    for (const auto& l : Requests("open_stream")) {
      if (l.open["want_session_id"].bool_value()) out.push_back(l.open["relay"].text());
    }
    return out;
  }
  std::size_t StreamOpens() const { return StreamOpenRelays().size(); }
  // What the relay was asked, one request a line: a failure's context.
  std::string RelayLog() const {
    auto log = relay_->Requests();
    if (!log.ok()) return log.error().Text();
    std::string out;
    for (const auto& l : *log) out += std::to_string(l.conn) + " " + (l.command.empty() ? l.raw : l.command) + "\n";
    return out;
  }
  // The relay's requests, the connection log's events and the program's
  // stderr.
  std::string Context() const {
    std::string out = "relay requests:\n" + RelayLog() + "connection log:\n";
    for (const char* ev : {"dial", "attach", "drop", "attempt", "closed"}) {
      for (const conn_log::Entry& e : tmux_rig::ConnLogEvents(State(), ev)) {
        out += base::Sprintf("%s %s ok %v open %d ms auth %d ms\n", ev, e.cause, e.ok, e.open_ms, e.auth_ms);
      }
    }
    return out + "stderr:\n" + Err();
  }
  // The watch armed for the n-th stream's relay session id.
  bool WatchArmed(std::size_t streams) const {
    const std::string id = "rs-standin-" + std::to_string(streams);
    for (const auto& l : Requests("watch")) {
      if (l.request["session_id"].text() == id) return true;
    }
    return false;
  }
  // Sends the event and waits until the switch is dialling its new stream:
  // input is held from then on.
  void ReplaceCarrier() const {
    const std::size_t before = StreamOpens();
    ASSERT_FALSE(relay_->Command("event carrier_replaced"));
    ASSERT_TRUE(vantel::testing::Eventually([&] { return StreamOpens() > before; }));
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
  std::vector<std::int64_t> InitConns() const { return daemon_->PtyInitConns(); }
  std::vector<std::string> DropCauses() const {
    std::vector<std::string> out;
    for (const conn_log::Entry& e : tmux_rig::ConnLogEvents(State(), "drop")) out.push_back(e.cause);
    return out;
  }
  bool Painted(const std::string& text) const {
    return vantel::testing::ReadFileOrEmpty(painted_).find(text) != std::string::npos;
  }
  // The relay gateway gw1's saved choice, and its file written with a choice.
  std::string RelaysFile() const { return home_ + "/.vantel/" + build_channel::StateName("relays.d") + "/gw1.json"; }
  std::string Chosen() const {
    base::json::Value v;
    (void)base::json::Unmarshal(vantel::testing::ReadFileOrEmpty(RelaysFile()), v);
    return v["chosen"].text();
  }
  void SaveChosen(const std::string& relay) const {
    ASSERT_FALSE(base::MkdirAll(RelaysFile().substr(0, RelaysFile().rfind('/')), 0700));
    ASSERT_FALSE(base::WriteFile(
        RelaysFile(), R"({"relays": [{"id": "r1"}, {"id": "r2"}], "chosen": )" + base::Quote(relay) + "}", 0600));
  }

  // Set before SetUp: the relay routes the stand-in answers with, and the
  // pane's width.
  std::string routes_ = kRelayRoutes;
  int cols_ = 100;

  std::string home_;
  std::string user_;
  std::string key_;
  std::string scenario_;
  std::string painted_;
  std::unique_ptr<standin::DaemonStandin> daemon_;
  std::unique_ptr<standin::QuillaneStandin> relay_;
};

// Types a line into the composer of an attach and runs it: the first call
// opens the composer, which stays open after a command.
class ComposerLines {
 public:
  explicit ComposerLines(verb_kit::testing::TmuxRun& run) : run_(run) {}
  void Run(const std::string& line) {
    if (!open_) {
      ASSERT_TRUE(run_.SendKeys({"C-]"}));
    }
    open_ = true;
    ASSERT_TRUE(run_.SendKeys({"-l", line}));
    ASSERT_TRUE(run_.WaitForScreen(line)) << run_.Screen();
    ASSERT_TRUE(run_.SendKeys({"Enter"}));
  }

 private:
  verb_kit::testing::TmuxRun& run_;
  bool open_ = false;
};

}  // namespace vantel::app::testutil
