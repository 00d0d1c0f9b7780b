// The route switch of an attach over real daemons: two daemon stand-ins
// (this box's, instance "box-1", and another box's, "other-1"), the relay
// daemon stand-in in front of the first, a socket that accepts and never
// answers, and the configuration on disk in a temporary home.
#include "cli/app/transport/transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "base/wait_testutil.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route_requests/route_requests.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"
#include "standin/quillane_harness.h"

namespace vantel::app::transport {
namespace transport_test {
namespace {

// Refusal texts carry the daemon's name, which comes from the build channel, so the expectations
// build it instead of spelling it out.
std::string Daemon() { return std::string(build_channel::Names().Daemon); }

using attach::AttachSession;

// Checks a switch in two halves: Run returns the line shown at once, and when a probe has started,
// the switch task later sends its outcome through notify into notices_, where Told picks it up.
// Members are destroyed in reverse order, so steps_, vars_ and spool_ stand after the members
// their lambdas read.
class Switch : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = client_auth::testkeys::Keygen(dir_.path(), "id", "ed25519");
    ours_ = client_auth::testkeys::StartStandin(Scenario("box-1"));
    other_ = client_auth::testkeys::StartStandin(Scenario("other-1"));
    ASSERT_TRUE(ours_ && other_);
    local_socket_ = ours_->socket_path();
    // The selected route and the installed selector belong to the process, not to the session, so
    // they are set here for each test and cleared again in TearDown.
    route::SelectRoute(nullptr);
    relay_select::Install(sel_);
    WriteConfig(R"("local": true, "instance_ids": ["box-1"])");
    s_->dispatch.self = s_;
    auto signers = client_auth::LoadSigners(key_);
    ASSERT_TRUE(signers.ok());
    // The user and key must be the pair that Scenario enrolls, since the daemons require a login.
    s_->auth.setAuth(client_auth::AuthState{.user = "alice", .signers = signers->signers});
    // Nothing in the fixture listens on this path. A test that needs a relay to answer points
    // args.socket at a relay daemon of its own.
    s_->args.socket = dir_.Join("no-relay.sock");
  }
  void TearDown() override {
    // Let a switch still running finish before the record goes.
    EXPECT_TRUE(testing::Eventually([&] { return !s_->transport.busy.load(); }));
    route::SelectRoute(nullptr);
    relay_select::Install(nullptr);
  }

  // The instance id given here is the one a switch compares with the box's instance_ids, so a
  // daemon started as "other-1" is refused for a box that lists only "box-1".
  std::string Scenario(const std::string& instance) const {
    return R"({"auth":"required","daemon_version":"v0.5.0","login":{"instance_id":")" + instance +
           R"(","users":{"alice":{"enrolled":[")" + client_auth::testkeys::PubLine(key_) + R"("]}}}})";
  }

  // The box "build" of gateway gw1 with ssh host h2, plus members.
  void WriteConfig(const std::string& members) {
    // Both calls return an error that tests true on failure, so ASSERT_FALSE means they succeeded.
    ASSERT_FALSE(base::MkdirAll(build_channel::UserDir()));
    // With "local": true as members, the box reads "ssh_hosts": ["h2"], "local": true. Empty
    // members add no comma, which keeps the JSON valid.
    ASSERT_FALSE(base::WriteFile(client_config::DefaultPath(),
                                 R"({"boxes": {"b1": {"id": "b1", "name": "build", "gateway_fp": "gw1",
                                     "ssh_hosts": ["h2"])" + (members.empty() ? "" : ", " + members) + "}}}",
                                 0600));
  }

  // The outcome the switch task hands to the notify step.
  std::string Told() {
    // The wait is bounded and a notice that never comes turns into "(none)", so a silent switch
    // fails a comparison instead of hanging the test.
    std::optional<std::string> n = notices_.RecvFor(std::chrono::seconds(30));
    return n.value_or("(none)");
  }

  std::string Run(const std::string& words) { return StartTransportNoted(*s_, words, ""); }

  vantel::testing::TempDir dir_;
  // Stands right after dir_, whose path it needs, so that HOME already points there when the later
  // members and SetUp run.
  vantel::testing::ScopedEnv home_{"HOME", dir_.path()};
  std::string key_;
  std::unique_ptr<standin::DaemonStandin> ours_, other_;
  std::string local_socket_;
  // The gateway gw1 matches gateway_fp in WriteConfig, and r1, listed first, is the relay that
  // auto picks in these tests.
  std::shared_ptr<relay_select::Selector> sel_ = std::make_shared<relay_select::Selector>(
      "gw1", std::vector<relay_select::Relay>{{.id = "r1"}, {.id = "r2"}});
  std::shared_ptr<AttachSession> s_ = std::make_shared<AttachSession>();
  base::Chan<std::string> notices_{8};
  std::shared_ptr<relay_select::Selector> fresh_;  // what a switch builds for a box not on the installed gateway
  // Both steps read the members when they are called, so a test can change local_socket_ between
  // switches without installing new steps.
  transport_target::ScopedSteps steps_{transport_target::Steps{
      .new_selector = [this](const std::string&, const std::string&) { return fresh_; },
      .local_socket = [this] { return local_socket_; }}};
  ScopedVars vars_{Vars{.notify = [this](AttachSession&, const std::string& n) { (void)notices_.TrySend(n); }}};
  // Announced switches go to a spool of this test's own.
  std::string spool_root_ = dir_.Join("spool/tmp/root");
  route_requests::ScopedNewSpool spool_{[this] {
    auto s = std::make_shared<transport_spool::Spool>();
    s->root = spool_root_;
    s->self = {"alice", ::getuid(), ::getgid()};
    return s;
  }};
};

TEST_F(Switch, ASwitchToThisMachineCommitsThenIsAlreadyOnAndAutoStillProbes) {
  EXPECT_EQ(Run("local"), "transport: probing local this machine…");
  EXPECT_EQ(Told(), "transport: local this machine — switching…");
  ASSERT_TRUE(route::SelectedRoute());
  EXPECT_EQ(route::viaFor(route::SelectedRoute().get()), "local");
  EXPECT_EQ(relay_select::Current(), nullptr);
  EXPECT_TRUE(s_->run.force_redial.TryRecv());  // not connected: the waiting reconnect dials at once

  // No probe runs here, so no notice follows and there is nothing to read with Told. The reply
  // leaves out --this.
  EXPECT_EQ(Run("--this local"), "transport: already on local this machine");
  // Holding the old route keeps its address from being reused, so the inequality below can only
  // mean that another route object was selected.
  const std::shared_ptr<route::Route> before = route::SelectedRoute();
  EXPECT_EQ(Run("auto"), "transport: probing auto (local this machine)…");
  EXPECT_EQ(Told(), "transport: auto (local this machine) — switching…");
  EXPECT_NE(route::SelectedRoute(), before);  // a new route, dialled afresh
  // The check after the first switch already drained this channel, so the signal comes from the
  // auto switch.
  EXPECT_TRUE(s_->run.force_redial.TryRecv());
}

TEST_F(Switch, RefusalsChangeNothing) {
  // Nobody accepts on this socket until the cases are done. A connection waits in the listen
  // backlog, so a dial succeeds but its login gets no answer.
  auto hang = base::ListenUnix(dir_.Join("hang.sock"));
  ASSERT_TRUE(hang.ok());
  // In the second case the socket is the silent one and the timeout is long, so the refusal must
  // come from the absent id and not from a daemon's answer. The last Accept of the test shows that
  // this case never dialled.
  struct Case {
    const char* what;
    std::string socket;
    std::string members;
    base::Duration timeout;
    const char* first;
    std::string outcome;  // empty: none
  } cases[] = {
      {"another box's daemon", other_->socket_path(), R"("local": true, "instance_ids": ["box-1"])",
       std::chrono::seconds(8), "transport: probing local this machine…",
       "transport: local this machine — refused: " + Daemon() + R"( instance id "other-1" is not this box's (box-1))"},
      {"no instance id to compare", (*hang)->path(), R"("local": true)", std::chrono::seconds(8),
       "transport: probing local this machine…",
       "transport: local this machine — refused: this box has no recorded " + Daemon() +
           " instance id to compare local this machine against"},
      {"a route that never answers", (*hang)->path(), R"("local": true, "instance_ids": ["box-1"])",
       std::chrono::milliseconds(200), "transport: probing local this machine…",
       "transport: local this machine — refused: timed out after 200ms"},
      {"not a route of the box", ours_->socket_path(), R"("instance_ids": ["box-1"])", std::chrono::seconds(8),
       "transport: local — refused: local is not on this box", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    local_socket_ = c.socket;
    WriteConfig(c.members);
    ActiveVars().probe_timeout = c.timeout;
    EXPECT_EQ(Run("local"), c.first);
    if (!c.outcome.empty()) {
      EXPECT_EQ(Told(), c.outcome);
    }
    // The next case may start only once busy has dropped, or it would be told that a switch is
    // already in progress.
    EXPECT_TRUE(testing::Eventually([&] { return !s_->transport.busy.load(); }));
    // A refusal leaves three things as they were: no selected route, the same selector installed,
    // and no redial signal for the attach.
    EXPECT_EQ(route::SelectedRoute(), nullptr);
    EXPECT_EQ(relay_select::Current(), sel_);
    EXPECT_FALSE(s_->run.force_redial.TryRecv());
  }
  // The probe that timed out dialled once, and its connection was closed.
  (*hang)->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  auto probe = (*hang)->Accept();
  ASSERT_TRUE(probe.ok());
  (*probe)->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  // What the login sent, then the end of the stream.
  char buf[4096];
  base::Result<std::size_t> n = std::size_t{0};
  // Stops at a zero-byte read or an error. Only the end of the stream passes the check below; a
  // connection left open would run into the read deadline and fail it.
  do {
    n = (*probe)->Read(buf, sizeof buf);
  } while (n.ok() && *n > 0);
  EXPECT_TRUE(n.ok() || base::Is(n.error(), base::kEOF)) << n.error().Text();
  EXPECT_FALSE((*hang)->Accept().ok());  // no other dial
}

TEST_F(Switch, ASecondSwitchWaitsForTheFirst) {
  auto hang = base::ListenUnix(dir_.Join("hang.sock"));
  ASSERT_TRUE(hang.ok());
  // The silent socket keeps the first switch busy until its two-second timeout, which leaves time
  // to ask for two more.
  local_socket_ = (*hang)->path();
  ActiveVars().probe_timeout = std::chrono::seconds(2);
  EXPECT_EQ(Run("local"), "transport: probing local this machine…");
  EXPECT_EQ(Run("ssh h2"), "transport: a switch is already in progress — wait for its result");
  // While a switch is busy the callback runs before BeginTransport returns, so told can be read
  // without waiting. The cause is the bare reason, without the "transport:" lead of the notices.
  bool told = false;
  (void)BeginTransport(*s_, [&](const Outcome& o) { told = o.cause == "a switch is already in progress"; },
                       *transport_target::Load(""), Target{.kind = transport_target::Kind::kLocal});
  EXPECT_TRUE(told);
  // The requests turned away do not disturb the first switch, which still reports its own result.
  EXPECT_EQ(Told(), "transport: local this machine — refused: timed out after 2s");
}

TEST_F(Switch, ARelaySwitchPinsForTheProcessAndAReplacedSelectorAbandonsIt) {
  // The relay fronts ours_, so a probe through it reaches instance "box-1", the one the
  // configuration names. Quote makes the socket path a string inside the JSON.
  auto relay = standin::QuillaneStandin::Start(
      {.scenario_json = base::Sprintf(R"({"ravudid_socket": %s})", base::Quote(ours_->socket_path()))});
  ASSERT_TRUE(relay.ok()) << relay.error().Text();
  s_->args.socket = (*relay)->socket_path();

  // Someone installs another selector while the probe runs.
  auto other = std::make_shared<relay_select::Selector>("gw1", std::vector<relay_select::Relay>{{.id = "r1"}});
  ActiveVars().commit_hook = [&] { relay_select::Install(other); };
  EXPECT_EQ(Run("relay r2"), "transport: probing relay r2…");
  EXPECT_EQ(Told(), "transport: switch abandoned — the session changed");
  // A default DialTarget means no pin. The abandoned switch may neither leave r2 pinned on the
  // selector it started from nor displace the one installed meanwhile.
  EXPECT_EQ(sel_->transportPin(), relay_select::DialTarget{});
  EXPECT_EQ(route::SelectedRoute(), nullptr);
  EXPECT_EQ(relay_select::Current(), other);

  // Without interference: pinned, installed, and the probe went through r2.
  relay_select::Install(sel_);
  ActiveVars().commit_hook = nullptr;
  EXPECT_EQ(Run("relay r2"), "transport: probing relay r2…");
  EXPECT_EQ(Told(), "transport: relay r2 — switching…");
  EXPECT_EQ(sel_->transportPin(), (relay_select::DialTarget{"r2", ""}));
  EXPECT_EQ(relay_select::Current(), sel_);
  auto log = (*relay)->Requests();
  ASSERT_TRUE(log.ok());
  std::vector<std::string> ops;
  for (const auto& l : *log) ops.push_back(l.request["op"].text() + " " + l.request["relay"].text());
  // There is one open_stream for each probe, the abandoned one included. Only the switch that
  // commits goes on to reset_relay, which is why that comes once and last.
  EXPECT_EQ(ops, (std::vector<std::string>{"open_stream r2", "open_stream r2", "reset_relay r2"}));
  // An auto switch clears the pin.
  EXPECT_EQ(Run("auto"), "transport: probing auto (relay r1)…");
  EXPECT_EQ(Told(), "transport: auto (relay r1) — switching…");
  EXPECT_EQ(sel_->transportPin(), relay_select::DialTarget{});
}

TEST_F(Switch, ASwitchIsAnnouncedUnlessThisOnly) {
  auto requests = [&] {
    auto s = route_requests::NewSpool();
    s->peers = {};
    return s->Requests({}, true);
  };
  EXPECT_EQ(Run("relay r2"), "transport: probing relay r2…");
  // Read before Told: the request is in the spool by the time Run returns, so the announcement
  // does not wait for the probe's outcome.
  std::vector<transport_spool::Request> sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].verb, "relay");
  EXPECT_EQ(sent[0].ref, "r2");
  EXPECT_EQ(sent[0].box.instances, std::vector<std::string>{"box-1"});
  EXPECT_TRUE(route_requests::WasSentHere(sent[0].id));
  (void)Told();
  EXPECT_EQ(Run("--this local"), "transport: probing local this machine…");
  EXPECT_EQ(Told(), "transport: local this machine — switching…");
  // The count stays at one because --this kept the local switch from being announced.
  EXPECT_EQ(requests().size(), 1u);
  // A spool that cannot be written shows behind the notice; the switch goes on.
  ASSERT_FALSE(base::MkdirAll(dir_.Join("plain/tmp"), 0755));
  // The spool factory reads spool_root_ on each call, so this redirects the next announcement. The
  // parent folder's mode 0755 has no sticky bit, which is what the spool objects to.
  spool_root_ = dir_.Join("plain/tmp/root");
  EXPECT_EQ(Run("auto"), "transport: probing auto (local this machine)… (peers not notified: transport spool: a top "
                         "folder is not sticky)");
  (void)Told();
}

TEST_F(Switch, TheComposerCommands) {
  // The run lambda finds its handlers in the process-wide hooks, so they must be installed first.
  InstallTransport();
  auto run = [&](int action, const std::string& arg) {
    return composer::ProcessComposedHooks().at(action)(*s_, arg).feedback;
  };
  EXPECT_EQ(run(session::kActionTransport, "ssh"),
            "transport: usage — /transport [ssh <host> | relay [<id|face>] | local | auto] [--this]");
  // Bare, the route list opens; a bare Esc keeps the route.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Both bytes are in the pipe before the reader starts. The write end stays open until both route
  // lists have closed, so the reader meets no end of input in between.
  ASSERT_EQ(::write(fds[1], "\x1bq", 2), 2);
  terminal_io::KeySource keys;
  (void)keys.Start(fds[0]);
  ::close(fds[0]);
  s_->args.keys = &keys;
  EXPECT_EQ(run(session::kActionTransport, ""), "transport: kept relay r1");
  // The renamed command opens it with its note.
  EXPECT_EQ(run(session::kActionRelays, ""), "transport: kept relay r1");
  ::close(fds[1]);
  // The box's only ssh host is h2, so h9 is refused in the first reply, without a probe. The reply
  // folds the two spaces into one and keeps --this.
  EXPECT_EQ(run(session::kActionTransport, "ssh  h9 --this"),
            "transport: ssh h9 --this — refused: ssh host \"h9\" is not a route of this box");
}

}  // namespace
}  // namespace transport_test
}  // namespace vantel::app::transport
