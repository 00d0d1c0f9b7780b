#include "base/conn.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/fd_testutil.h"
#include "base/signals.h"
#include "base/unix_socket.h"

namespace vantel::base {
namespace conn_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

std::pair<std::shared_ptr<Conn>, std::shared_ptr<Conn>> Pair() {
  auto p = SocketPair();
  EXPECT_TRUE(p.ok()) << p.error().Text();
  return std::move(p).value();
}

// Runs fn on a thread; returns once that thread sits in ppoll (fn blocked).
template <class F>
auto StartBlocked(F fn) {
  std::atomic<pid_t> tid{0};
  auto fut = std::async(std::launch::async, [&tid, fn]() mutable {
    tid = testutil::ThreadId();
    return fn();
  });
  while (tid.load() == 0) std::this_thread::yield();
  EXPECT_TRUE(testutil::WaitInSyscall(tid.load(), SYS_ppoll));
  return fut;
}

template <class T>
T Get(std::future<T>& f) {
  EXPECT_EQ(f.wait_for(seconds(30)), std::future_status::ready);
  return f.get();
}

// Fills the peer's receive buffer and our send buffer.
void FillUp(Conn& c) {
  std::string chunk(1 << 16, 'x');
  c.SetWriteDeadline(steady_clock::now() + milliseconds(200));
  while (!c.Write(chunk)) {
  }
  c.SetWriteDeadline({});
}

TEST(Conn, ReadWriteAndEndOfStream) {
  auto [a, b] = Pair();
  ASSERT_FALSE(a->Write("hello"));
  char buf[16];
  ASSERT_FALSE(ReadFull(*b, buf, 5));
  EXPECT_EQ(std::string(buf, 5), "hello");
  ASSERT_FALSE(a->Close());
  auto r = b->Read(buf, sizeof buf);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kEOF));
}

TEST(Conn, WriteVSendsThePartsInOrder) {
  auto [a, b] = Pair();
  const std::string big(300000, 'b');
  const std::string_view parts[] = {"head", "", big, "tail"};
  std::promise<std::string> got;
  std::thread reader([&, b = b] {
    std::string all(4 + big.size() + 4, '\0');
    EXPECT_FALSE(ReadFull(*b, all.data(), all.size()));
    got.set_value(all);
  });
  ASSERT_FALSE(a->WriteV(parts));
  reader.join();
  EXPECT_EQ(got.get_future().get(), "head" + big + "tail");
}

TEST(Conn, DescriptorsAreCloseOnExec) {
  auto [a, b] = Pair();
  for (auto& c : {a, b}) {
    int flags = -1;
    ASSERT_FALSE(c->Control([&](int fd) { flags = ::fcntl(fd, F_GETFD); }));
    EXPECT_TRUE(flags & FD_CLOEXEC);
  }
}

// A deadline set or moved while Read is already blocked wakes it.
TEST(Conn, DeadlineWakesABlockedRead) {
  struct Case {
    const char* name;
    bool initial;  // a far deadline is in place before the Read starts
  };
  for (const Case& c : {Case{"set after start", false}, Case{"moved earlier", true}}) {
    SCOPED_TRACE(c.name);
    auto [a, b] = Pair();
    if (c.initial) a->SetReadDeadline(steady_clock::now() + std::chrono::hours(1));
    auto fut = StartBlocked([a = a] {
      char buf[8];
      return a->Read(buf, sizeof buf);
    });
    a->SetReadDeadline(steady_clock::now() + milliseconds(20));
    auto r = Get(fut);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(Is(r.error(), kTimeout));
    EXPECT_EQ(r.error().Text(), "i/o timeout");
  }
}

// The read calls this thread has made so far (the kernel's count, which
// the call reading it does not include yet).
long ThreadReadCalls() {
  char text[512];
  const int fd = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
  const ssize_t n = fd < 0 ? -1 : ::read(fd, text, sizeof text - 1);
  if (fd >= 0) ::close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* at = std::strstr(text, "syscr: ");
  return at == nullptr ? -1 : std::strtol(at + 7, nullptr, 10);
}

// One read of a that takes less than it asks for: all b wrote.
void ReadShort(Conn& a, Conn& b) {
  ASSERT_FALSE(b.Write("x"));
  char buf[8];
  auto first = a.Read(buf, sizeof buf);
  ASSERT_TRUE(first.ok() && *first == 1u);
}

// A read that took less than it asked for emptied the stream: the next one
// waits for the next bytes before it reads, rather than making a call that
// fails with EAGAIN first. One read call per burst.
TEST(Conn, AReadAfterAShortOneWaitsBeforeItReads) {
  auto [a, b] = Pair();
  ASSERT_NO_FATAL_FAILURE(ReadShort(*a, *b));
  auto fut = StartBlocked([a = a] {
    const long before = ThreadReadCalls();
    const long empty = ThreadReadCalls() - before;  // what a count costs itself
    char got[8];
    auto r = a->Read(got, sizeof got);
    const long calls = ThreadReadCalls() - before - 2 * empty;
    return std::make_pair(calls, r.ok() ? std::string(got, *r) : r.error().Text());
  });
  ASSERT_FALSE(b->Write("yz"));
  auto [calls, text] = Get(fut);
  EXPECT_EQ(text, "yz");
  EXPECT_EQ(calls, 1);
}

// Whatever ends the wait of a read after a short one ends it as it ends
// any read's.
TEST(Conn, AReadWaitingAfterAShortOneEndsAsAnyRead) {
  struct Case {
    const char* name;
    std::function<void(Conn& reader, Conn& peer)> act;
    std::string want;  // the bytes read, or the error's text
  };
  const std::vector<Case> cases = {
      {"bytes come", [](Conn&, Conn& peer) { EXPECT_FALSE(peer.Write("more")); }, "more"},
      {"the peer ends", [](Conn&, Conn& peer) { EXPECT_FALSE(peer.Close()); }, kEOF.Text()},
      {"the deadline passes", [](Conn& r, Conn&) { r.SetReadDeadline(steady_clock::now() + milliseconds(20)); },
       "i/o timeout"},
      {"the reader is closed", [](Conn& r, Conn&) { EXPECT_FALSE(r.Close()); }, kClosed.Text()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [a, b] = Pair();
    ASSERT_NO_FATAL_FAILURE(ReadShort(*a, *b));
    auto fut = StartBlocked([a = a] {
      char got[8];
      auto r = a->Read(got, sizeof got);
      return r.ok() ? std::string(got, *r) : r.error().Text();
    });
    c.act(*a, *b);
    EXPECT_EQ(Get(fut), c.want);
  }
}

TEST(Conn, PassedDeadlineFailsUntilCleared) {
  auto [a, b] = Pair();
  ASSERT_FALSE(b->Write("x"));
  a->SetReadDeadline(steady_clock::now() - milliseconds(1));
  char buf[4];
  auto r = a->Read(buf, sizeof buf);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kTimeout));
  a->SetReadDeadline({});
  r = a->Read(buf, sizeof buf);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(*r, 1u);
}

TEST(Conn, CloseWakesABlockedRead) {
  auto [a, b] = Pair();
  auto fut = StartBlocked([a = a] {
    char buf[8];
    return a->Read(buf, sizeof buf);
  });
  ASSERT_FALSE(a->Close());
  auto r = Get(fut);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kClosed));
  // The peer sees the end of stream at once.
  char buf[4];
  auto pr = b->Read(buf, sizeof buf);
  ASSERT_FALSE(pr.ok());
  EXPECT_TRUE(Is(pr.error(), kEOF));
  EXPECT_TRUE(Is(a->Close(), kClosed));
  EXPECT_TRUE(Is(a->Control([](int) {}), kClosed));
}

TEST(Conn, CloseWakesABlockedWrite) {
  auto [a, b] = Pair();
  FillUp(*a);
  auto fut = StartBlocked([a = a] { return a->Write(std::string(1 << 20, 'y')); });
  ASSERT_FALSE(a->Close());
  Error err = Get(fut);
  EXPECT_TRUE(Is(err, kClosed)) << err.Text();
}

TEST(Conn, WriteDeadlineAfterPartReportsShortWrite) {
  auto [a, b] = Pair();
  // Far more than the socket buffers hold, with nobody reading after the
  // first byte. The deadline passes only once that byte has arrived, so part
  // of the buffer is out however slowly the writer got going.
  std::future<Error> write = std::async(std::launch::async, [a = a] {
    return a->Write(std::string(16 << 20, 'z'));
  });
  char first;
  ASSERT_FALSE(ReadFull(*b, &first, 1));
  a->SetWriteDeadline(steady_clock::now());
  Error err = write.get();
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(err, kTimeout)) << err.Text();
  EXPECT_TRUE(Is(err, kShortWrite)) << err.Text();
}

TEST(Conn, CloseWriteHalfCloses) {
  auto [a, b] = Pair();
  ASSERT_FALSE(a->CloseWrite());
  char buf[4];
  auto r = b->Read(buf, sizeof buf);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kEOF));
  EXPECT_TRUE(Is(a->Write("x"), kClosed));
  ASSERT_FALSE(b->Write("back"));
  ASSERT_FALSE(ReadFull(*a, buf, 4));
  EXPECT_EQ(std::string(buf, 4), "back");
}

// Many writers, each Write one frame bigger than the socket buffers: the
// reader must see every frame whole.
TEST(Conn, OnCloseRunsOnceAfterTheShutdown) {
  auto [a, b] = Pair();
  int runs = 0;
  bool peer_saw_end = false;
  a->OnClose([&, peer = b] {
    ++runs;
    char c;
    auto r = peer->Read(&c, 1);  // the shutdown happened before the hook
    peer_saw_end = !r.ok() && Is(r.error(), kEOF);
  });
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(a->Close().ok());
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(peer_saw_end);
  EXPECT_TRUE(Is(a->Close(), kClosed));
  EXPECT_EQ(runs, 1);
  // On a closed Conn the hook runs at once.
  a->OnClose([&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

// With later closes quiet, a second Close reports nothing, and one from
// another thread returns only once the first Close's hook has finished; the
// hook may close again itself.
TEST(Conn, QuietLaterClosesWaitForTheFirst) {
  auto [a, b] = Pair();
  a->QuietLaterCloses();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> hook_done{false};
  std::shared_ptr<Conn> self = a;
  a->OnClose([&entered, released, &hook_done, self] {
    entered.set_value();
    released.wait();
    EXPECT_TRUE(self->Close().ok());  // from inside the hook: no wait for itself
    hook_done.store(true);
  });
  std::thread first([self] { EXPECT_TRUE(self->Close().ok()); });
  entered.get_future().wait();
  std::future<std::pair<bool, bool>> second = std::async(std::launch::async, [self, &hook_done] {
    const bool ok = self->Close().ok();
    return std::pair{ok, hook_done.load()};
  });
  // A second Close that did not wait is back long before this.
  (void)second.wait_for(std::chrono::milliseconds(200));
  release.set_value();
  const std::pair<bool, bool> got = second.get();
  first.join();
  EXPECT_TRUE(got.first);
  EXPECT_TRUE(got.second) << "the second Close returned while the first's hook ran";
  EXPECT_TRUE(a->Close().ok());
}

TEST(Conn, ConcurrentWritesNeverInterleave) {
  auto [a, b] = Pair();
  constexpr int kThreads = 8, kFrames = 12;
  constexpr std::size_t kSize = 300000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([a = a, t] {
      for (int i = 0; i < kFrames; ++i) {
        std::string frame(kSize, static_cast<char>('A' + t));
        std::memcpy(frame.data(), &t, sizeof t);
        std::memcpy(frame.data() + sizeof t, &i, sizeof i);
        EXPECT_FALSE(a->Write(frame));
      }
    });
  }
  std::vector<int> next(kThreads, 0);
  std::string frame(kSize, '\0');
  for (int n = 0; n < kThreads * kFrames; ++n) {
    ASSERT_FALSE(ReadFull(*b, frame.data(), kSize));
    int t, i;
    std::memcpy(&t, frame.data(), sizeof t);
    std::memcpy(&i, frame.data() + sizeof t, sizeof i);
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[t]++);
    EXPECT_EQ(frame.find_first_not_of(static_cast<char>('A' + t), 8), std::string::npos);
  }
  for (auto& w : writers) w.join();
}

// Tiny socket buffers force many short writes and EAGAIN waits in one Write.
TEST(Conn, WriteLoopsThroughShortWritesAndEagain) {
  auto [a, b] = Pair();
  const int one = 1;
  ASSERT_FALSE(a->Control([&](int fd) { ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &one, sizeof one); }));
  ASSERT_FALSE(b->Control([&](int fd) { ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &one, sizeof one); }));
  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 11));
  std::thread reader([&, b = b] {
    std::string got;
    char buf[777];
    while (got.size() < data.size()) {
      auto r = b->Read(buf, sizeof buf);
      ASSERT_TRUE(r.ok()) << r.error().Text();
      got.append(buf, *r);
    }
    EXPECT_TRUE(got == data);
  });
  EXPECT_FALSE(a->Write(data));
  reader.join();
}

TEST(Conn, PipePairWithoutSigpipe) {
  int p1[2], p2[2];
  ASSERT_EQ(::pipe2(p1, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(p2, O_CLOEXEC), 0);
  auto c = Conn::FromPipes(Fd(p1[0]), Fd(p2[1]));
  ASSERT_TRUE(c.ok()) << c.error().Text();
  ASSERT_EQ(::write(p1[1], "in", 2), 2);
  char buf[4];
  ASSERT_FALSE(ReadFull(**c, buf, 2));
  EXPECT_EQ(std::string(buf, 2), "in");
  ASSERT_FALSE((*c)->Write("out"));
  ASSERT_EQ(::read(p2[0], buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "out");
  // The reading end goes away: EPIPE, and we are still alive.
  ::close(p2[0]);
  Error err = (*c)->Write("more");
  EXPECT_EQ(ErrnoOf(err), EPIPE) << err.Text();
  EXPECT_EQ(err.Text(), "write: broken pipe");
  ASSERT_FALSE((*c)->CloseWrite());
  EXPECT_TRUE(Is((*c)->Write("x"), kClosed));
  ::close(p1[1]);
  auto r = (*c)->Read(buf, sizeof buf);
  EXPECT_TRUE(!r.ok() && Is(r.error(), kEOF));
}

TEST(Conn, FromFdRefusesAnInvalidDescriptor) {
  auto c = Conn::FromFd(Fd());
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(ErrnoOf(c.error()), EBADF);
}

}  // namespace
}  // namespace conn_test
}  // namespace vantel::base
