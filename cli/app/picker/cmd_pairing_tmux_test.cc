// The pairing road of a whole process in a real terminal: a key the gateway
// accepts goes straight into the shell and is cached as paired; a key that
// waits for approval gets the pairing screen until an enrolled device
// approves it, or until the operator quits.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/routes/client_auth/signers.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/route.h"
#include "cli/internal/routes/route/stream.h"
#include "core/protocol/device.h"
#include "standin/harness.h"

namespace vantel::app::picker {
namespace cmd_pairing_tmux_test {
namespace {

namespace tk = client_auth::testkeys;
using verb_kit::testing::Prog;
using verb_kit::testing::TmuxRun;

class PairingTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    verb_kit::testing::EnsureTree();
    owner_ = tk::Keygen(keys_.path(), "owner", "ed25519");
  }
  void TearDown() override { route::SelectRoute(nullptr); }

  // The stand-in on the local daemon socket of the private HOME: alice has
  // the owner's key enrolled; other keys follow `unknown_keys`; one listed
  // session whose pty runs a shell.
  void Start(const std::string& unknown_keys) {
    standin_ = tk::StartStandin(R"({"auth":"required","login":{"users":{"alice":{"enrolled":[")" +
                                tk::PubLine(owner_) + R"("]}},"unknown_keys":")" + unknown_keys + R"("},
        "control":{"session.*":{"reply":{"sessions":[{"sid":"run-1","name":"shell","shell":"sh",
          "cols":80,"rows":24,"state":"running","alive":true}]}}},
        "pty":{"program":["/bin/sh","-i"],"env":{"PS1":"pty$ "}}})");
    ASSERT_TRUE(standin_);
    std::string sock;
    {
      vantel::testing::ScopedEnv home("HOME", home_.path());
      ASSERT_TRUE(local_transport::userSocket(sock));
    }
    ASSERT_FALSE(base::MkdirAll(sock.substr(0, sock.rfind('/')), 0700));
    ASSERT_EQ(::symlink(standin_->socket_path().c_str(), sock.c_str()), 0);
  }

  std::unique_ptr<TmuxRun> Launch() {
    auto run = std::make_unique<TmuxRun>(home_.path(), std::vector<std::string>{"local", "--user", "alice", "-s", "run-1"},
                                         std::vector<std::string>{"SSH_AUTH_SOCK="});
    EXPECT_TRUE(run->started());
    return run;
  }

  // The program's own key, made on its first run.
  std::string DefaultKey() const { return home_.Join(".vantel") + "/id_ed25519"; }

  // alice's entry under the local route in the saved configuration.
  client_config::UserPref AliceEntry() {
    vantel::testing::ScopedEnv home("HOME", home_.path());
    client_config::Config cfg;
    (void)client_config::Load(cfg);
    for (const auto& u : cfg.GatewayUsers("local")) {
      if (u.Name == "alice") return u;
    }
    return {};
  }

  // Approves fp through the stand-in, logged in with the owner's key.
  base::Error Approve(const std::string& fp) {
    route::SelectRoute(route::NewLocal(standin_->socket_path()));
    auto set = client_auth::LoadKeyFileOnly(owner_);
    if (!set.ok()) return set.error();
    protocol::DevicesApproveRequest req;
    req.fp = fp;
    route::ScopedStreamSteps quiet([] {
      route::StreamSteps s = route::DefaultStreamSteps();
      s.dialledBoxIdentity = [](std::string_view) { return std::pair<std::string, std::string>{}; };
      s.noteInstanceID = [](std::string_view, std::string_view) {};
      return s;
    }());
    return route::controlCmd("", protocol::kVerbDevicesApprove, req,
                             route::AuthState{.user = "alice", .signers = set->signers, .origin = {}});
  }

  // The terminal is handed back: normal screen, cursor shown, line mode.
  void ExpectRestored(TmuxRun& run) {
    EXPECT_EQ(run.Display("#{alternate_on}"), "0");
    EXPECT_EQ(run.Display("#{cursor_flag}"), "1");
    base::ProcessSpec stty;
    stty.argv = {"stty", "-a", "-F", run.Display("#{pane_tty}")};
    base::RunResult r = base::Run(stty, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
    EXPECT_THAT(r.out, ::testing::AllOf(::testing::HasSubstr(" icanon"), ::testing::HasSubstr(" echo ")));
  }

  // Leaves the remote shell; the attach ends, the session picker comes back
  // (the session flow's business, not the pairing's) and q ends the program.
  void ExitShell(TmuxRun& run) {
    ASSERT_TRUE(run.SendKeys({"exit", "Enter"}));
    ASSERT_TRUE(run.WaitForScreen("new session (n)")) << run.Screen();
    ASSERT_TRUE(run.SendKeys({"q"}));
    EXPECT_NE(run.WaitForExit(), -1) << run.Screen();
  }

  vantel::testing::TempDir home_;
  vantel::testing::TempDir keys_;
  std::string owner_;
  std::unique_ptr<standin::DaemonStandin> standin_;
};

TEST_F(PairingTmux, AnAcceptedKeyGoesIntoTheShellAndIsCachedAsPaired) {
  Start("accept");
  auto run = Launch();
  ASSERT_TRUE(run->WaitForScreen("pty$ ")) << run->Screen();
  const client_config::UserPref alice = AliceEntry();
  EXPECT_TRUE(alice.Paired);
  EXPECT_EQ(alice.PairedFP, tk::KeygenFingerprint(DefaultKey()));
  ExitShell(*run);
}

TEST_F(PairingTmux, AWaitingKeyIsApprovedElsewhereThenContinues) {
  Start("pending");
  auto run = Launch();
  ASSERT_TRUE(run->WaitForScreen("waiting for approval .")) << run->Screen();
  const std::string fp = tk::KeygenFingerprint(DefaultKey());
  ASSERT_THAT(fp, ::testing::StartsWith("SHA256:"));
  EXPECT_TRUE(run->WaitForScreen("key       " + fp)) << run->Screen();
  EXPECT_TRUE(run->WaitForScreen(Prog() + " devices approve " + fp)) << run->Screen();
  // The dots move on with the seconds.
  EXPECT_TRUE(run->WaitForScreen("waiting for approval .. ")) << run->Screen();
  EXPECT_FALSE(AliceEntry().Paired);
  ASSERT_FALSE(Approve(fp));
  ASSERT_TRUE(run->SendKeys({"c"}));
  ASSERT_TRUE(run->WaitForScreen("pty$ ")) << run->Screen();
  EXPECT_TRUE(AliceEntry().Paired);
  EXPECT_EQ(AliceEntry().PairedFP, fp);
  ExitShell(*run);
}

TEST_F(PairingTmux, QuitOnThePairingScreenEndsTheRunCleanly) {
  Start("pending");
  auto run = Launch();
  ASSERT_TRUE(run->WaitForScreen("waiting for approval")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"q"}));
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
  EXPECT_THAT(run->Screen(), ::testing::Not(::testing::HasSubstr("waiting for approval")));
  ExpectRestored(*run);
}

}  // namespace
}  // namespace cmd_pairing_tmux_test
}  // namespace vantel::app::picker
