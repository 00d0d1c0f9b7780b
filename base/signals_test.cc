#include "base/signals.h"

#include <gtest/gtest.h>

#include <csignal>

#include "base/duration.h"

namespace vantel::base {
namespace signals_test {
namespace {

TEST(NotifySignals, DeliversOnlyTheSubscribedSignalsAndMerges) {
  Chan<int> usr = NotifySignals({SIGUSR1, SIGUSR2});
  Chan<int> one = NotifySignals({SIGUSR2});
  EXPECT_EQ(usr.Cap(), 1u);

  ASSERT_EQ(::raise(SIGUSR1), 0);
  EXPECT_EQ(usr.RecvFor(30 * kSecond), SIGUSR1);
  ASSERT_EQ(::raise(SIGUSR2), 0);
  EXPECT_EQ(usr.RecvFor(30 * kSecond), SIGUSR2);
  EXPECT_EQ(one.RecvFor(30 * kSecond), SIGUSR2);
  // SIGUSR1 never reached the queue that did not ask for it: the next value
  // it holds is the SIGUSR2 raised now.
  ASSERT_EQ(::raise(SIGUSR1), 0);
  ASSERT_EQ(::raise(SIGUSR2), 0);
  EXPECT_EQ(one.RecvFor(30 * kSecond), SIGUSR2);
  // Two signals while the queue may have been full: never more than one waits.
  EXPECT_LE(usr.Len(), 1u);
  StopSignals(usr);
  StopSignals(one);
}

TEST(NotifySignals, ALargerQueueKeepsSignalsInOrder) {
  Chan<int> q = NotifySignals({SIGUSR1, SIGUSR2}, 4);
  EXPECT_EQ(q.Cap(), 4u);
  for (int sig : {SIGUSR1, SIGUSR2, SIGUSR2, SIGUSR1}) ASSERT_EQ(::raise(sig), 0);
  for (int sig : {SIGUSR1, SIGUSR2, SIGUSR2, SIGUSR1}) EXPECT_EQ(q.RecvFor(30 * kSecond), sig);
  StopSignals(q);
}

TEST(SignalGeneration, MovesOnWithEachArrivalWhileWatched) {
  EXPECT_EQ(SignalGeneration(SIGUSR2), std::nullopt);
  Chan<int> q = NotifySignals({SIGUSR2});
  const std::optional<std::uint64_t> first = SignalGeneration(SIGUSR2);
  ASSERT_TRUE(first.has_value());
  // Nothing arrived: the same value, however often asked.
  EXPECT_EQ(SignalGeneration(SIGUSR2), first);
  ASSERT_EQ(::raise(SIGUSR2), 0);
  EXPECT_EQ(q.RecvFor(30 * kSecond), SIGUSR2);
  const std::optional<std::uint64_t> second = SignalGeneration(SIGUSR2);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second, first);
  StopSignals(q);
  // Unwatched, an arrival would go unseen: no value to trust.
  EXPECT_EQ(SignalGeneration(SIGUSR2), std::nullopt);
  // Watched again: not the value from before the gap.
  Chan<int> again = NotifySignals({SIGUSR2});
  EXPECT_NE(SignalGeneration(SIGUSR2), second);
  StopSignals(again);
}

TEST(NotifySignals, StopGivesTheSignalItsEarlierDisposition) {
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGUSR1, &ign, &before), 0);

  Chan<int> a = NotifySignals({SIGUSR1});
  Chan<int> b = NotifySignals({SIGUSR1});
  StopSignals(a);
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &now), 0);
  EXPECT_NE(now.sa_handler, SIG_IGN);  // b still listens
  ASSERT_EQ(::raise(SIGUSR1), 0);
  EXPECT_EQ(b.RecvFor(30 * kSecond), SIGUSR1);
  EXPECT_EQ(a.Len(), 0u);

  StopSignals(b);
  ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  ASSERT_EQ(::sigaction(SIGUSR1, &before, nullptr), 0);
}

}  // namespace
}  // namespace signals_test
}  // namespace vantel::base
