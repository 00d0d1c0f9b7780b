#include "base/select.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vantel::base {
namespace select_test {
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

// A pipe whose ends close with the test.
struct TestPipe {
  int r = -1, w = -1;
  TestPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2";
      return;
    }
    r = fds[0];
    w = fds[1];
  }
  ~TestPipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  void Put(char c) const { ASSERT_EQ(::write(w, &c, 1), 1); }
  char Take() const {
    char c = 0;
    EXPECT_EQ(::read(r, &c, 1), 1);
    return c;
  }
};

// One select reused for many waits, with a descriptor and a channel that a
// peer readies in turn once the select may be parked: each wait takes the
// one that was readied, a channel's wake reaching a wait in poll.
TEST(Select, ReadableCaseAndChannelsWakeAParkedWait) {
  TestPipe pipe;
  Chan<int> ch;
  constexpr int kRounds = 200;
  std::atomic<int> waits{0};
  std::thread peer([&] {
    for (int i = 0; i < kRounds; i++) {
      // Each round starts once the select took the last one.
      while (waits.load() < i) std::this_thread::yield();
      if (i % 2 == 0) {
        pipe.Put(static_cast<char>('a' + i % 26));
      } else {
        EXPECT_TRUE(ch.Send(i));
      }
    }
  });
  Select sel;
  std::string read;
  int received = 0;
  sel.OnRecv(ch, [&](std::optional<int> v) {
    ASSERT_TRUE(v.has_value());
    received++;
  });
  sel.OnReadable(pipe.r, [&] { read.push_back(pipe.Take()); });
  sel.OnTimeout(kHang, [] { ADD_FAILURE() << "hang"; });
  for (int i = 0; i < kRounds; i++) {
    EXPECT_EQ(sel.Wait(), i % 2 == 0 ? 1 : 0);
    waits.store(i + 1);
  }
  peer.join();
  EXPECT_EQ(received, kRounds / 2);
  ASSERT_EQ(read.size(), static_cast<std::size_t>(kRounds / 2));
  for (int i = 0; i < kRounds / 2; i++) EXPECT_EQ(read[i], static_cast<char>('a' + (2 * i) % 26));
}

// Without a peer, a readable case is one more ready case: a timeout or a
// default goes when the descriptor has nothing, and the case when it has.
TEST(Select, ReadableCaseWithTimeoutAndDefault) {
  TestPipe pipe;
  Chan<int> never;
  int fired_readable = 0;
  Select timed;
  timed.OnRecv(never, [](std::optional<int>) { ADD_FAILURE(); });
  timed.OnReadable(pipe.r, [&] { fired_readable++; });
  timed.OnTimeout(5 * kMillisecond);
  EXPECT_EQ(timed.Wait(), 2);

  Select polled;
  polled.OnReadable(pipe.r, [&] { fired_readable++; });
  polled.OnDefault();
  EXPECT_EQ(polled.Wait(), 1);
  pipe.Put('x');
  EXPECT_EQ(polled.Wait(), 0);
  EXPECT_EQ(timed.Wait(), 1);  // readable, never read: it stays ready
  EXPECT_EQ(fired_readable, 2);
  EXPECT_EQ(pipe.Take(), 'x');

  // A descriptor whose writer is gone is readable: its reader sees the end.
  ::close(pipe.w);
  pipe.w = -1;
  EXPECT_EQ(timed.Wait(), 1);
}

}  // namespace
}  // namespace select_test
}  // namespace vantel::base
