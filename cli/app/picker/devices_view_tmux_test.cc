// The devices view in a real terminal: the test tool runs it under a
// private tmux server against the daemon stand-in's key registry (two
// seeded knocks, two seeded enrolled keys and the test key's own), logged
// in with the test key; the test reads the screen and types.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/testing.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"

namespace vantel::app::picker {
namespace devices_view_tmux_test {
namespace {

using verb_kit::testing::TmuxOptions;
using verb_kit::testing::TmuxRun;

std::string ViewFp(char c) { return "SHA256:" + std::string(43, c); }

class DevicesViewOnATerminal : public verb_kit::testing::SessionsProcess {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    verb_kit::testing::SessionsProcess::SetUp();
    StartDaemon(R"({"sessions":[]})",
                R"("devices":{"enrolled":[)"
                R"({"fp":")" + ViewFp('L') + R"(","label":"laptop","device":"lap.local","added_at":"2026-03-07T10:00:00Z"},)"
                R"({"fp":")" + ViewFp('P') + R"(","device":"phone","added_at":"2026-03-09T10:00:00Z","role":"viewer"}],)"
                R"("pending":[)"
                R"({"fp":")" + ViewFp('N') + R"(","device":"Build Box 7.local","first_seen":"2026-03-10T00:00:00Z","last_seen":"2026-03-11T00:00:00Z","count":3},)"
                R"({"fp":")" + ViewFp('O') + R"(","first_seen":"2026-03-01T00:00:00Z","last_seen":"2026-03-02T00:00:00Z","count":1}]})");
  }
  std::unique_ptr<TmuxRun> View() {
    TmuxOptions o;
    o.cols = 80;
    o.rows = 30;
    o.program = vantel::testing::BinaryDir() + "/cli/internal/boxes/devices_view/vantel_devices_view";
    auto run = std::make_unique<TmuxRun>(
        home_.path(),
        std::vector<std::string>{"--socket", daemon_->socket_path(), "-i", key_, "--user", "alice", "--gateway", "home"},
        std::vector<std::string>{"TZ=UTC"}, o);
    EXPECT_TRUE(run->started());
    return run;
  }
};

TEST_F(DevicesViewOnATerminal, ApproveAsViewerThenTheGuardedKeysAndLeave) {
  // The first answer waits until the spinner line has been seen.
  ASSERT_FALSE(daemon_->Command("devices-hold on"));
  auto run = View();
  ASSERT_TRUE(run->WaitForScreen(" loading\xE2\x80\xA6")) << run->Screen();
  EXPECT_NE(run->Screen().find("devices \xC2\xB7 home \xC2\xB7 alice"), std::string::npos) << run->Screen();
  ASSERT_FALSE(daemon_->Command("devices-hold off"));
  ASSERT_TRUE(run->WaitForScreen("2 pending \xC2\xB7 3 approved")) << run->Screen();
  std::string screen = run->Screen();
  EXPECT_NE(screen.find("PENDING 2"), std::string::npos) << screen;
  EXPECT_NE(screen.find("APPROVED 3"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Build Box 7.local"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\xE2\x97\x8F you"), std::string::npos) << screen;

  // The second knock is the newer one: Enter proposes its label.
  ASSERT_TRUE(run->SendKeys({"j"}));
  ASSERT_TRUE(run->WaitForScreen("Build Box 7.local  " + ViewFp('N'))) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen("approve Build Box 7.local")) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("Build-Box-7")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"Tab"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen("approved Build Box 7.local as viewer")) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("1 pending \xC2\xB7 4 approved")) << run->Screen();
  // The cursor stayed on the key, now approved under its new label.
  EXPECT_NE(run->Screen().find("Build-Box-7  " + ViewFp('N')), std::string::npos) << run->Screen();
  auto sent = Requests("devices.approve");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].raw.find(R"({"fp":")" + ViewFp('N') + R"(","label":"Build-Box-7","role":"viewer"})"),
            std::string::npos)
      << sent[0].raw;

  // o on a knock: its role is set when it is approved.
  ASSERT_TRUE(run->SendKeys({"k"}));
  ASSERT_TRUE(run->SendKeys({"o"}));
  ASSERT_TRUE(run->WaitForScreen("approve unnamed first \xE2\x80\x94 its role is set on the approve sheet"))
      << run->Screen();

  // x on the own key (the last row) warns, and only y would revoke it.
  ASSERT_TRUE(run->SendKeys({"j", "j", "j", "j"}));
  ASSERT_TRUE(run->SendKeys({"x"}));
  ASSERT_TRUE(run->WaitForScreen("this is THIS DEVICE's own key \xE2\x80\x94 revoking it locks you out from here"))
      << run->Screen();
  EXPECT_NE(run->Capture({"-e"}).find("242;139;130"), std::string::npos);
  ASSERT_TRUE(run->SendKeys({"n"}));
  ASSERT_TRUE(run->WaitForScreen("revoke cancelled")) << run->Screen();
  EXPECT_TRUE(Requests("devices.revoke").empty());

  ASSERT_TRUE(run->SendKeys({"q"}));
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
  EXPECT_NE(run->Screen().find("devices view closed"), std::string::npos) << run->Screen();
}

}  // namespace
}  // namespace devices_view_tmux_test
}  // namespace vantel::app::picker
