#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "cli/app/host_terminal/host_terminal_regroup.h"

namespace vantel::app::host_terminal {
namespace host_terminal_regroup_plan_test {
namespace {

using ::testing::ElementsAre;

const trell_view::BoxView kMainView{.box_id = "0000000a", .own = true};
const trell_view::BoxView kLabView{.box_id = "1a2b3c4d",
                                   .server = "unix:///v/9c2e-lab.sock",
                                   .sock = "/v/9c2e-lab.sock",
                                   .server_sock = "/v/1a2b3c4d.sock"};

// This machine's box, and box lab whose view runs.
const OpenTarget kOwnTarget{.gw_fp = "local", .user = "alice", .box = "mac", .route = "local", .box_id = "0000000a"};
const OpenTarget kLabTarget{.gw_fp = "9c2e5f01a7b3c4d5e6f7", .user = "alice", .box = "lab", .route = "lab", .box_id = "1a2b3c4d"};

RegroupPlanner planner(const trell_view::BoxView& here, std::set<std::string> owned_windows = {}) {
  return RegroupPlanner{
      .here = here,
      .view_of =
          [](const OpenTarget& t) {
            OpenTarget flagged = t;
            if (t.gw_fp == "local") {
              flagged.view_own = flagged.own_server = true;
              return std::make_pair(flagged, kMainView);
            }
            flagged.view_own = true;
            return std::make_pair(flagged, kLabView);
          },
      .owns = [owned_windows](const SyncGroup&, const SyncWindow& w) { return owned_windows.count(w.id) != 0; }};
}

SyncGroup group(std::string id, std::string label, std::vector<SyncWindow> windows, std::string active = "") {
  SyncGroup g{.id = std::move(id), .label = std::move(label), .active = std::move(active), .windows = std::move(windows)};
  g.empty = true;
  for (const SyncWindow& w : g.windows) g.empty = g.empty && w.blocks.empty();
  return g;
}

std::string pane(const std::string& key, const std::string& user, const std::string& sid) {
  return "vantel:" + key + ":" + user + ":" + sid;
}

std::vector<std::string> summary(const std::vector<RegroupMove>& moves) {
  std::vector<std::string> out;
  for (const RegroupMove& m : moves) {
    out.push_back(m.from_session + "/" + m.block + " -> " + m.key + " [" + m.target_session + "]" +
                  (m.existing.empty() ? "" : " existing " + m.existing) + (m.focused ? " focused" : "") +
                  (m.cross ? " cross" : "") + " sid " + m.target.sid);
  }
  return out;
}

TEST(HostTerminalRegroupPlan, APaneMovesToItsHomeGroupOnTheSameServer) {
  const std::vector<SyncGroup> groups = {
      group("g1", "scratch",
            {{.id = "w1", .focused = "b1", .blocks = {{"b1", pane("0000000a", "alice", "s1")}, {"b9", "bash"}}}}, "w1"),
      group("g2", "alice@local", {{.id = "w2", .blocks = {}}}),
  };
  std::vector<RegroupMove> moves = planner(kMainView).Plan(groups, {kLabTarget, kOwnTarget}, "");
  EXPECT_THAT(summary(moves), ElementsAre("g1/b1 -> alice@local [g2] focused sid s1"));
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].label, "vantel:0000000a:alice:s1");
  EXPECT_TRUE(moves[0].target.own_server);
  EXPECT_TRUE(moves[0].to.own);
}

TEST(HostTerminalRegroupPlan, PanesAtHomeOrNotOfThisProgramStay) {
  struct Case {
    std::string what;
    std::vector<SyncGroup> groups;
    std::string only;
    std::set<std::string> owned;
  } cases[] = {
      {"at home", {group("g1", "alice@local", {{.id = "w1", .blocks = {{"b1", pane("0000000a", "alice", "s1")}}}})}},
      {"at home under vantel:",
       {group("g1", "vantel:alice@local", {{.id = "w1", .blocks = {{"b1", pane("0000000a", "alice", "s1")}}}})}},
      {"no label of this program", {group("g1", "scratch", {{.id = "w1", .blocks = {{"b1", "vantel::alice:s1"}}}})}},
      {"no target covered", {group("g1", "scratch", {{.id = "w1", .blocks = {{"b1", pane("ffff", "alice", "s1")}}}})}},
      {"another user", {group("g1", "scratch", {{.id = "w1", .blocks = {{"b1", pane("0000000a", "bob", "s1")}}}})}},
      {"only another block",
       {group("g1", "scratch", {{.id = "w1", .blocks = {{"b1", pane("0000000a", "alice", "s1")}}}})},
       "b2"},
      {"a saved layout owns the window",
       {group("g1", "scratch", {{.id = "w1", .blocks = {{"b1", pane("0000000a", "alice", "s1")}}}})},
       "",
       {"w1"}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(planner(kMainView, c.owned).Plan(c.groups, {kOwnTarget}, c.only).empty()) << c.what;
  }
}

TEST(HostTerminalRegroupPlan, TheHomeGroupAndAPaneAlreadyThere) {
  const SyncWindow mine{.id = "w1", .focused = "bX", .blocks = {{"b1", pane("0000000a", "alice", "s1")}}};
  // An earlier empty home loses to one holding panes; a pane showing the
  // session there, outside windows a layout owns, is reused.
  std::vector<SyncGroup> groups = {
      group("g1", "scratch", {mine}, "w1"),
      group("g2", "alice@local", {}),
      group("g3", "alice@local",
            {{.id = "w8", .blocks = {{"b7", pane("0000000a", "alice", "s1")}}},
             {.id = "w9", .blocks = {{"b8", pane("0000000a", "alice", "s1")}}}}),
  };
  EXPECT_THAT(summary(planner(kMainView).Plan(groups, {kOwnTarget}, "b1")),
              ElementsAre("g1/b1 -> alice@local [g3] existing b7 sid s1"));
  EXPECT_THAT(summary(planner(kMainView, {"w8"}).Plan(groups, {kOwnTarget}, "b1")),
              ElementsAre("g1/b1 -> alice@local [g3] existing b8 sid s1"));

  // With view_own, a group whose panes are all another user's is passed over.
  OpenTarget own_view = kOwnTarget;
  own_view.view_own = true;
  groups[2].windows = {{.id = "w8", .blocks = {{"b7", pane("0000000a", "bob", "s4")}}}};
  EXPECT_EQ(Home(groups, "alice@local", own_view), &groups[1]);
  EXPECT_EQ(Home(groups, "alice@local", kOwnTarget), &groups[2]);
  EXPECT_EQ(Home(groups, "nobody", kOwnTarget), nullptr);
}

TEST(HostTerminalRegroupPlan, APaneOfAnotherBoxGoesToItsView) {
  const std::vector<SyncGroup> groups = {
      group("g1", "alice@lab", {{.id = "w1", .blocks = {{"b1", pane("1a2b3c4d", "alice", "s2")}}}}),
      group("g2", "alice", {}),
  };
  std::vector<RegroupMove> moves = planner(kMainView).Plan(groups, {kOwnTarget, kLabTarget}, "");
  EXPECT_THAT(summary(moves), ElementsAre("g1/b1 -> alice [] cross sid s2")) << "its home lies on the view server";
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].to, kLabView);
  // Inside lab's view, the group "alice" is home.
  EXPECT_TRUE(planner(kLabView).Plan({group("g1", "alice", {{.id = "w1", .blocks = {{"b1", pane("1a2b3c4d", "alice", "s2")}}}})},
                                     {kLabTarget}, "")
                  .empty());
}

// Planning every block at once reuses what neighbouring blocks share (their
// home group's key, the home itself): blocks of different users, boxes and
// homes side by side get the same moves as each planned alone.
TEST(HostTerminalRegroupPlan, EveryBlockAtOnceAsEachAlone) {
  OpenTarget carol = kOwnTarget;
  carol.user = "carol";
  const std::vector<OpenTarget> targets = {kOwnTarget, kLabTarget, carol};
  const std::vector<SyncGroup> groups = {
      group("g1", "scratch",
            {{.id = "w1",
              .focused = "b2",
              .blocks = {{"b1", pane("0000000a", "alice", "s1")},
                         {"b2", pane("0000000a", "carol", "s2")},
                         {"b3", pane("1a2b3c4d", "alice", "s3")},
                         {"b4", pane("0000000a", "alice", "s4")},
                         {"b5", pane("0000000a", "carol", "s1")}}},
             {.id = "w2", .blocks = {{"b6", pane("0000000a", "bob", "s6")}, {"b7", pane("0000000a", "alice", "s1")}}}},
            "w1"),
      group("g2", "vantel:alice@local", {{.id = "w3", .blocks = {{"b8", pane("0000000a", "bob", "s8")}}}}),
      group("g3", "alice@local", {{.id = "w4", .blocks = {{"b9", pane("0000000a", "alice", "s1")}}}}),
      group("g4", "carol@local", {}),
      group("g5", "alice@lab", {{.id = "w5", .blocks = {{"b10", pane("0000000a", "carol", "s2")}}}}),
  };
  const RegroupPlanner p = planner(kMainView);
  std::vector<std::string> alone;
  for (const SyncGroup& g : groups) {
    for (const SyncWindow& w : g.windows) {
      for (const SyncBlock& b : w.blocks) {
        for (std::string& m : summary(p.Plan(groups, targets, b.id))) alone.push_back(std::move(m));
      }
    }
  }
  EXPECT_THAT(summary(p.Plan(groups, targets, "")), ::testing::ElementsAreArray(alone));
  EXPECT_THAT(alone, ElementsAre("g1/b1 -> alice@local [g3] existing b9 sid s1", "g1/b2 -> carol@local [g4] focused sid s2",
                                 "g1/b3 -> alice [] cross sid s3", "g1/b4 -> alice@local [g3] sid s4",
                                 "g1/b5 -> carol@local [g4] sid s1", "g1/b7 -> alice@local [g3] existing b9 sid s1",
                                 "g5/b10 -> carol@local [g4] sid s2"));
}

TEST(HostTerminalRegroupPlan, IdentitiesAndLabels) {
  EXPECT_TRUE(ParseIdentity(pane("1a2b3c4d", "alice", "s1")).Covers(kLabTarget));
  EXPECT_TRUE(ParseIdentity(pane("9c2e5f01", "alice", "s1")).Covers(kLabTarget)) << "a gateway key's beginning";
  OpenTarget legacy = kLabTarget;
  legacy.legacy_key = "ABCDEF0123456789";
  EXPECT_TRUE(ParseIdentity(pane("abcdef0123456789", "alice", "s1")).Covers(legacy));
  EXPECT_FALSE(ParseIdentity(pane("9c2E", "alice", "s1")).Covers(kLabTarget)) << "gateway keys are exact";
  EXPECT_FALSE(ParseIdentity("vantel:k:u").ok);

  // A new label over 128 characters is not used: the pane keeps its own.
  OpenTarget long_user = kOwnTarget;
  long_user.user = std::string(120, 'u');
  const std::string current = pane("0000000a", long_user.user, "s1");
  const std::vector<SyncGroup> groups = {group("g1", "scratch", {{.id = "w1", .blocks = {{"b1", current}}}})};
  std::vector<RegroupMove> moves = planner(kMainView).Plan(groups, {long_user}, "");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].label, current);

  struct Key {
    OpenTarget t;
    std::string want;
  } keys[] = {
      {{.user = "alice", .box = "lab", .unorganized = true, .own_server = true}, "unorganized"},
      {{.user = "alice", .box = "lab", .own_server = true}, "alice@local"},
      {{.user = "alice", .box = "lab", .view_own = true}, "alice"},
      {{.user = "alice", .box = "lab"}, "alice@lab"},
  };
  for (const Key& k : keys) EXPECT_EQ(k.t.GroupKey(), k.want);
}

}  // namespace
}  // namespace host_terminal_regroup_plan_test
}  // namespace vantel::app::host_terminal
