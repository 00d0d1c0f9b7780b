/*
 * Tests the ping watchdog with ticks handed in one by one, so no test waits out a real period.
 * Harness runs Run on its own thread: Tick passes one tick and waits on pinged for the keepalive
 * it caused, and Ended waits for Run to return. Those waits also order the threads, which is why
 * plain fields such as cause can be read after them. The last test leaves Harness out and sends
 * PingOn frames through a real socket pair.
 */
#include "cli/internal/routes/liveness/ping_watchdog.h"

#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/fd.h"
#include "base/format.h"
#include "core/protocol/pty_frame.h"

namespace vantel::liveness {
namespace ping_watchdog_test {
namespace {

using std::chrono::seconds;

TEST(SupportsPingPong, Versions) {
  struct Case {
    std::string v;
    bool want;
  } cases[] = {
      {"dev", true},     {"v0.1.23", false}, {"v0.1.24", true},  {"v0.2.0", true},
      {"v1.0.0", true},  {"v0.1", false},    {"0.1.24", false},  {"v0.1.24-rc1", false},
      {"v0.1.24.7", true}, {"", false},      {"vx.y.z", false},  {"v0.0.99", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SupportsPingPong(c.v), c.want) << c.v;
}

struct Harness {
  // With no buffer, a send succeeds only once Run takes the tick, so a tick cannot sit unread
  // after Run has ended.
  base::Chan<base::Time> ticks{0};
  Stop stream_stop{0};
  Stop session_stop{0};
  std::vector<std::uint64_t> sent;  // read only after Run ended or between ticks
  base::Chan<std::uint64_t> pinged{64};
  base::Error send_err;
  std::atomic<int> deaths{0};
  std::string cause;  // the death action's; read once Run ended
  base::Chan<std::monostate> ended{1};
  std::unique_ptr<PingWatchdog> dog;
  std::thread runner;

  Harness() {
    dog = std::make_unique<PingWatchdog>(
        [this](std::uint64_t seq) {
          sent.push_back(seq);
          pinged.Send(seq);
          return send_err;
        },
        [this](std::string_view why) {
          cause = why;
          deaths.fetch_add(1);
        });
    runner = std::thread([this] {
      dog->Run(ticks, stream_stop, session_stop);
      ended.Send(std::monostate{});
    });
  }
  // Run uses the channels by reference and the callbacks write into this object, so the thread
  // must be stopped and joined before the members are destroyed.
  ~Harness() {
    stream_stop.Close();
    runner.join();
  }
  // Delivers one tick and waits until its keepalive went out.
  bool Tick() {
    if (ticks.SendFor(base::Time::Now(), seconds(30)) != base::ChanStatus::kOk) return false;
    return pinged.RecvFor(seconds(30)).has_value();
  }
  bool Ended() { return ended.RecvFor(seconds(30)).has_value(); }
};

TEST(PingWatchdog, FourthSilentTickIsDeath) {
  Harness h;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.Tick());
  EXPECT_EQ(h.deaths.load(), 0);
  ASSERT_TRUE(h.Tick());
  ASSERT_TRUE(h.Ended());
  EXPECT_EQ(h.deaths.load(), 1);
  EXPECT_EQ(h.cause, "ping_miss");
  EXPECT_EQ(h.sent, (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

TEST(PingWatchdog, AFrameRestartsTheCount) {
  Harness h;
  // A frame at least every three periods: never dead.
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.Tick());
    h.dog->Touch();
  }
  // The next tick consumes that touch; three more silent ticks then end it.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.Tick());
  EXPECT_EQ(h.deaths.load(), 0);
  ASSERT_TRUE(h.Tick());
  ASSERT_TRUE(h.Ended());
  EXPECT_EQ(h.deaths.load(), 1);
  // Five rounds of 3 ticks, then 3, then 1 make 19 keepalives; numbering starts at 0, so the last
  // is 18.
  EXPECT_EQ(h.sent.size(), 19u);
  EXPECT_EQ(h.sent.back(), 18u);
}

TEST(PingWatchdog, SendErrorIsDeathAtOnce) {
  Harness h;
  // Set while Run still waits for its first tick; the channel send in Tick makes the value visible
  // to the runner thread.
  h.send_err = base::MakeError("write: broken pipe");
  ASSERT_TRUE(h.Tick());
  ASSERT_TRUE(h.Ended());
  EXPECT_EQ(h.deaths.load(), 1);
  EXPECT_EQ(h.cause, "ping_miss");
  EXPECT_EQ(h.sent.size(), 1u);
}

TEST(PingWatchdog, StopEndsWithoutDeath) {
  Harness h;
  ASSERT_TRUE(h.Tick());
  h.session_stop.Close();
  ASSERT_TRUE(h.Ended());
  EXPECT_EQ(h.deaths.load(), 0);
}

TEST(PingWatchdog, PingOnWritesWholeKeepaliveFrames) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  auto a = base::Conn::FromFd(base::Fd(sv[0]));
  auto b = base::Conn::FromFd(base::Fd(sv[1]));
  ASSERT_TRUE(a.ok() && b.ok());
  auto send = PingOn(*a);
  // Keepalives and big output frames from two threads never interleave.
  const std::string big(200000, 'o');
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(protocol::WritePTYFrame(**a, protocol::pty::kInput, big).ok());
  });
  std::vector<protocol::PTYFrame> frames;
  // Reading has to go on beside the writers: 20 frames of 200000 bytes are about 4 MB, more than a
  // socket buffer usually holds, so the writes would block.
  std::thread reader([&] {
    for (int i = 0; i < 40; ++i) {
      auto f = protocol::ReadPTYFrame(**b);
      if (!f.ok()) return;
      frames.push_back(std::move(*f));
    }
  });
  for (std::uint64_t s = 0; s < 20; ++s) ASSERT_TRUE(send(s).ok());
  other.join();
  reader.join();
  ASSERT_EQ(frames.size(), 40u);
  std::uint64_t next_seq = 0;
  int bigs = 0;
  for (const auto& f : frames) {
    if (f.type == protocol::pty::kKeepalive) {
      ASSERT_EQ(f.payload.size(), 8u);
      // Sequence numbers 0 to 19 fit in the last of the eight big-endian bytes, so that byte alone
      // shows that the keepalives arrived in order.
      EXPECT_EQ(static_cast<unsigned char>(f.payload[7]), next_seq++);
    } else {
      EXPECT_EQ(f.payload, big);
      ++bigs;
    }
  }
  EXPECT_EQ(bigs, 20);
  EXPECT_EQ(next_seq, 20u);
}

}  // namespace
}  // namespace ping_watchdog_test
}  // namespace vantel::liveness
