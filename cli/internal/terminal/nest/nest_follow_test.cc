/*
 * Checks that the nested state and the queue of changes agree while there is room, and that the
 * state stays right when the queue overflows, a marker is split, or another thread reads.
 */
#include "cli/internal/terminal/nest/nest_follow.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vantel::nest {
namespace nest_follow_test {
namespace {

// Takes the events out, so a second call returns only what was queued since.
std::vector<NestEvent> Drain(const Follower& f) {
  std::vector<NestEvent> out;
  while (auto e = f.Events().TryRecv()) out.push_back(*e);
  return out;
}

TEST(NestFollow, MarkersSetTheStateAndQueueChanges) {
  Follower f;
  // The literal is split before b because b is a hex digit and would otherwise become part of the
  // \x07 escape.
  auto s = f.Scrub("a\x1b]5227;nest=1\x07" "b");
  EXPECT_EQ(s.output, "ab");
  EXPECT_TRUE(s.entered);
  EXPECT_TRUE(f.Active());
  s = f.Scrub("\x1b]5227;nest=0\x07\x1b]5227;nest=1\x07\x1b]5227;nest=0\x07" "c");
  EXPECT_EQ(s.output, "c");
  // One enter anywhere in the chunk is enough, even though the chunk ends with a leave.
  EXPECT_TRUE(s.entered);
  EXPECT_FALSE(f.Active()) << "the last marker wins";
  EXPECT_EQ(Drain(f), (std::vector<NestEvent>{{true, false}, {false, false}, {true, false}, {false, false}}));
}

TEST(NestFollow, SplitEnterIsReportedOnce) {
  Follower f;
  EXPECT_FALSE(f.Scrub("x\x1b]5227;ne").entered);
  EXPECT_FALSE(f.Active());
  const auto s = f.Scrub("st=1\x07y");
  EXPECT_EQ(s.output, "y");
  EXPECT_TRUE(s.entered);
  EXPECT_EQ(Drain(f), (std::vector<NestEvent>{{true, false}}));
}

TEST(NestFollow, InferredLeave) {
  Follower f;
  f.InferLeave();
  EXPECT_TRUE(Drain(f).empty()) << "not nested: nothing to infer";
  f.Scrub("\x1b]5227;nest=1\x07");
  Drain(f);
  f.InferLeave();
  EXPECT_FALSE(f.Active());
  EXPECT_EQ(Drain(f), (std::vector<NestEvent>{{false, true}}));
}

TEST(NestFollow, FullQueueDropsEventsButFollowsTheState) {
  Follower f;
  std::string many;
  // Fills the queue to its last place, so the leave that follows is the one with no room.
  for (std::size_t i = 0; i < kEventQueue; ++i) many += "\x1b]5227;nest=1\x07";
  f.Scrub(many);
  f.Scrub("\x1b]5227;nest=0\x07");
  EXPECT_FALSE(f.Active());
  const std::vector<NestEvent> got = Drain(f);
  ASSERT_EQ(got.size(), kEventQueue);
  EXPECT_TRUE(got.back().enter) << "the leave past the capacity was dropped";
}

TEST(NestFollow, ResetForgetsTheHeldPrefixOnly) {
  Follower f;
  // The first marker is complete and sets the state; the start of the second is held until Reset
  // drops it, so its remainder passes as plain text.
  f.Scrub("\x1b]5227;nest=1\x07\x1b]5227");
  f.Reset();
  EXPECT_TRUE(f.Active());
  EXPECT_EQ(f.Scrub(";nest=0\x07").output, ";nest=0\x07");
  EXPECT_TRUE(f.Active());
}

TEST(NestFollow, ReadFromAnotherThread) {
  Follower f;
  std::atomic<bool> done{false};
  std::size_t taken = 0;
  std::thread keys([&] {
    while (!done.load()) {
      if (f.Events().TryRecv()) ++taken;
      (void)f.Active();
    }
  });
  for (int i = 0; i < 100; ++i) f.Scrub("\x1b]5227;nest=1\x07x\x1b]5227;nest=0\x07");
  done = true;
  // Joining first makes taken safe to read here.
  keys.join();
  // 200 markers were sent, but a full queue may have dropped some, so only the upper bound is
  // certain.
  EXPECT_LE(taken + Drain(f).size(), 200u);
  EXPECT_FALSE(f.Active());
}

}  // namespace
}  // namespace nest_follow_test
}  // namespace vantel::nest
