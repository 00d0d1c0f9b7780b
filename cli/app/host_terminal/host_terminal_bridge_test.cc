#include "cli/app/host_terminal/host_terminal_bridge.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace vantel::app::host_terminal {
namespace host_terminal_bridge_test {
namespace {

const std::string ESC = "\x1b";

struct Terminal {
  std::vector<std::string> writes;
  bool held = false, kids_held = false;
  StatusBridge Bridge() {
    return StatusBridge([this](const std::string& b) { writes.push_back(b); }, [this] { return held; },
                        [this] { return held || kids_held; });
  }
};

program_status::Record Kid(const std::string& id, const std::string& state, std::uint64_t seq = 0) {
  program_status::Record r;
  r.ID = id;
  r.State = state;
  r.Seq = seq;
  return r;
}

TEST(StatusBridge, AttentionIsWrittenOnceAndOnlyWhenItChanges) {
  Terminal t;
  StatusBridge b = t.Bridge();
  b.Observe({.kind = "none"});
  EXPECT_TRUE(t.writes.empty());
  const attention::Attention q{.kind = "question", .text = "pick one", .app = "ed", .progress = 40};
  b.Observe(q);
  ASSERT_EQ(t.writes.size(), 1u);
  EXPECT_EQ(t.writes[0], ESC + "]7501;state=blocked:kind=question:progress=40:app=ed:msg=cGljayBvbmU=" + ESC + "\\");
  b.Observe(q);
  EXPECT_EQ(t.writes.size(), 1u);
  b.Observe({.kind = "waiting"});
  ASSERT_EQ(t.writes.size(), 2u);
  EXPECT_EQ(t.writes[1].find("state=idle"), 7u) << t.writes[1];
}

TEST(StatusBridge, HeldByAFullScreenViewThenTheDifferenceOnce) {
  Terminal t;
  StatusBridge b = t.Bridge();
  t.held = true;
  b.Observe({.kind = "working"});
  b.Observe({.kind = "question", .text = "x"});
  b.SetChildren({Kid("a", "working")});
  EXPECT_TRUE(t.writes.empty());
  t.held = false;
  b.Resend();
  ASSERT_EQ(t.writes.size(), 1u);
  EXPECT_NE(t.writes[0].find("state=blocked"), std::string::npos);
  EXPECT_NE(t.writes[0].find("id=a"), std::string::npos);
  b.Resend();
  EXPECT_EQ(t.writes.size(), 1u);
}

TEST(StatusBridge, SixtyThreeChildrenThenTheVanishedClearedInOrderInOneWrite) {
  Terminal t;
  StatusBridge b = t.Bridge();
  std::vector<program_status::Record> kids;
  for (int i = 0; i < 70; ++i) kids.push_back(Kid(base::Sprintf("p/%02d", i), "working", 100 - i));
  b.SetChildren(kids);
  ASSERT_EQ(t.writes.size(), 1u);
  std::size_t reports = 0;
  for (std::size_t at = t.writes[0].find("]7501;"); at != std::string::npos; at = t.writes[0].find("]7501;", at + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, 64u);  // the root and 63 children
  EXPECT_NE(t.writes[0].find("state=idle:title=KzcgbW9yZQ=="), std::string::npos) << t.writes[0].substr(0, 80);

  b.SetChildren({Kid("p/00", "working", 100), Kid("p/01", "working", 99)});
  ASSERT_EQ(t.writes.size(), 2u);
  std::string want;
  for (int i = 2; i < 63; ++i) want += program_status::EncodeClear(base::Sprintf("p/%02d", i));
  program_status::Record root;
  root.State = "idle";
  want += program_status::EncodeReport(root);
  EXPECT_EQ(t.writes[1], want);
}

TEST(StatusBridge, ThePromptMarkResendsOnlyWorkingAndBlockedChildren) {
  Terminal t;
  StatusBridge b = t.Bridge();
  b.SetChildren({Kid("a", "working"), Kid("b", "done"), Kid("c", "blocked")});
  t.writes.clear();
  b.PromptMark();
  ASSERT_EQ(t.writes.size(), 1u);
  EXPECT_EQ(t.writes[0], program_status::EncodeReport(Kid("a", "working")) +
                             program_status::EncodeReport(Kid("c", "blocked")));
}

TEST(StatusBridge, TheLockHoldsChildrenButNotTheRoot) {
  Terminal t;
  StatusBridge b = t.Bridge();
  t.kids_held = true;
  b.SetChildren({Kid("a", "working")});
  b.Observe({.kind = "error"});
  ASSERT_EQ(t.writes.size(), 2u);
  EXPECT_EQ(t.writes.back().find("id="), std::string::npos);
  t.kids_held = false;
  b.Resend();
  EXPECT_EQ(t.writes.back(), program_status::EncodeReport(Kid("a", "working")));
}

TEST(StatusBridge, ClearIsWrittenEvenWhenHeldAndEndsTheBridge) {
  Terminal t;
  StatusBridge b = t.Bridge();
  b.Observe({.kind = "working"});
  t.held = true;
  b.Clear();
  EXPECT_EQ(t.writes.back(), ESC + "]7501;state=clear" + ESC + "\\");
  t.held = false;
  b.Observe({.kind = "error"});
  b.Clear();
  EXPECT_EQ(t.writes.size(), 2u);
}

TEST(LinkBridge, DownAndUpAreWrittenOnceEach) {
  std::vector<std::string> writes;
  bool held = false;
  LinkBridge l([&](const std::string& b) { writes.push_back(b); }, [&] { return held; });
  l.Up();
  EXPECT_TRUE(writes.empty());
  l.Down();
  l.Down();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], ESC + "]7501;state=blocked:id=vantel/link:msg=cmVjb25uZWN0aW5n4oCm" + ESC + "\\");
  held = true;
  l.Up();
  EXPECT_EQ(writes.size(), 1u);
  held = false;
  l.Resend();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1], ESC + "]7501;state=clear:id=vantel/link" + ESC + "\\");
}

}  // namespace
}  // namespace host_terminal_bridge_test
}  // namespace vantel::app::host_terminal
