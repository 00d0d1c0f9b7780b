#include "cli/app/host_terminal/host_terminal_regroup.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/strings.h"
#include "base/wait_testutil.h"
#include "cli/app/host_terminal/host_terminal_test_fixture.h"

namespace vantel::app::host_terminal {
namespace host_terminal_regroup_test {
namespace {

const trell_view::BoxView kLab{.box_id = "1a2b3c4d", .server = "unix:///v.sock", .sock = "/v.sock", .server_sock = "/v.sock"};
const trell_view::BoxView kMain{.own = true};

constexpr const char* kGroups = R"({"methods":["session.view","block.close"],
  "ls": {"sessions": [{"session_id": "g1", "label": "bob@lab"}, {"session_id": "g2", "label": "alice@lab"},
                      {"id": "g3", "label": "vantel:alice@lab"}, {"session_id": "g4", "label": "alice@lab"}]},
  "views": {"g2": {"windows": [{"window_id": "w1", "layers": [{"blocks": [{"block_id": "b1", "label": "vantel:1a2b3c4d:alice:s1"}]}]}]},
            "g3": null,
            "g4": {"windows": [{"window_id": "w2", "layers": [{"blocks": [{"block_id": "b2", "label": "bash"}]}]}]}}})";

TEST(HostTerminalRegroup, GroupsAreFoundByTheirKeyAsTheViewShowsIt) {
  TrellStandIn trell(kGroups);
  EXPECT_EQ(FindGroup(*trell.client, "alice", kLab).value_or("?"), "g2");
  EXPECT_EQ(FindGroup(*trell.client, "alice@lab", kMain).value_or("?"), "g2");
  EXPECT_EQ(FindGroup(*trell.client, "carol", kLab).value_or("?"), "");
  // A hand-made group: one that reads (g3 is gone) and holds no pane of
  // this program (g2 does).
  EXPECT_EQ(FindHandMade(*trell.client, "alice", kLab).value_or("?"), "g4");
  EXPECT_EQ(FindHandMade(*trell.client, "bob", kLab).value_or("?"), "g1") << "an empty group is hand-made too";
  EXPECT_EQ(FindHandMade(*trell.client, "carol", kLab).value_or("?"), "");

  trell.Script(R"({"ls": [1]})");
  base::Result<std::string> bad = FindGroup(*trell.client, "alice", kLab);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Text().starts_with("trell ls: ")) << bad.error().Text();
}

TEST(HostTerminalRegroup, TheWaitEndsWhenTheLabelShowsOrTheTimeIsUp) {
  TrellStandIn trell(R"({"views": {"g2": {"windows": [{"layers": [{"blocks": [{"label": "vantel:k:alice:s1"}]}]}]}}})");
  {
    ScopedPaneWait wait({.wait = 60 * base::kSecond, .poll = 10 * base::kMillisecond});
    EXPECT_FALSE(WaitForBlock(*trell.client, "g2", "vantel:k:alice:s1"));
  }
  {
    ScopedPaneWait wait({.wait = base::Duration(0), .poll = 10 * base::kMillisecond});
    EXPECT_TRUE(WaitForBlock(*trell.client, "g2", "vantel:other").SameAs(kErrMovedPaneMissing));
    EXPECT_EQ(kErrMovedPaneMissing.Text(), "trell: the moved pane did not appear in its group");
  }
  // The pane shows after the first look: the wait goes on until then.
  trell.Script(R"({"views": {"g5": {"windows": []}}})");
  ScopedPaneWait wait({.wait = 60 * base::kSecond, .poll = 10 * base::kMillisecond});
  std::thread later([&] {
    EXPECT_TRUE(vantel::testing::Eventually([&] { return !trell.Calls().empty(); }));
    trell.Script(R"({"views": {"g5": {"windows": [{"layers": [{"blocks": [{"label": "moved"}]}]}]}}})");
  });
  EXPECT_FALSE(WaitForBlock(*trell.client, "g5", "moved"));
  later.join();
  EXPECT_GE(trell.Calls().size(), 2u);
}

TEST(HostTerminalRegroup, AnOldPaneAlreadyGoneCountsAsClosed) {
  TrellStandIn trell(R"({"methods":["block.close"],"faults":{"block.close":{"code":3,"stderr":"gone\n"}}})");
  SyncApplier applier(*trell.client, nullptr);
  EXPECT_FALSE(CloseOld(applier, "g1", "b1"));
  trell.Script(R"({"methods":["block.close"],"faults":{"block.close":{"code":1,"stderr":"busy\n"}}})");
  trell_client::Client fresh(trell.client->Bin());
  SyncApplier other(fresh, nullptr);
  EXPECT_EQ(CloseOld(other, "g1", "b1").Text(), "trell api call: exit status 1: busy");
  EXPECT_EQ(base::strings::Count(base::ReadFile(trell.tmp.Join("log")).value_or(""), R"("payload": {"block_id": "b1"})"), 2);
}

}  // namespace
}  // namespace host_terminal_regroup_test
}  // namespace vantel::app::host_terminal
