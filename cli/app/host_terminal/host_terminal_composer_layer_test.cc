#include "cli/app/host_terminal/host_terminal_composer_layer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/app/host_terminal/host_terminal_test_fixture.h"

namespace vantel::app::host_terminal {
namespace host_terminal_composer_layer_test {
namespace {

using ::testing::ElementsAre;

constexpr const char* kNewLayer =
    R"(session.new_layer {"block_id":"b1","command":["/self","ctl","compose","--inside","--block","b1"],)"
    R"("anchor":"bottom","width":"100%","rows":4,"focus":true})";

TEST(ComposerLayer, OpenTwiceFocusesTheLayerThenReopensWhenItIsGone) {
  TrellStandIn trell(R"({"methods":["session.new_layer"]})");
  ComposerLayer layer(trell.client, "s1", "b1", "/self");
  ASSERT_FALSE(layer.Open());
  EXPECT_EQ(layer.ID(), "L1");
  ASSERT_FALSE(layer.Open());
  trell.Script(R"({"methods":["session.new_layer"],"gone":["lb1"]})");
  ASSERT_FALSE(layer.Open());
  EXPECT_EQ(layer.ID(), "L2");
  EXPECT_THAT(trell.Calls(), ElementsAre(kNewLayer, R"(session.focus_block {"block_id":"lb1"})",
                                         R"(session.focus_block {"block_id":"lb1"})", kNewLayer));
}

TEST(ComposerLayer, RefusalsNameWhy) {
  struct Case {
    std::string script, want_err, want_id;
  } cases[] = {
      {R"({"methods":["session.view"]})", "trell lists no session.new_layer", ""},
      {R"({"methods":["session.new_layer"],"new_layer":{}})", "trell session.new_layer: no layer id", ""},
      {R"({"methods":["session.new_layer"],"new_layer":{"id":"X","block_id":"p"}})", "", "X"},
      {R"({"methods":["session.new_layer"],"faults":{"session.new_layer":{"code":4,"stderr":"down\n"}}})",
       "trell api call: server unreachable: down", ""},
  };
  for (const Case& c : cases) {
    TrellStandIn trell(c.script);
    ComposerLayer layer(trell.client, "s1", "b1", "/self");
    base::Error e = layer.Open();
    EXPECT_EQ(e ? e.Text() : "", c.want_err);
    EXPECT_EQ(layer.ID(), c.want_id);
  }
}

TEST(ComposerLayer, ClosedGivesFocusBackOnceAndAStaleIdNothing) {
  TrellStandIn trell(R"({"methods":["session.new_layer"]})");
  ComposerLayer layer(trell.client, "s1", "b1", "/self");
  ASSERT_FALSE(layer.Open());
  layer.Closed("L9");
  EXPECT_EQ(layer.ID(), "L1");
  layer.Closed("");
  layer.Closed("");
  EXPECT_EQ(layer.ID(), "");
  EXPECT_THAT(trell.Calls(), ElementsAre(kNewLayer, R"(session.focus_block {"block_id":"b1"})"));
}

TEST(ComposerLayer, CloseClosesTheLayerAndALaterClosedReportNothing) {
  TrellStandIn trell(R"({"methods":["session.new_layer"]})");
  ComposerLayer layer(trell.client, "s1", "b1", "/self");
  ASSERT_FALSE(layer.Open());
  layer.Close();
  layer.Closed("L1");
  EXPECT_THAT(trell.Calls(), ElementsAre(kNewLayer, R"(session.close_layer {"layer_id":"L1"})"));
}

}  // namespace
}  // namespace host_terminal_composer_layer_test
}  // namespace vantel::app::host_terminal
