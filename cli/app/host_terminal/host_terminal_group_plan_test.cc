#include "cli/app/host_terminal/host_terminal_group_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/app/host_terminal/host_terminal_test_fixture.h"

namespace vantel::app::host_terminal {
namespace host_terminal_group_plan_test {
namespace {

using ::testing::ElementsAre;

// A fragment without braces: each test puts "{" before it and adds its own fields or the closing
// brace.
constexpr const char* kViewMethods =
    R"("methods":["session.view","session.destroy","block.close","session.close_window"])";

// Flattens the groups to texts such as "g2=bob (empty)", so one ordered match covers id, label,
// empty mark and listing order.
std::vector<std::string> ids(const std::vector<SyncGroup>& groups) {
  std::vector<std::string> out;
  for (const SyncGroup& g : groups) out.push_back(g.id + "=" + g.label + (g.empty ? " (empty)" : ""));
  return out;
}

TEST(HostTerminalGroupPlan, ReadsTheGroupsThatHoldThisProgramOrNothing) {
  // g1 holds a labelled block, g2 has a window without blocks and g4 no windows, so these three
  // stay. g3 holds just a "bash" block and is dropped, and "gone" has a null view and is skipped
  // without failing the read.
  TrellStandIn trell(std::string("{") + kViewMethods + R"(,
    "ls": {"sessions": [{"session_id": "g1", "label": "alice@lab"}, {"id": "g2", "label": "bob@lab"},
                        {"session_id": "g3", "label": "hand"}, {"session_id": "gone", "label": "x"},
                        {"session_id": "g4", "label": "@lab"}]},
    "views": {
      "g1": {"active_window_id": "w1", "windows": [
        {"window_id": "w1", "label": "web", "focused_block_id": "b2", "layers": [
          {"blocks": [{"block_id": "b1", "label": "vantel:1a2b3c4d:alice:s1"}]},
          {"blocks": [{"id": "b2", "label": "layer"}]}]},
        {"id": "w2", "layers": []}]},
      "g2": {"windows": [{"window_id": "w3", "layers": []}]},
      "g3": {"windows": [{"window_id": "w4", "layers": [{"blocks": [{"block_id": "b9", "label": "bash"}]}]}]},
      "gone": null,
      "g4": {"windows": []}}})");
  const trell_view::BoxView lab{.box_id = "1a2b3c4d", .server = "unix:///v.sock", .sock = "/v.sock", .server_sock = "/v.sock"};
  base::Result<std::vector<SyncGroup>> groups = ReadSyncGroups(*trell.client, lab);
  ASSERT_TRUE(groups.ok()) << groups.error().Text();
  // The box view hides the "@lab" ending, so "alice@lab" reads "alice", but a label that is
  // nothing more than "@lab" stays as it is.
  EXPECT_THAT(ids(*groups), ElementsAre("g1=alice", "g2=bob (empty)", "g4=@lab (empty)"));
  const SyncGroup& g1 = groups->front();
  EXPECT_EQ(g1.active, "w1");
  ASSERT_EQ(g1.windows.size(), 2u);
  EXPECT_EQ(g1.windows[0].label, "web");
  EXPECT_EQ(g1.windows[0].focused, "b2");
  // The two blocks lie in different layers and arrive in one list, in layer order.
  ASSERT_EQ(g1.windows[0].blocks.size(), 2u);
  EXPECT_EQ(g1.windows[0].blocks[1].id, "b2") << "a block without block_id is named by its id";
  EXPECT_EQ(g1.windows[1].id, "w2") << "a window without window_id is named by its id";
  EXPECT_TRUE(g1.HoldsVantel());

  // On the default server the labels stay as listed.
  groups = ReadSyncGroups(*trell.client, trell_view::BoxView{.own = true});
  ASSERT_TRUE(groups.ok());
  EXPECT_EQ(groups->front().label, "alice@lab");
}

TEST(HostTerminalGroupPlan, ListingsWithoutSessionView) {
  TrellStandIn trell(R"({"methods":[]})");
  base::Result<std::vector<SyncGroup>> groups = ReadSyncGroups(*trell.client, trell_view::BoxView{.own = true});
  ASSERT_TRUE(groups.ok()) << "an empty listing needs no session.view";
  EXPECT_TRUE(groups->empty());
  trell.Script(R"({"methods":[],"ls":{"sessions":[{"session_id":"g1"}]}})");
  // Each new script is read through a new client, so nothing held by an earlier one can affect the
  // result.
  trell_client::Client fresh(trell.client->Bin());
  EXPECT_EQ(ReadSyncGroups(fresh, trell_view::BoxView{.own = true}).error().Text(),
            "trell: the server offers no session.view");
  // The view [1] is valid JSON but not an object. ReadView's decoding error must come back to the
  // caller, unlike a session that is not found, which is skipped.
  trell.Script(std::string("{") + kViewMethods + R"(,"ls":{"sessions":[{"session_id":"g1"}]},"views":{"g1":[1]}})");
  trell_client::Client third(trell.client->Bin());
  base::Result<std::vector<SyncGroup>> bad = ReadSyncGroups(third, trell_view::BoxView{.own = true});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Text().starts_with("trell session.view: ")) << bad.error().Text();
}

TEST(HostTerminalGroupPlan, OpenTakesTheFirstInitialWindow) {
  // want is compared whole when Open succeeds but as a prefix when it fails, so "trell new: "
  // matches whatever the JSON decoder adds after it. In the first case the top-level "top" and
  // "tb" must lose to w1 and b1.
  struct Case {
    std::string created;
    std::string want;  // group window block, or the error
  } cases[] = {
      {R"({"session_id":"g5","window_id":"top","block_ids":["tb"],"initial_windows":[{"window_id":"w1","block_ids":["b1","b2"]},{"window_id":"w2","block_ids":["b3"]}]})",
       "g5 w1 b1"},
      {R"({"window_id":"w1","block_ids":["b1"]})", "fallback w1 b1"},
      {R"({"session_id":"g5","window_id":"w1","block_ids":[]})", "trell: no block id in the reply"},
      {R"({"session_id":"g5","window_id":"w1","block_ids":[""]})", "trell: no block id in the reply"},
      {R"([1])", "trell new: "},
  };
  for (const Case& c : cases) {
    TrellStandIn trell(R"({"created":)" + c.created + "}");
    SyncApplier applier(*trell.client, nullptr);
    base::Result<Opened> o = applier.Open({"new", "alice", "--shell=none", "--", "cmd"}, "fallback");
    if (o.ok()) {
      // The second case has no session_id, so its group is the fallback passed to Open.
      EXPECT_EQ(o->group + " " + o->window + " " + o->block, c.want);
    } else {
      EXPECT_TRUE(o.error().Text().starts_with(c.want)) << o.error().Text();
    }
  }
  TrellStandIn trell("{}");
  SyncApplier applier(*trell.client, nullptr);
  // Open hands its arguments to the client unchanged. The log shows --json placed before "--", so
  // it does not end up among the arguments of the command being started.
  ASSERT_TRUE(applier.Open({"run", "-s", "g2", "--focus=false", "--shell=none", "--", "cmd", "a"}, "").ok());
  const std::string log = base::ReadFile(trell.tmp.Join("log")).value_or("");
  EXPECT_NE(log.find(R"("argv": ["run", "-s", "g2", "--focus=false", "--shell=none", "--json", "--", "cmd", "a"])"),
            std::string::npos)
      << log;
}

TEST(HostTerminalGroupPlan, UndoClosesWhatTheMoveOpened) {
  const base::Error cause = base::MakeError("trell: the moved pane did not appear in its group");
  {
    TrellStandIn trell(std::string("{") + kViewMethods + "}");
    SyncApplier applier(*trell.client, nullptr);
    // With no group id there is nothing to destroy, and the window and block are not closed in its
    // place; cause comes back as the same error.
    EXPECT_TRUE(applier.Undo("", "w1", "b1", true, cause).SameAs(cause)) << "a made group without an id";
    EXPECT_TRUE(trell.Calls().empty());
    // For a made group a single session.destroy is expected although w1 and b1 are given. The next
    // call, on a group that already existed, closes the block and then the window.
    EXPECT_TRUE(applier.Undo("g9", "w1", "b1", true, cause).SameAs(cause));
    EXPECT_TRUE(applier.Undo("g1", "w1", "b1", false, cause).SameAs(cause));
    EXPECT_THAT(trell.Calls(), ElementsAre("session.destroy {}", R"(block.close {"block_id":"b1"})",
                                           R"(session.close_window {"window_id":"w1"})"));
  }
  // Exit code 3 on block.close is read as target not found and so leaves no trace in the text;
  // exit code 1 on session.close_window is a real failure and is named as left behind.
  TrellStandIn trell(std::string("{") + kViewMethods +
                     R"(,"faults":{"block.close":{"code":3,"stderr":"gone\n"},"session.close_window":{"code":1,"stderr":"busy\n"}}})");
  SyncApplier applier(*trell.client, nullptr);
  base::Error e = applier.Undo("g1", "w1", "b1", false, cause);
  EXPECT_TRUE(base::Is(e, cause));
  EXPECT_EQ(e.Text(), cause.Text() + "; left behind: window w1 in g1: trell api call: exit status 1: busy");
}

TEST(HostTerminalGroupPlan, CallsOnlyWhatTheServerOffersAndWarns) {
  TrellStandIn trell(R"({"methods":["session.focus_block"]})");
  TextSink out;
  SyncApplier applier(*trell.client, &out);
  // A false error means the call went through.
  EXPECT_FALSE(applier.Call("g1", "session.focus_block", R"({"block_id":"b1"})"));
  base::Error e = applier.Call("g1", "block.close", "{}");
  EXPECT_EQ(e.Text(), "trell: the server offers no block.close");
  applier.Warn(e);
  // An empty error must print nothing, which is why the output below has exactly one newline.
  applier.Warn(base::Error());
  // The warn glyph and client name at the front are left out of the comparison.
  EXPECT_TRUE(out.text.ends_with(" trell regroup: trell: the server offers no block.close\n")) << out.text;
  EXPECT_EQ(base::strings::Count(out.text, "\n"), 1);
  EXPECT_EQ(SyncGroupKey("vantel:alice@lab"), "alice@lab");
  EXPECT_EQ(SyncGroupKey("vantel:vantel:x"), "vantel:x");
  EXPECT_EQ(SyncGroupKey("alice"), "alice");
}

}  // namespace
}  // namespace host_terminal_group_plan_test
}  // namespace vantel::app::host_terminal
