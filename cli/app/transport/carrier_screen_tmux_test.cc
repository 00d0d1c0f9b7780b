// What the screen shows of a carrier change in the whole program over a
// relay (see relay_attach_tmux_testutil.h): a switch that works draws no
// reconnect box and loses no key; one that fails draws the box until the
// reconnect is back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing.h"
#include "cli/internal/history/history_search/history_search.h"
#include "cli/app/testutil/relay_attach_tmux_testutil.h"

namespace vantel::app::transport {
namespace carrier_screen_tmux_test {
namespace {

using vantel::testing::Eventually;

// The reconnect box's row of options, as painted.
constexpr char kBoxOptions[] = "d detach   q quit";

class CarrierScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    rig_.SetUp(home_.path());
  }
  bool BoxEverPainted() const {
    return history_search::StripEscapes(vantel::testing::ReadFileOrEmpty(rig_.painted_)).find(kBoxOptions) != std::string::npos;
  }

  vantel::testing::TempDir home_;
  testutil::RelayAttachRig rig_;
};

// Keys typed before the event go on the first stream, those typed while the
// new stream opens on the second after its init line; joined, they are what
// was typed, and no reconnect box was ever painted.
TEST_F(CarrierScreen, AReplacedCarrierDrawsNoReconnectBoxAndLosesNoKey) {
  auto run = rig_.Attach();
  ASSERT_TRUE(Eventually([&] { return rig_.WatchArmed(1); })) << rig_.Context();
  ASSERT_TRUE(run->SendKeys({"-l", "echo be"}));
  ASSERT_TRUE(Eventually([&] { return rig_.Typed().first == "echo be"; })) << rig_.Typed().first;

  ASSERT_FALSE(rig_.relay_->Command("open delay 1000"));
  rig_.ReplaceCarrier();
  if (HasFatalFailure()) return;
  for (const char* k : {"fore", "-", "af", "ter"}) ASSERT_TRUE(run->SendKeys({"-l", k}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] { return rig_.Typed().first == "echo before-after\r"; })) << rig_.Typed().first;
  EXPECT_TRUE(Eventually([&] { return run->Screen().find("\nbefore-after") != std::string::npos; }))
      << run->Screen();
  const std::vector<std::int64_t> inits = rig_.InitConns();
  ASSERT_EQ(inits.size(), 2u);
  EXPECT_EQ(rig_.Typed().second, inits);
  EXPECT_EQ(rig_.DropCauses(), std::vector<std::string>{"carrier_replaced"});
  EXPECT_TRUE(tmux_rig::ConnLogEvents(rig_.State(), "attempt").empty());
  EXPECT_FALSE(BoxEverPainted()) << run->Screen();
  EXPECT_EQ(run->Screen().find(kBoxOptions), std::string::npos) << run->Screen();
}

// A switch whose stream never opens, and a carrier the relay says is dead:
// the reconnect box is on the screen while the reconnect waits, and gone once
// the stream is back.
struct Failure {
  const char* open;   // how the relay answers the opens from then on
  const char* event;  // the carrier event
  const char* cause;  // the drop the connection log tells
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.event; }

class CarrierScreenFails : public CarrierScreen, public ::testing::WithParamInterface<Failure> {};

TEST_P(CarrierScreenFails, TheReconnectBoxIsShownUntilTheReattach) {
  const Failure& c = GetParam();
  auto run = rig_.Attach();
  ASSERT_TRUE(Eventually([&] { return rig_.WatchArmed(1); })) << rig_.Context();
  ASSERT_FALSE(rig_.relay_->Command(c.open));
  ASSERT_FALSE(rig_.relay_->Command(c.event));
  ASSERT_TRUE(Eventually([&] {
    const std::vector<std::string> causes = rig_.DropCauses();
    return !causes.empty() && causes.back() == c.cause;
  })) << ::testing::PrintToString(rig_.DropCauses());
  EXPECT_TRUE(Eventually([&] { return run->Screen().find(kBoxOptions) != std::string::npos; })) << run->Screen();
  EXPECT_TRUE(BoxEverPainted());  // what the switch that works is checked against
  ASSERT_FALSE(rig_.relay_->Command("open ok"));
  ASSERT_TRUE(Eventually([&] { return rig_.InitConns().size() == 2; })) << run->Screen();
  EXPECT_TRUE(Eventually([&] { return run->Screen().find(kBoxOptions) == std::string::npos; })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"echo ba''ck", "Enter"}));
  EXPECT_TRUE(run->WaitForScreen("\nback")) << run->Screen();
}

INSTANTIATE_TEST_SUITE_P(Carrier, CarrierScreenFails,
                         ::testing::Values(Failure{"open hang", "event carrier_replaced", "switch_failed"},
                                           Failure{"open refuse no live carrier", "event carrier_dead",
                                                   "carrier_dead"}),
                         [](const ::testing::TestParamInfo<Failure>& info) {
                           return std::string(info.param.cause) == "switch_failed" ? "HungSwitch" : "DeadCarrier";
                         });

}  // namespace
}  // namespace carrier_screen_tmux_test
}  // namespace vantel::app::transport
