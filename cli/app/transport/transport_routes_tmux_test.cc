// `/transport` between a relay and ssh hosts in the whole program over a
// relay (see relay_attach_tmux_testutil.h), as root through a real sshd on
// loopback (skipped otherwise): ssh host h2 reaches this box's daemon
// stand-in, h3 a second stand-in whose instance id is "other-1".
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "cli/app/testutil/relay_attach_tmux_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/route/real_sshd_test.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::app::transport {
namespace transport_routes_tmux_test {
namespace {

using route::testutil::TunnelsInto;
using vantel::testing::Eventually;

class TransportRoutes : public route::testutil::RealSSHD {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    RealSSHD::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The ssh login's user, root, is the box's.
    rig_.SetUp(dir_.Join("home"), R"(, "ssh_hosts": ["h2", "h3"])", "root");
    if (HasFatalFailure()) return;
    other_ = client_auth::testkeys::StartStandin(rig_.DaemonScenario("other-1"));
    ASSERT_TRUE(other_);
    (void)base::Remove(ssh_config::DefaultPath());
    AddStanza("h2", id_, known_hosts_);
    AddStanza("h3", id_, known_hosts_);
    ASSERT_FALSE(ssh_config::SetSocket(ssh_config::DefaultPath(), "h2", rig_.daemon_->socket_path()));
    ASSERT_FALSE(ssh_config::SetSocket(ssh_config::DefaultPath(), "h3", other_->socket_path()));
    ASSERT_FALSE(base::MkdirAll(dir_.Join("rt"), 0700));
  }
  void TearDown() override {
    run_.reset();
    for (pid_t p : TunnelsInto(dir_.Join("tmp"))) (void)::kill(p, SIGKILL);
    RealSSHD::TearDown();
  }

  // Attached over r1 with its watch armed.
  void Attach() {
    run_ = rig_.Attach({"TMPDIR=" + dir_.Join("tmp"), "XDG_RUNTIME_DIR=" + dir_.Join("rt")});
    ASSERT_TRUE(Eventually([&] { return rig_.WatchArmed(1); })) << run_->Screen() << rig_.Err();
    ASSERT_EQ(rig_.StreamOpenRelays(), std::vector<std::string>{"r1"});
  }

  // Waits for a notice among the painted bytes.
  void ExpectPainted(const std::string& notice) {
    EXPECT_TRUE(Eventually([&] { return rig_.Painted(notice); }))
        << notice << "\n" << run_->Screen() << rig_.Err() << Drops() << SSHDLog();
  }

  // /transport ssh h2 from the relay: probed, switched, and the stream back
  // through a tunnel of sshd; no further relay stream.
  void SwitchToH2(testutil::ComposerLines& lines) {
    lines.Run("/transport ssh h2");
    ExpectPainted("transport: probing ssh h2…");
    ExpectPainted("transport: ssh h2 — switching…");
    ASSERT_TRUE(Eventually([&] { return rig_.InitConns().size() == 2; })) << run_->Screen() << rig_.Err()
                                                                           << SSHDLog();
    EXPECT_FALSE(TunnelsInto(dir_.Join("tmp")).empty());
    EXPECT_EQ(rig_.StreamOpens(), 1u) << Drops();
    // The switch was announced in this test's own spool, where no attach of
    // another test running at the same time follows it.
    EXPECT_TRUE(Eventually([&] { return SpoolRequests() > 0; }));
  }

  // The route requests in the rig's spool from this account.
  std::size_t SpoolRequests() const {
    base::Result<std::vector<std::string>> names = base::Readdir(rig_.SpoolRoot() + "/root");
    if (!names.ok()) return 0;
    return static_cast<std::size_t>(std::count_if(names->begin(), names->end(), [](const std::string& n) {
      return n.starts_with("req-");
    }));
  }

  // The drops the attach logged, with their causes, for a failure's message.
  std::string Drops() const { return "drops: " + base::strings::Join(rig_.DropCauses(), ", ") + "\n"; }

  testutil::RelayAttachRig rig_;
  std::unique_ptr<standin::DaemonStandin> other_;
  std::unique_ptr<verb_kit::testing::TmuxRun> run_;
};

TEST_F(TransportRoutes, TheBoxsSSHHostIsSwitchedToAndThenInUse) {
  Attach();
  if (HasFatalFailure()) return;
  testutil::ComposerLines lines(*run_);
  SwitchToH2(lines);
  if (HasFatalFailure()) return;
  lines.Run("/transport ssh h2");
  ExpectPainted("transport: already on ssh h2");
  EXPECT_EQ(rig_.InitConns().size(), 2u) << Drops();
}

// h3's daemon answers the probe's login as another box's: refused, and the
// attach stays where it is.
TEST_F(TransportRoutes, AnSSHHostWhoseDaemonIsAnotherBoxsIsRefused) {
  Attach();
  if (HasFatalFailure()) return;
  testutil::ComposerLines lines(*run_);
  lines.Run("/transport ssh h3");
  ExpectPainted("transport: probing ssh h3…");
  ExpectPainted("transport: ssh h3 — refused: " + std::string(build_channel::Names().Daemon) +
                " instance id \"other-1\" is not this box's (box-1)");
  auto logins = [&] {
    int n = 0;
    auto log = other_->FrameLog();
    if (log.ok()) {
      for (const auto& l : *log) n += l.kind == "auth";
    }
    return n;
  };
  EXPECT_GT(logins(), 0);
  EXPECT_TRUE(other_->PtyInitConns().empty());
  EXPECT_EQ(rig_.InitConns().size(), 1u);
  EXPECT_EQ(rig_.StreamOpens(), 1u);
}

TEST_F(TransportRoutes, ARelaySwitchFromTheSSHRouteOpensOnTheNamedRelayAndKeepsTheSavedChoice) {
  rig_.SaveChosen("r1");
  if (HasFatalFailure()) return;
  Attach();
  if (HasFatalFailure()) return;
  testutil::ComposerLines lines(*run_);
  SwitchToH2(lines);
  if (HasFatalFailure()) return;

  lines.Run("/transport relay r2");
  ExpectPainted("transport: probing relay wss://r2.test…");
  ExpectPainted("transport: relay wss://r2.test — switching…");
  ASSERT_TRUE(Eventually([&] { return rig_.StreamOpens() == 2; })) << run_->Screen() << rig_.Err();
  EXPECT_EQ(rig_.StreamOpenRelays().back(), "r2");
  EXPECT_TRUE(Eventually([&] { return rig_.InitConns().size() == 3; })) << run_->Screen();
  // The switch pins r2 for this run only.
  EXPECT_EQ(rig_.Chosen(), "r1");
}

// auto picks the gateway's preferred relay, the one in use: it is probed and
// dialled again all the same.
TEST_F(TransportRoutes, AutoRedialsEvenTheRouteInUse) {
  Attach();
  if (HasFatalFailure()) return;
  testutil::ComposerLines lines(*run_);
  lines.Run("/transport auto");
  ExpectPainted("transport: probing auto (relay wss://r1.test)…");
  ExpectPainted("transport: auto (relay wss://r1.test) — switching…");
  ASSERT_TRUE(Eventually([&] { return rig_.InitConns().size() == 2; })) << run_->Screen() << rig_.Err();
  EXPECT_EQ(rig_.StreamOpenRelays(), (std::vector<std::string>{"r1", "r1"}));
}

}  // namespace
}  // namespace transport_routes_tmux_test
}  // namespace vantel::app::transport
