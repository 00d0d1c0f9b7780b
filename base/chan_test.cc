#include "base/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/select.h"

namespace vantel::base {
namespace chan_test {
namespace {

constexpr Duration kHang = std::chrono::seconds(30);  // only guards against hangs

TEST(Chan, UnbufferedSendWaitsForAReceiver) {
  Chan<int> ch;
  EXPECT_EQ(ch.Cap(), 0u);
  EXPECT_FALSE(ch.TrySend(1));  // nobody is receiving
  EXPECT_EQ(ch.SendFor(1, 5 * kMillisecond), ChanStatus::kTimeout);
  EXPECT_EQ(ch.Len(), 0u);

  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch.Send(42));
    sent = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a chance to misbehave, not a sync
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(ch.Len(), 0u);
  ChanStatus st;
  std::optional<int> v = ch.RecvFor(kHang, &st);
  EXPECT_EQ(st, ChanStatus::kOk);
  EXPECT_EQ(v, 42);
  sender.join();
  EXPECT_TRUE(sent.load());
}

TEST(Chan, UnbufferedTrySendReachesAParkedReceiver) {
  Chan<int> ch;
  Chan<int> got(1);
  std::thread receiver([&] { got.Send(ch.Recv().value_or(-1)); });
  // Retry until the receiver has parked; each failed try leaves no trace.
  while (!ch.TrySend(7)) std::this_thread::yield();
  EXPECT_EQ(got.RecvFor(kHang), 7);
  receiver.join();
}

TEST(Chan, BufferedIsFifoAndBounded) {
  Chan<int> ch(2);
  EXPECT_TRUE(ch.TrySend(1));
  EXPECT_TRUE(ch.TrySend(2));
  EXPECT_FALSE(ch.TrySend(3));
  EXPECT_EQ(ch.Len(), 2u);
  EXPECT_EQ(ch.Cap(), 2u);
  ChanStatus st;
  EXPECT_EQ(ch.TryRecv(&st), 1);
  EXPECT_EQ(st, ChanStatus::kOk);
  EXPECT_EQ(ch.Recv(), 2);
  EXPECT_EQ(ch.TryRecv(&st), std::nullopt);
  EXPECT_EQ(st, ChanStatus::kTimeout);
  EXPECT_EQ(ch.RecvFor(kMillisecond, &st), std::nullopt);
  EXPECT_EQ(st, ChanStatus::kTimeout);
}

TEST(Chan, BlockedSenderQueuesBehindTheBuffer) {
  Chan<int> ch(1);
  ASSERT_TRUE(ch.Send(1));
  std::thread sender([&] { EXPECT_TRUE(ch.Send(2)); });
  EXPECT_EQ(ch.RecvFor(kHang), 1);
  EXPECT_EQ(ch.RecvFor(kHang), 2);
  sender.join();
}

TEST(Chan, CloseWakesEveryWaiterAndDrains) {
  Chan<int> ch;
  std::vector<std::thread> receivers;
  std::atomic<int> closed_seen{0};
  for (int i = 0; i < 4; i++) {
    receivers.emplace_back([&] {
      if (!ch.Recv().has_value()) closed_seen++;
    });
  }
  Chan<int> full(1);
  ASSERT_TRUE(full.Send(1));
  std::atomic<int> send_failed{0};
  std::thread sender([&] {
    if (!full.Send(2)) send_failed++;
  });
  // Parked or not yet: either way each wait must end with "closed".
  ch.Close();
  ch.Close();  // idempotent
  full.Close();
  for (auto& t : receivers) t.join();
  sender.join();
  EXPECT_EQ(closed_seen.load(), 4);
  EXPECT_EQ(send_failed.load(), 1);
  EXPECT_FALSE(ch.Send(1));
  EXPECT_FALSE(ch.TrySend(1));
  EXPECT_TRUE(ch.Closed());

  // Buffered values survive the close.
  ChanStatus st;
  EXPECT_EQ(full.Recv(), 1);
  EXPECT_EQ(full.TryRecv(&st), std::nullopt);
  EXPECT_EQ(st, ChanStatus::kClosed);
}

TEST(Chan, MoveOnlyValues) {
  Chan<std::unique_ptr<int>> ch(1);
  ASSERT_TRUE(ch.Send(std::make_unique<int>(5)));
  std::optional<std::unique_ptr<int>> v = ch.Recv();
  ASSERT_TRUE(v && *v);
  EXPECT_EQ(**v, 5);
}

TEST(Chan, NilIsNeverReady) {
  Chan<int> nil = Chan<int>::Nil();
  EXPECT_TRUE(nil.IsNil());
  ChanStatus st;
  EXPECT_EQ(nil.TryRecv(&st), std::nullopt);
  EXPECT_EQ(st, ChanStatus::kTimeout);
  EXPECT_EQ(nil.RecvFor(kMillisecond, &st), std::nullopt);
  EXPECT_EQ(st, ChanStatus::kTimeout);
  EXPECT_FALSE(nil.TrySend(1));
  nil.Close();
  EXPECT_EQ(nil.Len(), 0u);
}

TEST(Chan, ManyProducersAndConsumersLoseNothing) {
  for (size_t cap : {size_t{0}, size_t{3}}) {
    Chan<int> ch(cap);
    constexpr int kPer = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; p++) {
      producers.emplace_back([&] {
        for (int i = 1; i <= kPer; i++) ASSERT_TRUE(ch.Send(i));
      });
    }
    std::atomic<long> sum{0};
    std::atomic<int> count{0};
    std::vector<std::thread> consumers;
    for (int c = 0; c < 3; c++) {
      consumers.emplace_back([&] {
        while (std::optional<int> v = ch.Recv()) {
          sum += *v;
          count++;
        }
      });
    }
    for (auto& t : producers) t.join();
    ch.Close();
    for (auto& t : consumers) t.join();
    EXPECT_EQ(count.load(), 3 * kPer);
    EXPECT_EQ(sum.load(), 3L * kPer * (kPer + 1) / 2);
  }
}

// A waiter is woken after its peer has let go of the locks: one that gives up
// (its deadline passes) just as a peer takes it must neither lose the value
// nor be touched by the late wake once it has gone (the sanitizers watch).
TEST(Chan, WaitersLeavingAsTheyAreTakenLoseNothing) {
  constexpr int kValues = 3000;
  Chan<int> ch(0);
  std::atomic<bool> stop{false};
  std::atomic<long> got{0};
  std::vector<std::thread> receivers;
  for (int r = 0; r < 3; r++) {
    receivers.emplace_back([&, r] {
      while (!stop.load()) {
        if (r == 0) {
          Select sel;
          sel.OnRecv(ch, [&](std::optional<int> v) {
            if (v) got += *v;
          });
          sel.OnTimeout(std::chrono::microseconds(50));
          sel.Wait();
        } else if (std::optional<int> v = ch.RecvFor(std::chrono::microseconds(20 * r))) {
          got += *v;
        }
      }
    });
  }
  long sent = 0;
  for (int i = 1; i <= kValues; i++) {
    const auto give_up = std::chrono::steady_clock::now() + kHang;
    while (!ch.TrySend(i)) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up);
      std::this_thread::yield();
    }
    sent += i;
  }
  // Every value was taken by a receiver before TrySend returned.
  stop.store(true);
  for (auto& t : receivers) t.join();
  EXPECT_EQ(got.load(), sent);
}

}  // namespace
}  // namespace chan_test
}  // namespace vantel::base
