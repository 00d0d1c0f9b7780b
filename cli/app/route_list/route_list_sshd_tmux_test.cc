// The reconnect box's route list moving a lost relay attach onto the box's
// ssh host, in the whole program on a tmux pane: a real sshd on loopback (as
// root; skipped otherwise) in front of the daemon stand-in, which the relay
// daemon stand-in also serves as gateway gw1 (relays r1 and r2).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/testing.h"
#include "cli/app/attach/attach_drop.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/route/real_sshd_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "standin/quillane_harness.h"

namespace vantel::app::route_list {
namespace route_list_sshd_tmux_test {
namespace {

using vantel::testing::Eventually;

constexpr const char* kRelayOnlyRoutes = R"({"schema": 2,
  "gateways": [{"id": "gw1", "name": "gw-one", "relays": {"system": "r1", "edges": ["r2"]}}],
  "relays": [{"id": "r1", "kind": "system", "origin": "wss://r1.test"},
             {"id": "r2", "kind": "edge", "origin": "wss://r2.test"}],
  "defaults": {"gateway": "gw1"}})";

class RouteListSSHD : public route::testutil::RealSSHD {
 protected:
  // The attach of box "build" over r1, until the shell's prompt; box is
  // also reached at the ssh host "box".
  void Attach() {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    ServeBoxOverSSH(R"("session.*":{"reply":{"sessions":[{"sid":"s1","name":"shell","cols":100,"rows":30,
        "state":"running","alive":true}]}})",
                    R"("pty":{"program":["/bin/sh","-i"],"env":{"PS1":"$ "}})");
    if (HasFatalFailure()) return;
    const std::string home = dir_.Join("home");
    const std::string scenario = dir_.Join("quillane-scenario.json");
    ASSERT_FALSE(base::WriteFile(dir_.Join("routes.json"), kRelayOnlyRoutes, 0600));
    ASSERT_FALSE(base::WriteFile(scenario,
                                 base::Sprintf(R"({"ravudid_sockets": {"gw1": %s}, "routes": {"fixture": %s}})",
                                               base::Quote(standin_->socket_path()),
                                               base::Quote(dir_.Join("routes.json"))),
                                 0600));
    auto relay = standin::QuillaneStandin::Start(
        {.scenario_json = testing::ReadFileOrEmpty(scenario), .commands = true});
    ASSERT_TRUE(relay.ok()) << relay.error().Text();
    relay_ = std::move(*relay);
    ASSERT_FALSE(base::WriteFile(
        home + "/.vantel/" + std::string(build_channel::Names().ClientConfigFile),
        base::Sprintf(R"({"quillane_bin": "quillane-cli", "socket": %s,
          "boxes": {"b1": {"id": "b1", "name": "build", "gateway_fp": "gw1", "ssh_hosts": ["box"],
                           "instance_ids": ["standin-1"], "transport": "quillane",
                           "users": [{"name": "root", "paired": true}], "last_user": "root"}}})",
                      base::Quote(relay_->socket_path())),
        0600));
    const char* path = std::getenv("PATH");
    run_ = std::make_unique<verb_kit::testing::TmuxRun>(
        home, std::vector<std::string>{"-i", key_, "build", "-s", "s1"},
        std::vector<std::string>{"QUILLANE_STANDIN_SCENARIO=" + scenario, "USER=root", "SHELL=/bin/sh",
                                 "TMPDIR=" + dir_.Join("tmp"), "VANTEL_STATE_DIR=" + dir_.Join("state"),
                                 std::string(attach::kRetryDivisorEnv) + "=4",
                                 "VANTEL_TEST_TRANSPORT_ROOT=" + dir_.Join("spool/tmp/root"),
                                 "PATH=" + standin::QuillaneBinDir() + ":" +
                                     (path != nullptr ? path : "/usr/bin:/bin")},
        verb_kit::testing::TmuxOptions{.cols = 120, .rows = 30});
    ASSERT_TRUE(run_->started());
    ASSERT_TRUE(run_->PipeOutput(painted_));
    ASSERT_TRUE(Eventually([&] { return run_->Screen().find("$ ") != std::string::npos; })) << run_->Screen();
  }
  bool Painted(const std::string& text) const {
    return testing::ReadFileOrEmpty(painted_).find(text) != std::string::npos;
  }
  // The stream came back through sshd: another pty login on the daemon.
  int PtyLogins() const {
    auto log = standin_->FrameLog();
    int pty = 0;
    if (log.ok()) {
      for (const auto& l : *log) {
        pty += l.kind == "init" && l.dir == "in" && l.raw.find("\"kind\":\"pty\"") != std::string::npos;
      }
    }
    return pty;
  }

  std::unique_ptr<standin::QuillaneStandin> relay_;
  std::unique_ptr<verb_kit::testing::TmuxRun> run_;
  std::string painted_ = dir_.Join("painted");
};

TEST_F(RouteListSSHD, EnterOnTheSSHHostProbesItAndSwitches) {
  Attach();
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_TRUE(run_->SendKeys({"C-]"}));
  ASSERT_TRUE(run_->SendKeys({"-l", "/transport"}));
  ASSERT_TRUE(run_->WaitForScreen("/transport")) << run_->Screen();
  ASSERT_TRUE(run_->SendKeys({"Enter"}));
  ASSERT_TRUE(run_->WaitForScreen("esc keeps the current route")) << run_->Screen();
  ASSERT_TRUE(run_->SendKeys({"j", "j", "Enter"}));
  EXPECT_TRUE(Eventually([&] { return Painted("transport: probing ssh box…"); })) << run_->Screen();
  EXPECT_TRUE(Eventually([&] { return Painted("transport: ssh box — switching…"); })) << run_->Screen() << SSHDLog();
  EXPECT_TRUE(Eventually([&] { return PtyLogins() >= 2; }));
}

TEST_F(RouteListSSHD, TheReconnectBoxMovesALostRelayAttachOntoTheSSHHost) {
  Attach();
  if (HasFatalFailure() || IsSkipped()) return;
  // Every relay open refused from now on: the stream is lost for good.
  ASSERT_FALSE(relay_->Command("open refuse no live carrier"));
  ASSERT_FALSE(relay_->Command("event carrier_dead"));
  ASSERT_TRUE(run_->WaitForScreen("t transport")) << run_->Screen();
  ASSERT_TRUE(run_->SendKeys({"t"}));
  ASSERT_TRUE(run_->WaitForScreen("esc keeps the current route")) << run_->Screen();
  // r1, r2, then the ssh host.
  ASSERT_TRUE(run_->SendKeys({"j", "j", "Enter"}));
  // Back over ssh: the composer shows the switch it kept.
  ASSERT_TRUE(Eventually([&] { return run_->Screen().find("t transport") == std::string::npos; })) << run_->Screen();
  ASSERT_TRUE(run_->SendKeys({"C-]"}));
  EXPECT_TRUE(Eventually([&] { return Painted("transport: ssh box — switching…"); })) << run_->Screen() << SSHDLog();
  EXPECT_TRUE(Eventually([&] { return PtyLogins() >= 2; }));
}

}  // namespace
}  // namespace route_list_sshd_tmux_test
}  // namespace vantel::app::route_list
