// The route list in the whole program on a tmux pane (120 × 30; see
// relay_attach_tmux_testutil.h): box "build" of gateway gw1 (relays
// r1 wss://r1.test and r2 wss://r2.test with a LAN face) and ssh host h2 (a
// stanza whose port answers nothing). The attach comes in over r1.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/app/testutil/relay_attach_tmux_testutil.h"

namespace vantel::app::route_list {
namespace route_list_tmux_test {
namespace {

using vantel::testing::Eventually;

constexpr const char* kRoutes = R"({"schema": 2,
  "gateways": [{"id": "gw1", "name": "gw-one", "relays": {"system": "r1", "edges": ["r2"]}}],
  "relays": [{"id": "r1", "kind": "system", "origin": "wss://r1.test"},
             {"id": "r2", "kind": "edge", "origin": "wss://r2.test", "lan": ["wss://10.2.0.9:7443"],
              "faces": [{"address": "wss://10.2.0.9:7443", "face": "lan", "pick": "wss://10.2.0.9:7443@r2s",
                         "dialable": true}]}],
  "defaults": {"gateway": "gw1"}})";

class RouteListTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    rig_.routes_ = kRoutes;
    rig_.cols_ = 120;
    rig_.SetUp(home_.path(), R"(, "ssh_hosts": ["h2"])");
    if (HasFatalFailure()) return;
    ASSERT_FALSE(base::WriteFile(home_.Join(".vantel/ssh_config"), "Host h2\n  HostName 127.0.0.1\n  Port 1\n", 0600));
  }

  // `vantel build -s s1`, until the shell's prompt is drawn.
  std::unique_ptr<verb_kit::testing::TmuxRun> Attach() const {
    return rig_.Attach({"VANTEL_TEST_TRANSPORT_ROOT=" + home_.Join("spool/tmp/root")});
  }
  bool Painted(const std::string& text) const { return rig_.Painted(text); }
  // The relay ids in the order the gateway's preferences file keeps.
  std::vector<std::string> SavedOrder() const {
    base::json::Value v;
    (void)base::json::Unmarshal(vantel::testing::ReadFileOrEmpty(rig_.RelaysFile()), v);
    std::vector<std::string> ids;
    for (const base::json::Value& r : v["relays"].array()) ids.push_back(r["id"].text());
    return ids;
  }
  std::vector<std::string> Ops() const {
    std::vector<std::string> out;
    auto log = rig_.relay_->Requests();
    if (!log.ok()) return out;
    for (const auto& l : *log) out.push_back(l.request["op"].text() + " " + l.request["relay"].text());
    return out;
  }
  static bool Has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  }

  vantel::testing::TempDir home_;
  testutil::RelayAttachRig rig_;
};

TEST_F(RouteListTmux, BareTransportListsEveryRouteAndEditsRelays) {
  auto run = Attach();
  // The composer stays open after a command.
  bool open = false;
  auto open_list = [&] {
    if (!open) {
      ASSERT_TRUE(run->SendKeys({"C-]"}));
    }
    open = true;
    ASSERT_TRUE(run->SendKeys({"-l", "/transport"}));
    ASSERT_TRUE(run->WaitForScreen("/transport")) << run->Screen();
    ASSERT_TRUE(run->SendKeys({"Enter"}));
    ASSERT_TRUE(run->WaitForScreen("gateway build (gw1)")) << run->Screen();
  };
  open_list();
  const std::string screen = run->Screen();
  for (const char* part : {"transport", "prio (K/J)", "skip (s)", "keep (esc)", "wss://r2.test", "10.2.0.9:7443",
                           "h2"}) {
    EXPECT_NE(screen.find(part), std::string::npos) << part << "\n" << screen;
  }
  const std::size_t r1 = screen.find("wss://r1.test");
  ASSERT_NE(r1, std::string::npos) << screen;
  EXPECT_LT(screen.find("● current", r1), screen.find("wss://r2.test")) << screen;

  // K on r2 moves it first, saved at once.
  ASSERT_TRUE(run->SendKeys({"j", "K"}));
  EXPECT_TRUE(Eventually([&] { return SavedOrder() == std::vector<std::string>{"r2", "r1"}; }));
  // r2 skipped; r1, the only one left, may not be.
  ASSERT_TRUE(run->SendKeys({"s", "j", "j", "s"}));
  EXPECT_TRUE(run->WaitForScreen("at least one relay must stay enabled")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"j", "s"}));
  EXPECT_TRUE(run->WaitForScreen("s, i, K/J work on relay rows — ⏎ switches to ssh")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"Escape"}));
  EXPECT_TRUE(Eventually([&] { return Painted("transport: kept relay wss://r1.test"); })) << run->Screen();

  // ⏎ on h2 probes it.
  open_list();
  ASSERT_TRUE(run->SendKeys({"j", "j", "j", "Enter"}));
  EXPECT_TRUE(Eventually([&] { return Painted("transport: probing ssh h2…"); })) << run->Screen();
}

// The screen's line that shows text, without its trailing blanks.
std::string LineWith(const std::string& screen, const std::string& text) {
  for (const std::string& line : base::strings::Split(screen, "\n")) {
    if (line.find(text) != std::string::npos) return base::strings::TrimRight(line, " ");
  }
  return "";
}

// The footer names the row the next dial tries: row 1 while it is r1; once
// r1 moves below r2, row 2, since r2's only address is a LAN off this
// machine's subnets and gives up its turn.
TEST_F(RouteListTmux, TheFooterNamesTheRowThatDialsFirst) {
  auto run = Attach();
  ASSERT_TRUE(run->SendKeys({"C-]"}));
  ASSERT_TRUE(run->SendKeys({"-l", "/transport"}));
  ASSERT_TRUE(run->WaitForScreen("/transport")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen("gateway build (gw1)")) << run->Screen();
  EXPECT_EQ(LineWith(run->Screen(), "dials"),
            "  row 1 dials first · ⏎ switches this session · esc keeps the current route")
      << run->Screen();
  ASSERT_TRUE(run->SendKeys({"J"}));
  ASSERT_TRUE(Eventually([&] { return SavedOrder() == std::vector<std::string>{"r2", "r1"}; }));
  ASSERT_TRUE(run->WaitForScreen(" 2 wss://r1.test")) << run->Screen();
  EXPECT_EQ(LineWith(run->Screen(), "dials"),
            "  row 2 dials first · ⏎ switches this session · esc keeps the current route")
      << run->Screen();
  ASSERT_TRUE(run->SendKeys({"Escape"}));
}

TEST_F(RouteListTmux, TheReconnectBoxOffersAnotherRouteAndRedialsTheOneRetried) {
  auto run = Attach();
  ASSERT_FALSE(rig_.relay_->Command("open refuse no live carrier"));
  ASSERT_FALSE(rig_.relay_->Command("event carrier_dead"));
  ASSERT_TRUE(run->WaitForScreen("t transport")) << run->Screen();
  const std::string box = run->Screen();
  const std::size_t t = box.find("t transport");
  EXPECT_LT(t, box.find("d detach")) << box;
  ASSERT_TRUE(run->SendKeys({"t"}));
  ASSERT_TRUE(run->WaitForScreen("gateway build (gw1)")) << run->Screen();
  // The cursor starts on r1, the relay being retried.
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  EXPECT_TRUE(Eventually([&] { return Has(Ops(), "reset_relay r1"); }));
  // The reconnect dials at once after the reset.
  EXPECT_TRUE(Eventually([&] {
    const std::vector<std::string> ops = Ops();
    auto reset = std::find(ops.begin(), ops.end(), "reset_relay r1");
    return reset != ops.end() && std::find(reset, ops.end(), "open_stream r1") != ops.end();
  }));
  // Back over r1, the composer shows the notice it kept.
  ASSERT_FALSE(rig_.relay_->Command("open ok"));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("t transport") == std::string::npos; }));
  ASSERT_TRUE(run->SendKeys({"C-]"}));
  EXPECT_TRUE(Eventually([&] { return Painted("transport: relay wss://r1.test — redialling"); })) << run->Screen();
}

}  // namespace
}  // namespace route_list_tmux_test
}  // namespace vantel::app::route_list
