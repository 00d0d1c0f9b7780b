// The connections page from the picker's c, in the whole program on a real
// terminal (a private tmux server) against the daemon stand-in: the table at
// 72 and 60 columns, this client's own row, and a take asked, then
// cancelled with Esc.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "standin/harness.h"

namespace vantel::app::picker {
namespace connections_view_tmux_test {
namespace {

using ::testing::HasSubstr;
using verb_kit::testing::TmuxRun;

constexpr const char* kScenario = R"({"auth": "required",
    "login": {"unknown_keys": "accept"},
    "control": {"session.*": {"reply": {"sessions": [
      {"sid": "alpha111x2222", "name": "alpha", "state": "live", "alive": true, "last_interact_at": 300,
       "writer": {"device": "phone", "fp": "SHA256:phonekey", "kind": "app"}, "viewers": 1,
       "created_by": {"user": "ann", "gateway": "gw", "kind": "tui"},
       "connections": [
         {"device": "phone", "fp": "SHA256:phonekey", "kind": "app", "role": "writer", "stream": "pty",
          "via": "quillane"},
         {"self": true, "role": "viewer", "stream": "pty", "via": "local"}]}]}}},
    "pty": {"program": ["/bin/sh", "-i"]}})";

class ConnectionsViewTmux : public tmux_rig::PairedStandinTmux {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    StartPaired(kScenario);
  }

  std::unique_ptr<TmuxRun> Start(int cols) {
    auto run = std::make_unique<TmuxRun>(
        home_.path(), std::vector<std::string>{"--pick-print", home_.path() + "/pick.json", "local"},
        std::vector<std::string>{"VANTEL_STATE_DIR=" + home_.path() + "/state"},
        verb_kit::testing::TmuxOptions{.cols = cols, .rows = 24});
    EXPECT_TRUE(run->started());
    EXPECT_TRUE(run->WaitForScreen("alpha")) << run->Screen();
    return run;
  }

  // The screen line that holds text, or empty.
  static std::string LineWith(const std::string& screen, std::string_view text) {
    std::size_t at = screen.find(text);
    if (at == std::string::npos) return {};
    const std::size_t start = screen.rfind('\n', at) == std::string::npos ? 0 : screen.rfind('\n', at) + 1;
    return screen.substr(start, screen.find('\n', at) - start);
  }
};

TEST_F(ConnectionsViewTmux, OneLinePerClientAt72ColumnsAndATakeCancelledWithEsc) {
  auto run = Start(72);
  ASSERT_TRUE(run->SendKeys({"Down", "c"}));
  ASSERT_TRUE(run->WaitForScreen("connections · alpha · alpha111")) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("this client")) << run->Screen();
  const std::string screen = run->Screen();
  EXPECT_THAT(screen, HasSubstr("take (t) · cancel (esc) · back (q)"));
  EXPECT_THAT(screen, HasSubstr("ann@gw · —"));
  const std::string phone = LineWith(screen, "phone");
  EXPECT_THAT(phone, HasSubstr("quillane"));
  EXPECT_THAT(phone, HasSubstr("write mode"));
  const std::string own = LineWith(screen, "this client");
  EXPECT_THAT(own, HasSubstr("laptop"));
  EXPECT_THAT(own, HasSubstr("view mode"));

  ASSERT_TRUE(run->SendKeys({"t"}));
  ASSERT_TRUE(run->WaitForScreen("take write from phone (app)? (y/n)")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"y"}));
  ASSERT_TRUE(testing::Eventually([&] { return Count("session.take") == 1; })) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("waiting for phone to finish")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"Escape"}));
  ASSERT_TRUE(run->WaitForScreen("take cancelled")) << run->Screen();
  EXPECT_EQ(Count("session.take.cancel"), 1);
  // q goes back to the picker.
  ASSERT_TRUE(run->SendKeys({"q"}));
  ASSERT_TRUE(run->WaitForScreen("new session (n)")) << run->Screen();
}

TEST_F(ConnectionsViewTmux, TwoHeaderLinesAt60Columns) {
  auto run = Start(60);
  ASSERT_TRUE(run->SendKeys({"Down", "c"}));
  ASSERT_TRUE(run->WaitForScreen("this client")) << run->Screen();
  const std::string screen = run->Screen();
  EXPECT_FALSE(LineWith(screen, "WHO").empty());
  EXPECT_THAT(LineWith(screen, "WHO"), HasSubstr("ROLE"));
  EXPECT_THAT(LineWith(screen, "ROUTE"), HasSubstr("STREAM"));
  EXPECT_THAT(LineWith(screen, "WHO"), ::testing::Not(HasSubstr("ROUTE")));
  // The legend has a line of its own.
  EXPECT_EQ(LineWith(screen, "take (t)").find("connections"), std::string::npos);
  // Pressing t while another writes, then n, asks nothing of the daemon.
  ASSERT_TRUE(run->SendKeys({"t"}));
  ASSERT_TRUE(run->WaitForScreen("(y/n)")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"n"}));
  ASSERT_TRUE(run->WaitForScreen("view mode — phone")) << run->Screen();
  EXPECT_EQ(Count("session.take"), 0);
}

TEST_F(ConnectionsViewTmux, ATakeAt60ColumnsIsAskedAndCancelledWithEsc) {
  auto run = Start(60);
  ASSERT_TRUE(run->SendKeys({"Down", "c"}));
  ASSERT_TRUE(run->WaitForScreen("this client")) << run->Screen();
  EXPECT_THAT(LineWith(run->Screen(), "ROUTE"), HasSubstr("STREAM")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"t"}));
  ASSERT_TRUE(run->WaitForScreen("(y/n)")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"y"}));
  ASSERT_TRUE(testing::Eventually([&] { return Count("session.take") == 1; })) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("waiting for phone to finish")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"Escape"}));
  ASSERT_TRUE(run->WaitForScreen("take cancelled")) << run->Screen();
  ASSERT_TRUE(testing::Eventually([&] { return Count("session.take.cancel") == 1; })) << run->Screen();
  // Still on the page: the Esc withdrew the take and left nothing else.
  EXPECT_THAT(run->Screen(), HasSubstr("this client"));
}

}  // namespace
}  // namespace connections_view_tmux_test
}  // namespace vantel::app::picker
