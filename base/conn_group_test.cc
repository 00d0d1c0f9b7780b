#include "base/conn_group.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/io.h"
#include "base/unix_socket.h"

namespace vantel::base {
namespace conn_group_test {
namespace {

// Reads until the connection fails and records why.
ConnGroup::ServeFn Reader(std::atomic<int>& ended, std::atomic<int>& closed) {
  return [&](std::shared_ptr<Conn> c) {
    std::string buf(64, '\0');
    for (;;) {
      Result<std::size_t> n = c->Read(buf.data(), buf.size());
      if (!n.ok()) {
        if (Is(n.error(), kClosed)) ++closed;
        break;
      }
    }
    ++ended;
  };
}

TEST(ConnGroup, CloseWakesEveryBlockedServerAndJoinsIt) {
  std::atomic<int> ended{0}, closed{0};
  std::vector<std::shared_ptr<Conn>> peers;
  {
    ConnGroup group;
    for (int i = 0; i < 3; ++i) {
      auto p = SocketPair();
      ASSERT_TRUE(p.ok()) << p.error().Text();
      peers.push_back(p->second);
      group.Go(p->first, Reader(ended, closed));
    }
    EXPECT_EQ(group.Live(), 3u);
    group.Close();
    // Every thread has returned by now: Close joins them.
    EXPECT_EQ(ended.load(), 3);
    EXPECT_EQ(closed.load(), 3);
    EXPECT_EQ(group.Live(), 0u);
  }
  for (auto& p : peers) (void)p->Close();
}

TEST(ConnGroup, AServerEndsWithItsPeerAndAClosedGroupClosesNewConns) {
  std::atomic<int> ended{0}, closed{0};
  ConnGroup group;
  auto first = SocketPair();
  ASSERT_TRUE(first.ok());
  group.Go(first->first, Reader(ended, closed));
  (void)first->second->Close();  // the peer goes: the server reads EOF and ends
  for (int i = 0; i < 100000 && group.Live() > 0; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
  ASSERT_EQ(group.Live(), 0u);
  auto second = SocketPair();
  ASSERT_TRUE(second.ok());
  group.Go(second->first, Reader(ended, closed));
  EXPECT_EQ(group.Live(), 1u);
  group.Close();

  auto late = SocketPair();
  ASSERT_TRUE(late.ok());
  bool ran = false;
  group.Go(late->first, [&](std::shared_ptr<Conn>) { ran = true; });
  EXPECT_FALSE(ran);
  char b;
  Result<std::size_t> n = late->second->Read(&b, 1);
  EXPECT_FALSE(n.ok());  // our end was closed: the peer reads EOF
  (void)late->second->Close();
}

}  // namespace
}  // namespace conn_group_test
}  // namespace vantel::base

namespace vantel::base {
namespace conn_group_test {
namespace {

// A connection mid-request when its group ends still sends its answer, and
// an idle one ends at once, long before the grace is up.
TEST(ConnGroup, CloseAfterLetsARequestInFlightAnswer) {
  auto busy = SocketPair();
  auto idle = SocketPair();
  ASSERT_TRUE(busy.ok() && idle.ok());
  std::atomic<bool> in_request{false}, go_on{false};
  std::atomic<int> ended{0};
  ConnGroup group;
  // Reads one byte, answers it once go_on holds, then reads on.
  auto serve = [&](std::shared_ptr<Conn> c) {
    char b;
    while (c->Read(&b, 1).ok()) {
      in_request = true;
      while (!go_on) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (c->Write(std::string_view(&b, 1))) break;
    }
    ++ended;
  };
  group.Go(busy->first, serve);
  group.Go(idle->first, serve);
  ASSERT_FALSE(busy->second->Write("x"));
  while (!in_request) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    go_on = true;
  });
  const auto start = std::chrono::steady_clock::now();
  group.CloseAfter(std::chrono::seconds(30));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  release.join();
  EXPECT_EQ(ended.load(), 2);
  char got = 0;
  ASSERT_FALSE(ReadFull(*busy->second, &got, 1));
  EXPECT_EQ(got, 'x');
}

}  // namespace
}  // namespace conn_group_test
}  // namespace vantel::base
