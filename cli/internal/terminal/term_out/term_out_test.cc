// The output queue on real ptys: a stalled terminal, drops, replay watches,
// stopping, and the take-over of standard output in a child process.
#include "cli/internal/terminal/term_out/term_out.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "base/chan.h"

namespace vantel::term_out {
namespace term_out_test {
namespace {

constexpr base::Duration kWait = 60 * base::kSecond;

// A pty whose slave is raw, so bytes pass unchanged, and a descriptor `out`
// (a duplicate of the slave) for the queue to take over.
struct Terminal {
  int master = -1, slave = -1, out = -1;
  Terminal() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty";
      return;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    out = ::fcntl(slave, F_DUPFD_CLOEXEC, 0);
  }
  ~Terminal() {
    ::close(out);
    ::close(slave);
    ::close(master);
  }
};

void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << std::strerror(errno);
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads the master until `marker` has arrived; returns what came before it.
std::string ReadUntilMarker(int fd, std::string_view marker) {
  std::string got;
  std::vector<char> buf(1 << 16);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    if (got.size() >= marker.size() && std::string_view(got).substr(got.size() - marker.size()) == marker) {
      got.resize(got.size() - marker.size());
      return got;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    got.append(buf.data(), static_cast<std::size_t>(n));
  }
  ADD_FAILURE() << "marker never arrived; got " << got.size() << " bytes";
  return got;
}

// Waits (up to kWait) until pred holds.
template <class P>
bool WaitFor(P pred) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The test stream: 16-byte records "%015llx\n", so that any byte shows
// where in the stream it belongs; written digit by digit, as the tests make
// a few hundred MiB of it.
void Generate(int64_t from, std::size_t len, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t skip = static_cast<std::size_t>(from % 16);
  const std::size_t records = (skip + len + 15) / 16;
  out.resize(records * 16);
  char* p = out.data();
  for (std::size_t k = 0; k < records; ++k, p += 16) {
    auto v = static_cast<unsigned long long>(from / 16) + k;
    for (int i = 14; i >= 0; --i, v >>= 4) p[i] = kHex[v & 15];
    p[15] = '\n';
  }
  out.erase(0, skip);
  out.resize(len);
}

// Reads a terminal that takes one write per read (a datagram socket) until
// it has `size` bytes in all, counting the writes they came in.
void ReadWrites(int reader, std::size_t size, std::string& got, int& writes) {
  std::vector<char> buf(1 << 20);
  while (got.size() < size) {
    pollfd p{reader, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60000), 1) << "after " << got.size() << " bytes";
    const ssize_t n = ::recv(reader, buf.data(), buf.size(), 0);
    ASSERT_GT(n, 0);
    got.append(buf.data(), static_cast<std::size_t>(n));
    ++writes;
  }
}

// A terminal that takes one write per read (a datagram socket pair), with a
// queue over its writing end `out`. A failed case leaves no queue published
// for the next one.
struct QueuedDatagrams {
  int reader = -1, out = -1;
  std::shared_ptr<TermQueue> q;
  QueuedDatagrams() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
      ADD_FAILURE() << "socketpair: " << std::strerror(errno);
      return;
    }
    reader = sv[0];
    out = sv[1];
    q = startTermQueue(out, kLimit, nullptr);
  }
  ~QueuedDatagrams() {
    if (q) q->stopWithin(base::Duration(0));
    ::close(reader);
    ::close(out);
  }
  QueuedDatagrams(const QueuedDatagrams&) = delete;
  QueuedDatagrams& operator=(const QueuedDatagrams&) = delete;
};

bool MatchesStream(std::string_view got, int64_t from) {
  std::string want;
  constexpr std::size_t kStep = 1 << 20;
  for (std::size_t off = 0; off < got.size(); off += kStep) {
    const std::size_t n = std::min(kStep, got.size() - off);
    Generate(from + static_cast<int64_t>(off), n, want);
    if (std::memcmp(got.data() + off, want.data(), n) != 0) return false;
  }
  return true;
}

TEST(TermQueue, StalledTerminalKeepsTheNewest64MiBInOrder) {
  constexpr int64_t kTotal = int64_t{100} << 20;
  Terminal term;
  std::atomic<int> drops{0};
  std::shared_ptr<TermQueue> q = startTermQueue(term.out, kLimit, [&] { drops.fetch_add(1); });
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(outputTerminalFd(), q->ttyFd());

  // The terminal is not read: the drain stalls once its buffer is full.
  std::string block;
  for (int64_t at = 0; at < kTotal; at += int64_t{1} << 20) {
    Generate(at, 1 << 20, block);
    WriteAll(term.out, block);
  }
  ASSERT_TRUE(WaitFor([&] { return q->stats().pushed == kTotal; }));
  const Stats s = q->stats();
  EXPECT_LE(s.maxQueued, kLimit);
  EXPECT_LE(s.queued, kLimit);
  EXPECT_EQ(q->position(), kTotal);

  // The terminal reads again; the stop lets the drain finish, and a write
  // after it goes to the terminal directly and marks the end.
  std::string got;
  std::thread reader([&] { got = ReadUntilMarker(term.master, "<end>"); });
  q->stopWithin(kWait);
  EXPECT_EQ(outputTerminalFd(), STDOUT_FILENO);
  WriteAll(term.out, "<end>");
  reader.join();

  EXPECT_EQ(drops.load(), 1);
  ASSERT_LT(static_cast<int64_t>(got.size()), kTotal);
  // What arrived is a prefix of the stream (written before the stall) and
  // then its newest part, in order, at most 64 MiB of it kept in the queue.
  std::size_t a = 0;
  while (a < got.size()) {
    std::string want;
    const std::size_t n = std::min<std::size_t>(1 << 16, got.size() - a);
    Generate(static_cast<int64_t>(a), n, want);
    std::size_t i = std::memcmp(got.data() + a, want.data(), n) == 0 ? n : 0;
    while (i < n && got[a + i] == want[i]) ++i;
    a += i;
    if (i < n) break;
  }
  const int64_t suffix = static_cast<int64_t>(got.size() - a);
  EXPECT_LE(suffix, kLimit + static_cast<int64_t>(kChunkMax));
  EXPECT_TRUE(MatchesStream(std::string_view(got).substr(a), kTotal - suffix)) << "prefix " << a;
}

TEST(TermQueue, ASingleChunkOverTheLimitStays) {
  Terminal term;
  std::atomic<int> drops{0};
  std::shared_ptr<TermQueue> q = startTermQueue(term.out, 100, [&] { drops.fetch_add(1); });
  ASSERT_NE(q, nullptr);
  const std::string big(1000, 'b');
  WriteAll(term.out, big);
  ASSERT_TRUE(WaitFor([&] { return q->stats().pushed == 1000; }));
  std::string got;
  std::thread reader([&] { got = ReadUntilMarker(term.master, "<end>"); });
  q->stopWithin(kWait);
  WriteAll(term.out, "<end>");
  reader.join();
  EXPECT_EQ(got, big);
  EXPECT_EQ(drops.load(), 0);
}

// A watch's outcome, delivered to the test thread.
struct Fired {
  base::Chan<bool> ch{4};
  std::function<void(bool)> Fn() {
    return [c = ch](bool ok) { c.TrySend(ok); };
  }
  std::optional<bool> Next() { return ch.RecvFor(kWait); }
};

TEST(ReplayWatch, WrittenStretchFiresTrue) {
  Terminal term;
  std::shared_ptr<TermQueue> q = startTermQueue(term.out, kLimit, nullptr);
  ASSERT_NE(q, nullptr);
  std::thread reader([&] { ReadUntilMarker(term.master, "<end>"); });
  WriteAll(term.out, "before");
  Fired f;
  std::shared_ptr<ReplayWatch> w = q->watchFrom(f.Fn());
  EXPECT_EQ(w->from(), 6);
  WriteAll(term.out, "replayed");
  const int64_t mark = q->position();
  EXPECT_EQ(mark, 14);
  q->setMark(w, mark);
  EXPECT_EQ(f.Next(), true);
  q->setMark(w, mark);  // settled: nothing more
  EXPECT_FALSE(f.ch.TryRecv().has_value());

  // Marking after the bytes were written fires at once, on this thread.
  ASSERT_TRUE(WaitFor([&] { return q->stats().written == mark; }));
  Fired g;
  std::shared_ptr<ReplayWatch> w2 = q->watchFrom(g.Fn());
  q->setMark(w2, w2->from());
  EXPECT_EQ(g.ch.TryRecv(), true);

  // A newer watch settles the open one with false; the drain's end settles
  // the last one with false.
  Fired h, k;
  std::shared_ptr<ReplayWatch> w3 = q->watchFrom(h.Fn());
  std::shared_ptr<ReplayWatch> w4 = q->watchFrom(k.Fn());
  EXPECT_EQ(h.Next(), false);
  q->stopWithin(kWait);
  EXPECT_EQ(k.Next(), false);
  WriteAll(term.out, "<end>");
  reader.join();
}

TEST(ReplayWatch, DroppedStretchFiresFalse) {
  Terminal term;
  std::atomic<int> drops{0};
  std::shared_ptr<TermQueue> q = startTermQueue(term.out, 64 << 10, [&] { drops.fetch_add(1); });
  ASSERT_NE(q, nullptr);
  const std::string block(1 << 20, 'x');  // the terminal is not read: drops follow

  // The dropped range reaches the mark: false as soon as the mark is known.
  Fired f;
  std::shared_ptr<ReplayWatch> w = q->watchFrom(f.Fn());
  for (int i = 0; i < 4; ++i) WriteAll(term.out, block);
  ASSERT_TRUE(WaitFor([&] { return q->stats().pushed == 4 << 20; }));
  q->setMark(w, 1 << 20);
  EXPECT_EQ(f.ch.TryRecv(), false);

  // The stretch lost chunks but its end is still queued: false once written.
  Fired g;
  std::shared_ptr<ReplayWatch> w2 = q->watchFrom(g.Fn());
  for (int i = 0; i < 4; ++i) WriteAll(term.out, block);
  ASSERT_TRUE(WaitFor([&] { return q->stats().pushed == 8 << 20; }));
  q->setMark(w2, 8 << 20);
  EXPECT_FALSE(g.ch.TryRecv().has_value());
  std::thread reader([&] { ReadUntilMarker(term.master, "<end>"); });
  EXPECT_EQ(g.Next(), false);
  q->stopWithin(kWait);
  WriteAll(term.out, "<end>");
  reader.join();
  EXPECT_EQ(drops.load(), 1);
}

TEST(TermQueue, StopWithoutTimeDiscardsAndRestores) {
  Terminal term;
  std::shared_ptr<TermQueue> q = startTermQueue(term.out, kLimit, nullptr);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(startTermQueue(term.out, kLimit, nullptr), nullptr);  // one at a time
  const std::string block(1 << 20, 'y');
  for (int i = 0; i < 2; ++i) WriteAll(term.out, block);
  ASSERT_TRUE(WaitFor([&] { return q->stats().pushed == 2 << 20; }));
  Fired f;
  std::shared_ptr<ReplayWatch> w = q->watchFrom(f.Fn());
  q->stopWithin(base::Duration(0));  // the drain is stuck: what is queued is discarded
  EXPECT_EQ(f.Next(), false);
  EXPECT_EQ(q->stats().queued, 0);
  q->stopWithin(kWait);  // a second stop does nothing
  EXPECT_EQ(published(), nullptr);
  // The drain finishes the write it was stuck in, then ends.
  std::string got;
  std::thread reader([&] { got = ReadUntilMarker(term.master, "<end>"); });
  ASSERT_TRUE(WaitFor([&] { return q->stats().drained; }));
  WriteAll(term.out, "<end>");
  reader.join();
  EXPECT_LT(got.size(), std::size_t{2} << 20);
  EXPECT_EQ(got.find_first_not_of('y'), std::string::npos);
}

TEST(TermQueue, StartFailureLeavesTheDescriptor) {
  EXPECT_EQ(startTermQueue(-1, kLimit, nullptr), nullptr);
  EXPECT_EQ(published(), nullptr);
  EXPECT_EQ(outputTerminalFd(), STDOUT_FILENO);
}

// The queue on the real standard output, in a child process: output before
// and during the queue arrives in order, and after the stop it goes to the
// terminal directly.
// Takes over standard output on a terminal of its own, writes through and
// around the queue, stops twice and reads back what the terminal got; exits
// 0 when that is all of it, in order, and the descriptors are back.
void TakeOverStandardOutputAndExit() {
  Terminal term;
  ::dup2(term.slave, STDOUT_FILENO);
  (void)WriteStdout("a");
  std::function<void()> stop = startTermOut(nullptr);
  const bool redirected = outputTerminalFd() != STDOUT_FILENO && ::isatty(STDOUT_FILENO) == 0 &&
                          ::isatty(outputTerminalFd()) == 1;
  (void)WriteStdout("b");
  (void)::write(STDOUT_FILENO, "c", 1);
  stop();
  stop();
  (void)WriteStdout("d<end>");
  const std::string got = ReadUntilMarker(term.master, "<end>");
  if (got != "abcd") {
    std::fprintf(stderr, "the terminal got \"%s\", not \"abcd\"\n", got.c_str());
    ::_exit(4);
  }
  ::_exit(redirected && outputTerminalFd() == STDOUT_FILENO ? 0 : 3);
}

// The child runs in a process started afresh, not forked from this one: a
// fork copies only the forking thread, and a lock another thread held at
// that moment (the allocator's, taken by a queue of an earlier case still
// winding down) stays held in the child for good, so the child's own queue
// threads hung and its stop timed out.
TEST(TermOut, TakesOverStandardOutput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(TakeOverStandardOutputAndExit(), testing::ExitedWithCode(0), "");
}

// A writer that waits for room before each block, on a terminal that reads
// slower than it writes: the queue never holds much more than the room,
// and every byte arrives in order.
TEST(TermQueue, AWriterWaitingForRoomKeepsTheQueueSmall) {
  constexpr int64_t kTotal = int64_t{4} << 20;
  constexpr int64_t kRoomHere = int64_t{256} << 10;
  constexpr std::size_t kBlock = 64 << 10;
  Terminal term;
  std::shared_ptr<TermQueue> q = startTermQueue(term.out, kLimit, nullptr);
  ASSERT_NE(q, nullptr);
  std::string got;
  std::thread reader([&] {
    // A slow terminal: small reads with pauses between them.
    std::vector<char> buf(4096);
    while (got.size() < static_cast<std::size_t>(kTotal)) {
      pollfd p{term.master, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      const ssize_t n = ::read(term.master, buf.data(), buf.size());
      if (n <= 0) break;
      got.append(buf.data(), static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  std::string block;
  for (int64_t at = 0; at < kTotal; at += kBlock) {
    // The stall limit is beyond any pause of a loaded machine: only room counts.
    q->waitForRoom(kRoomHere, kWait);
    Generate(at, kBlock, block);
    WriteAll(term.out, block);
  }
  reader.join();
  q->stopWithin(kWait);
  // The room, the block written after the wait and one still in the pipe.
  EXPECT_LE(q->stats().maxQueued, kRoomHere + 2 * static_cast<int64_t>(kBlock) + static_cast<int64_t>(kChunkMax));
  EXPECT_EQ(static_cast<int64_t>(got.size()), kTotal);
  EXPECT_TRUE(MatchesStream(got, 0));
}

// A terminal that stopped reading holds up no writer that waits for room:
// past the stall limit the waits end and the cap takes over.
TEST(TermQueue, WaitingForRoomEndsOnAStalledTerminal) {
  constexpr int64_t kTotal = int64_t{4} << 20;
  Terminal term;
  std::shared_ptr<TermQueue> q = startTermQueue(term.out, 1 << 20, nullptr);
  ASSERT_NE(q, nullptr);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const std::string block(64 << 10, 'z');
    for (int64_t at = 0; at < kTotal; at += static_cast<int64_t>(block.size())) {
      q->waitForRoom(128 << 10, 50 * base::kMillisecond);
      WriteAll(term.out, block);
    }
    done.store(true);
  });
  EXPECT_TRUE(WaitFor([&] { return done.load() && q->stats().pushed == kTotal; }));
  writer.join();
  EXPECT_LE(q->stats().queued, int64_t{1} << 20);
  std::thread reader([&] { ReadUntilMarker(term.master, "<end>"); });
  q->stopWithin(base::Duration(0));
  WriteAll(term.out, "<end>");
  reader.join();
}


// A terminal that takes one write per read (a datagram socket): the drain's
// writes show one by one. While the drain waits on a full terminal, small
// chunks pile up in the queue; once the terminal reads again they reach it
// joined, not a write each, and in order.
TEST(TermQueue, WhatWaitsReachesTheTerminalInFewWrites) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
  const int reader = sv[0];
  const int out = sv[1];
  // The terminal is full before the queue starts: its first write waits.
  const std::string fill(1024, 'f');
  int filled = 0;
  while (::send(out, fill.data(), fill.size(), MSG_DONTWAIT) > 0) ++filled;
  ASSERT_GT(filled, 0);
  std::shared_ptr<TermQueue> q = startTermQueue(out, kLimit, nullptr);
  ASSERT_NE(q, nullptr);

  constexpr int kChunks = 64;
  constexpr std::size_t kSize = 1024;
  std::string block;
  for (int i = 0; i < kChunks; ++i) {
    Generate(static_cast<int64_t>(i * kSize), kSize, block);
    ASSERT_TRUE(q->Write(block));
  }
  ASSERT_EQ(q->stats().pushed, int64_t{kChunks} * int64_t{kSize});

  std::vector<char> buf(1 << 20);
  for (int i = 0; i < filled; ++i) ASSERT_EQ(::recv(reader, buf.data(), buf.size(), 0), 1024);
  std::string got;
  int writes = 0;
  ASSERT_NO_FATAL_FAILURE(ReadWrites(reader, kChunks * kSize, got, writes));
  EXPECT_TRUE(MatchesStream(got, 0));
  // The first write may have taken the first chunk alone; the rest waited.
  EXPECT_LE(writes, 3);
  q->stopWithin(kWait);
  ::close(reader);
  ::close(out);
}

// Bytes written straight to the descriptor (into the queue's pipe) reach
// the terminal before what the same thread writes through the queue after
// them; a thread that begins writing only through the queue has them go
// first too.
TEST(TermQueue, StraightWritesGoBeforeTheQueuedWritesAfterThem) {
  for (const bool queue_only : {false, true}) {
    SCOPED_TRACE(queue_only ? "queue-only writes begun after" : "plain writes");
    QueuedDatagrams term;
    ASSERT_NE(term.q, nullptr);
    const int reader = term.reader;
    const std::shared_ptr<TermQueue>& q = term.q;
    std::string got;
    int writes = 0;
    for (int round = 0; round < 50; ++round) {
      WriteAll(term.out, "a");
      if (queue_only) {
        QueueOnlyWrites scope;
        ASSERT_TRUE(q->Write("b"));
      } else {
        ASSERT_TRUE(q->Write("b"));
      }
      ASSERT_NO_FATAL_FAILURE(ReadWrites(reader, got.size() + 2, got, writes));
    }
    std::string want;
    for (int round = 0; round < 50; ++round) want += "ab";
    EXPECT_EQ(got, want);
    q->stopWithin(kWait);
  }
}

// A reader that holds the queue while it has more at hand: nothing of what
// it writes meanwhile reaches the terminal until it lets go (or a stop
// comes), and then it arrives in one write, whole and in order; without a
// hold every write goes at once, one write each.
TEST(TermQueue, HeldOutputGoesInOneWriteOnRelease) {
  enum End { kRelease, kStop };
  struct Case {
    const char* name;
    bool hold;
    End end;
  } cases[] = {
      {"no hold", false, kRelease},
      {"held, released", true, kRelease},
      {"held, stopped", true, kStop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueuedDatagrams term;
    ASSERT_NE(term.q, nullptr);
    const int reader = term.reader;
    const std::shared_ptr<TermQueue>& q = term.q;
    constexpr int kChunks = 32;
    constexpr std::size_t kSize = 1024;
    std::vector<char> buf(1 << 20);
    if (c.hold) q->Hold();
    std::string block;
    std::string got;
    int writes = 0;
    for (int i = 0; i < kChunks; ++i) {
      Generate(static_cast<int64_t>(i * kSize), kSize, block);
      ASSERT_TRUE(q->Write(block));
      if (c.hold) {
        // Held: nothing has been written.
        ASSERT_EQ(::recv(reader, buf.data(), buf.size(), MSG_DONTWAIT), -1);
        ASSERT_EQ(q->stats().written, 0);
      } else {
        // Unheld, each write goes out before the next is made.
        pollfd p{reader, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 60000), 1);
        const ssize_t n = ::recv(reader, buf.data(), buf.size(), 0);
        ASSERT_EQ(n, static_cast<ssize_t>(kSize));
        got.append(buf.data(), static_cast<std::size_t>(n));
        ++writes;
      }
    }
    std::thread stop;
    if (c.hold && c.end == kRelease) q->Release();
    if (c.hold && c.end == kStop) stop = std::thread([&] { q->stopWithin(kWait); });
    ASSERT_NO_FATAL_FAILURE(ReadWrites(reader, kChunks * kSize, got, writes));
    if (stop.joinable()) stop.join();
    EXPECT_TRUE(MatchesStream(got, 0));
    EXPECT_EQ(writes, c.hold ? 1 : kChunks);
    q->stopWithin(kWait);
  }
}

// A hold never lets the queue grow past a full write: once kWriteMax
// waits, the drain writes it while the hold goes on, and a writer waiting
// for room is never held up by a hold.
TEST(TermQueue, AHeldQueueWritesEachFullBatch) {
  constexpr int64_t kTotal = int64_t{2} << 20;
  Terminal term;
  std::shared_ptr<TermQueue> q = startTermQueue(term.out, kLimit, nullptr);
  ASSERT_NE(q, nullptr);
  std::string got;
  std::thread reader([&] { got = ReadUntilMarker(term.master, "<end>"); });
  q->Hold();
  std::string block;
  for (int64_t at = 0; at < kTotal; at += static_cast<int64_t>(kChunkMax)) {
    q->waitForRoom(kRoom, kWait);
    Generate(at, kChunkMax, block);
    ASSERT_TRUE(q->Write(block));
  }
  // All but the last partial batch has gone while the hold is still on.
  EXPECT_TRUE(WaitFor([&] { return q->stats().written >= kTotal - static_cast<int64_t>(kWriteMax); }));
  EXPECT_LE(q->stats().maxQueued, kRoom + static_cast<int64_t>(kChunkMax));
  ASSERT_TRUE(q->Write("<end>"));
  q->Release();
  reader.join();
  q->stopWithin(kWait);
  EXPECT_EQ(static_cast<int64_t>(got.size()), kTotal);
  EXPECT_TRUE(MatchesStream(got, 0));
}

// Pieces are taken as one write of them joined: on an idle queue they go
// out at once in a single write; held, they wait in the chunks the joined
// write would have made (empty pieces and pieces across chunk edges
// alike), and reach the terminal whole and in order.
TEST(TermQueue, PiecesGoAsTheirJoinedWrite) {
  struct Case {
    const char* name;
    bool hold;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {"idle, a frame and its sequences", false, {3, 2000, 0, 25}},
      {"held, a frame and its sequences", true, {3, kChunkMax, 0, 25}},
      {"held, across chunk edges", true, {0, kChunkMax - 1, 5, 2 * kChunkMax + 7, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueuedDatagrams term;
    ASSERT_NE(term.q, nullptr);
    const int reader = term.reader;
    const std::shared_ptr<TermQueue>& q = term.q;
    std::size_t total = 0;
    for (std::size_t n : c.sizes) total += n;
    std::string joined;
    Generate(0, total, joined);
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; std::size_t n : c.sizes) {
      pieces.push_back(std::string_view(joined).substr(at, n));
      at += n;
    }
    if (c.hold) q->Hold();
    ASSERT_TRUE(q->Write(pieces));
    EXPECT_EQ(q->stats().pushed, static_cast<int64_t>(total));
    if (c.hold) {
      EXPECT_EQ(q->stats().chunks, (total + kChunkMax - 1) / kChunkMax);
      q->Release();
    }
    std::string got;
    int writes = 0;
    ASSERT_NO_FATAL_FAILURE(ReadWrites(reader, total, got, writes));
    EXPECT_TRUE(MatchesStream(got, 0));
    if (!c.hold) {
      EXPECT_EQ(writes, 1);
    }
    q->stopWithin(kWait);
  }
}

}  // namespace
}  // namespace term_out_test
}  // namespace vantel::term_out
