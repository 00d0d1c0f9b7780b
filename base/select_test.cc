#include "base/select.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vantel::base {
namespace {

constexpr Duration kHang = std::chrono::seconds(30);

TEST(Select, PicksAmongReadyCasesAtRandom) {
  Chan<int> a(1), b(1);
  int picked_a = 0, picked_b = 0;
  for (int round = 0; round < 1000; round++) {
    ASSERT_TRUE(a.TrySend(1) || a.Len() == 1);
    ASSERT_TRUE(b.TrySend(2) || b.Len() == 1);
    Select sel;
    sel.OnRecv(a, [&](std::optional<int>) { picked_a++; });
    sel.OnRecv(b, [&](std::optional<int>) { picked_b++; });
    sel.Wait();
  }
  // Each side wins about half the time; 100 is far below any plausible run.
  EXPECT_GT(picked_a, 100);
  EXPECT_GT(picked_b, 100);
  EXPECT_EQ(picked_a + picked_b, 1000);
}

TEST(Select, TimeoutAndDefault) {
  Chan<int> never;
  bool timed_out = false;
  Select sel;
  sel.OnRecv(never, [](std::optional<int>) { ADD_FAILURE(); });
  sel.OnTimeout(5 * kMillisecond, [&] { timed_out = true; });
  EXPECT_EQ(sel.Wait(), 1);
  EXPECT_TRUE(timed_out);
  // The same select again: the timeout counts afresh.
  timed_out = false;
  EXPECT_EQ(sel.Wait(), 1);
  EXPECT_TRUE(timed_out);

  bool defaulted = false;
  Select poll;
  poll.OnRecv(never, [](std::optional<int>) { ADD_FAILURE(); });
  poll.OnRecv(Chan<int>::Nil(), [](std::optional<int>) { ADD_FAILURE(); });
  poll.OnDefault([&] { defaulted = true; });
  EXPECT_EQ(poll.Wait(), 2);
  EXPECT_TRUE(defaulted);
}

TEST(Select, WakesForALaterSendAndTakesTheHandOff) {
  Chan<int> a, b;
  std::thread sender([&] { EXPECT_TRUE(b.Send(9)); });
  std::optional<int> got;
  Select sel;
  sel.OnRecv(a, [](std::optional<int>) { ADD_FAILURE(); });
  sel.OnRecv(b, [&](std::optional<int> v) { got = v; });
  sel.OnTimeout(kHang, [] { ADD_FAILURE() << "hang"; });
  EXPECT_EQ(sel.Wait(), 1);
  EXPECT_EQ(got, 9);
  sender.join();
}

TEST(Select, SendCaseCompletesOnlyWhenTaken) {
  Chan<std::string> out;
  std::atomic<bool> sent{false};
  std::thread t([&] {
    Select sel;
    sel.OnSend(out, std::string("hi"), [&](bool ok) { sent = ok; });
    sel.OnTimeout(kHang, [] { ADD_FAILURE() << "hang"; });
    sel.Wait();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a chance to misbehave, not a sync
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(out.RecvFor(kHang), "hi");
  t.join();
  EXPECT_TRUE(sent.load());
}

TEST(Select, ClosedChannelsAreReady) {
  Chan<int> in, out;
  in.Close();
  out.Close();
  bool recv_closed = false;
  Select r;
  r.OnRecv(in, [&](std::optional<int> v) { recv_closed = !v.has_value(); });
  EXPECT_EQ(r.Wait(), 0);
  EXPECT_TRUE(recv_closed);

  bool sent = true;
  Select s;
  s.OnSend(out, 1, [&](bool ok) { sent = ok; });
  EXPECT_EQ(s.Wait(), 0);
  EXPECT_FALSE(sent);

  // A close while parked wakes the select too.
  Chan<int> later;
  std::thread closer([&] { later.Close(); });
  bool woke = false;
  Select w;
  w.OnRecv(later, [&](std::optional<int> v) { woke = !v; });
  w.OnTimeout(kHang, [] { ADD_FAILURE() << "hang"; });
  w.Wait();
  closer.join();
  EXPECT_TRUE(woke);
}

TEST(Select, TwoSelectsTradeWithoutDeadlockOrLoss) {
  // Each side offers a send and a receive on crossing channels, so selects
  // must pair with each other in both directions.
  Chan<int> ab, ba;
  constexpr int kRounds = 3000;
  std::atomic<int> a_got{0}, b_got{0}, a_sent{0}, b_sent{0};
  auto side = [&](Chan<int> out, Chan<int> in, std::atomic<int>& got, std::atomic<int>& sent) {
    for (int i = 0; i < kRounds; i++) {
      Select sel;
      sel.OnSend(out, i, [&] { sent++; });
      sel.OnRecv(in, [&](std::optional<int>) { got++; });
      sel.OnTimeout(kHang, [] { ADD_FAILURE() << "hang"; });
      sel.Wait();
    }
  };
  std::thread a([&] { side(ab, ba, a_got, a_sent); });
  std::thread b([&] { side(ba, ab, b_got, b_sent); });
  a.join();
  b.join();
  EXPECT_EQ(a_sent.load(), b_got.load());
  EXPECT_EQ(b_sent.load(), a_got.load());
  EXPECT_EQ(a_sent + a_got, kRounds);
}

TEST(Select, ManyChannelsExactlyOnce) {
  std::vector<Chan<int>> chans;
  for (int i = 0; i < 3; i++) chans.emplace_back(i);  // capacities 0, 1, 2
  constexpr int kPer = 1500;
  std::vector<std::thread> producers;
  for (auto& ch : chans) {
    producers.emplace_back([ch] {
      for (int i = 1; i <= kPer; i++) ASSERT_TRUE(ch.Send(i));
      ch.Close();
    });
  }
  long sum = 0;
  int open = 3;
  std::vector<bool> done(3, false);
  while (open > 0) {
    Select sel;
    for (int i = 0; i < 3; i++) {
      if (done[i]) continue;
      sel.OnRecv(chans[i], [&, i](std::optional<int> v) {
        if (v) {
          sum += *v;
        } else {
          done[i] = true;
          open--;
        }
      });
    }
    sel.OnTimeout(kHang, [] { ADD_FAILURE() << "hang"; });
    sel.Wait();
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(sum, 3L * kPer * (kPer + 1) / 2);
}

TEST(Select, SameChannelSendAndReceiveDoNotPairWithThemselves) {
  Chan<int> ch;
  Select sel;
  sel.OnSend(ch, 1, [] { ADD_FAILURE(); });
  sel.OnRecv(ch, [](std::optional<int>) { ADD_FAILURE(); });
  sel.OnTimeout(5 * kMillisecond);
  EXPECT_EQ(sel.Wait(), 2);
}

}  // namespace
}  // namespace vantel::base
