// The attach over a relay across carrier changes, in the whole program on a
// tmux pane (see relay_attach_tmux_testutil.h: box "build" of gateway gw1,
// relays r1 and r2, the relay daemon stand-in handing gw1's streams to the
// daemon stand-in's session s1).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "base/testing.h"
#include "cli/app/testutil/relay_attach_tmux_testutil.h"

namespace vantel::app::carrier {
namespace attach_carrier_tmux_test {
namespace {

using vantel::testing::Eventually;

class CarrierTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    rig_.SetUp(home_.path());
  }

  vantel::testing::TempDir home_;
  testutil::RelayAttachRig rig_;
};

TEST_F(CarrierTmux, AReplacedCarrierKeepsTheKeysTypedMeanwhileInOrder) {
  auto run = rig_.Attach();
  // The stream's open asked for its relay session id, then the watch of it.
  EXPECT_EQ(rig_.StreamOpens(), 1u);
  ASSERT_TRUE(Eventually([&] { return rig_.WatchArmed(1); }));

  ASSERT_FALSE(rig_.relay_->Command("open delay 1000"));
  rig_.ReplaceCarrier();
  if (HasFatalFailure()) return;
  for (const char* k : {"echo sw", "it", "ched"}) ASSERT_TRUE(run->SendKeys({"-l", k}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] { return rig_.Typed().first == "echo switched\r"; })) << rig_.Typed().first;
  EXPECT_TRUE(Eventually([&] { return run->Screen().find("\nswitched") != std::string::npos; })) << run->Screen();
  const auto [typed, conns] = rig_.Typed();
  const std::vector<std::int64_t> inits = rig_.InitConns();
  ASSERT_EQ(inits.size(), 2u);
  // The keys after the event went on the new stream, after its init line.
  EXPECT_EQ(conns.back(), inits[1]);
  EXPECT_EQ(rig_.DropCauses(), std::vector<std::string>{"carrier_replaced"});
  EXPECT_TRUE(tmux_rig::ConnLogEvents(rig_.State(), "attempt").empty());  // no reconnect
  EXPECT_TRUE(Eventually([&] { return rig_.WatchArmed(2); }));
}

TEST_F(CarrierTmux, AHungSwitchBecomesAReconnectAndTellsOfTheDroppedKeys) {
  auto run = rig_.Attach();
  ASSERT_TRUE(Eventually([&] { return rig_.WatchArmed(1); }));
  ASSERT_FALSE(rig_.relay_->Command("open hang"));
  rig_.ReplaceCarrier();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(run->SendKeys({"-l", "lost"}));
  ASSERT_TRUE(Eventually([&] { return !rig_.DropCauses().empty(); }));
  EXPECT_EQ(rig_.DropCauses().back(), "carrier_replaced");
  ASSERT_TRUE(Eventually([&] { return rig_.DropCauses().size() == 2; }));
  EXPECT_EQ(rig_.DropCauses().back(), "switch_failed");
  ASSERT_FALSE(rig_.relay_->Command("open ok"));
  ASSERT_TRUE(Eventually([&] { return rig_.InitConns().size() == 2; }));
  EXPECT_EQ(rig_.Typed().first.find("lost"), std::string::npos);
  ASSERT_TRUE(run->SendKeys({"C-]"}));
  EXPECT_TRUE(Eventually([&] { return rig_.Painted("carrier switch: 4 byte(s) of typed input dropped"); }))
      << run->Screen();
}

TEST_F(CarrierTmux, ADeadCarrierReconnectsAndEachAttemptAsksAFreshCarrier) {
  auto run = rig_.Attach();
  ASSERT_TRUE(Eventually([&] { return rig_.WatchArmed(1); }));
  ASSERT_FALSE(rig_.relay_->Command("open refuse no live carrier after 2s"));
  ASSERT_FALSE(rig_.relay_->Command("event carrier_dead"));
  ASSERT_TRUE(Eventually([&] { return !rig_.DropCauses().empty(); }));
  EXPECT_EQ(rig_.DropCauses().front(), "carrier_dead");
  // Attempt 1 is refused; attempt 2 gets its stream.
  ASSERT_TRUE(Eventually([&] {
    for (const auto& l : rig_.Requests("open_stream")) {
      if (l.open["fresh_carrier"].bool_value()) return true;
    }
    return false;
  }));
  ASSERT_FALSE(rig_.relay_->Command("open ok"));
  ASSERT_TRUE(Eventually([&] { return rig_.InitConns().size() == 2; }));
  std::vector<std::string> asks;
  for (const auto& l : rig_.Requests("open_stream")) {
    if (l.open["fresh_carrier"].bool_value()) asks.push_back(l.open["wait_ms"].text());
  }
  ASSERT_GE(asks.size(), 2u);
  EXPECT_EQ(asks[0], "2000");
  EXPECT_EQ(asks[1], "3000");
}

// The relay daemon refuses every new stream, the gateway being busy: the
// reconnect box names that refusal, not only that no relay is live.
TEST_F(CarrierTmux, TheReconnectBoxNamesTheRelaysRefusal) {
  auto run = rig_.Attach();
  ASSERT_TRUE(Eventually([&] { return rig_.WatchArmed(1); }));
  ASSERT_FALSE(rig_.relay_->Command("open refuse stream refused: gateway busy"));
  ASSERT_FALSE(rig_.relay_->Command("event carrier_dead"));
  ASSERT_TRUE(run->WaitForScreen("(2 \xC2\xB7 retry")) << run->Screen();
  std::string title;
  ASSERT_TRUE(Eventually([&] {
    for (const std::string& l : base::strings::Split(run->Screen(), "\n")) {
      if (l.find("retry") != std::string::npos) title = l;
    }
    return title.find(" \xE2\x80\x94 ") != std::string::npos;
  })) << run->Screen();
  EXPECT_NE(title.find("s) \xE2\x80\x94 stream refused: gateway busy \xE2\x94\x80"), std::string::npos)
      << title;
  ASSERT_FALSE(rig_.relay_->Command("open ok"));
  EXPECT_TRUE(Eventually([&] { return rig_.InitConns().size() == 2; })) << run->Screen();
}

// /transport inside the attach over r1: a route that is not the box's is
// refused; another relay is probed, pinned for this run and dialled, the
// gateway's saved choice untouched.
TEST_F(CarrierTmux, TheTransportCommandMovesTheAttachToAnotherRelay) {
  auto run = rig_.Attach();
  ASSERT_TRUE(Eventually([&] { return rig_.WatchArmed(1); }));
  const std::string chosen_before = rig_.Chosen();
  testutil::ComposerLines command(*run);
  command.Run("/transport local");
  EXPECT_TRUE(Eventually([&] { return rig_.Painted("transport: local — refused: local is not on this box"); }))
      << run->Screen();
  const std::size_t before = rig_.StreamOpens();
  command.Run("/transport relay r2");
  EXPECT_TRUE(Eventually([&] { return rig_.Painted("transport: probing relay wss://r2.test…"); })) << run->Screen();
  EXPECT_TRUE(Eventually([&] { return rig_.Painted("transport: relay wss://r2.test — switching…"); })) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return rig_.StreamOpens() > before; }));
  const std::vector<std::string> relays = rig_.StreamOpenRelays();
  EXPECT_EQ(relays.back(), "r2");
  EXPECT_TRUE(Eventually([&] { return rig_.InitConns().size() == 2; }));
  EXPECT_EQ(rig_.Chosen(), chosen_before);
}

}  // namespace
}  // namespace attach_carrier_tmux_test
}  // namespace vantel::app::carrier
