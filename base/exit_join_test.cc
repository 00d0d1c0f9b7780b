#include "base/exit_join.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "base/chan.h"

namespace vantel::base {
namespace exit_join_test {
namespace {

using std::chrono::steady_clock;

TEST(ExitJoin, TheEndWaitsForAThreadLetGoOfAndSaysWhenOneStillRuns) {
  Chan<int> release(1);
  std::atomic<bool> ended{false};
  {
    ExitJoinedThread t([&] {
      (void)release.Recv();
      ended = true;
    });
    t.LetGo();
  }
  // Still held: the wait gives up at its deadline and says so.
  EXPECT_FALSE(JoinLetGoThreads(steady_clock::now() + std::chrono::milliseconds(50)));
  EXPECT_FALSE(ended);
  ASSERT_TRUE(release.TrySend(1));
  EXPECT_TRUE(JoinLetGoThreads(steady_clock::now() + std::chrono::seconds(60)));
  EXPECT_TRUE(ended);
  // Nothing left to wait for.
  EXPECT_TRUE(JoinLetGoThreads(steady_clock::now()));
}

TEST(ExitJoin, AJoinedThreadIsNotLeftForTheEnd) {
  std::atomic<int> runs{0};
  ExitJoinedThread t([&] { ++runs; });
  t.Join();
  EXPECT_EQ(runs, 1);
  t.LetGo();  // nothing left to let go of
  EXPECT_TRUE(JoinLetGoThreads(steady_clock::now()));
}

}  // namespace
}  // namespace exit_join_test
}  // namespace vantel::base
