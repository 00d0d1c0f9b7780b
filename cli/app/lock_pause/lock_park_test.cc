// Dials behind the lock: a lock that engages while a reconnect dial runs
// gives the dial up, the stream it delivers later is closed and never used,
// and the next dial waits for it; a session that never attached keeps
// dialling behind the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "base/chan.h"
#include "base/conn.h"
#include "base/unix_socket.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/lock_pause/lock_pause.h"
#include "cli/app/testutil/attach_testutil.h"

namespace vantel::app::lock_pause::testing {
namespace lock_park_test {
namespace {

using namespace std::chrono_literals;
using attach::AttachArgs;
using attach::AttachSession;
using attach::DialOutcome;
using session::Pulse;
using vantel::testing::Eventually;

// An attach whose dials wait for a release and then deliver one end of a
// socket pair; the test keeps the other end of each.
struct Dialler {
  std::shared_ptr<AttachSession> s;
  base::Chan<Pulse> release{16};
  std::atomic<int> dials{0};
  std::mutex mu;
  std::vector<std::shared_ptr<base::Conn>> peers;

  explicit Dialler(bool attached) {
    (void)testutil::PrivateStateDir();
    attach::ScopedAttachSteps steps({.term_size = [] { return std::pair{80, 24}; }});
    s = attach::NewAttachSession(AttachArgs{.sid = "s1"}, client_config::Config{});
    attach::AdoptAttachIdentity(*s);
    if (attached) s->stream.stream_attached_at.store(1);
    WireLockPause(s);
    s->drop.hooks.dial_pty = [this](const attach::OpenOptions&) -> base::Result<std::shared_ptr<base::Conn>> {
      dials.fetch_add(1);
      (void)release.Recv();
      auto pair = base::SocketPair();
      if (!pair.ok()) return pair.error();
      std::lock_guard lk(mu);
      peers.push_back(pair->second);
      return pair->first;
    };
  }
  ~Dialler() {
    release.Close();
    attach::JoinLateDial(*s, 5s);
  }

  // One reconnect dial on a thread of its own; its outcome on the channel.
  base::Chan<DialOutcome> Dial() {
    base::Chan<DialOutcome> out(1);
    std::thread([s = s, out] { (void)out.Send(attach::ActiveAttachFeatures().DialUnlessLocked(s, {})); }).detach();
    return out;
  }

  void Lock() {
    s->suppress.store(true);
    (void)s->run.lock_park.TrySend(Pulse{});
  }

  // Whether the peer of dial i sees its end closed.
  bool PeerClosed(std::size_t i) {
    std::shared_ptr<base::Conn> peer;
    {
      std::lock_guard lk(mu);
      if (i >= peers.size()) return false;
      peer = peers[i];
    }
    peer->SetReadDeadline(std::chrono::steady_clock::now() + 100ms);
    char b = 0;
    base::Result<std::size_t> n = peer->Read(&b, 1);
    return !n.ok() && base::Is(n.error(), base::kEOF);
  }
};

TEST(DialBehindTheLock, ALockDuringADialAbandonsItAndClosesItsLateStream) {
  Dialler d(/*attached=*/true);
  base::Chan<DialOutcome> first = d.Dial();
  ASSERT_TRUE(Eventually([&] { return d.dials.load() == 1; }));
  d.Lock();
  std::optional<DialOutcome> got = first.RecvFor(10s);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(base::Is(got->err, attach::ReconnectParked())) << got->err.Text();
  EXPECT_EQ(got->conn, nullptr);
  ASSERT_NE(d.s->lock.late_dial.load(), nullptr);

  // Unlocked again, the next dial waits for the abandoned one.
  d.s->suppress.store(false);
  base::Chan<DialOutcome> second = d.Dial();
  EXPECT_FALSE(second.RecvFor(200ms).has_value());
  EXPECT_EQ(d.dials.load(), 1);
  (void)d.release.Send(Pulse{});  // the abandoned dial delivers a stream
  ASSERT_TRUE(Eventually([&] { return d.PeerClosed(0); }));
  ASSERT_TRUE(Eventually([&] { return d.dials.load() == 2; }));
  EXPECT_EQ(d.s->lock.late_dial.load(), nullptr);
  (void)d.release.Send(Pulse{});
  got = second.RecvFor(10s);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->err) << got->err.Text();
  EXPECT_NE(got->conn, nullptr);
  EXPECT_FALSE(d.PeerClosed(1));
}

TEST(DialBehindTheLock, ASessionThatNeverAttachedKeepsDialling) {
  Dialler d(/*attached=*/false);
  base::Chan<DialOutcome> dial = d.Dial();
  ASSERT_TRUE(Eventually([&] { return d.dials.load() == 1; }));
  d.Lock();
  EXPECT_FALSE(dial.RecvFor(200ms).has_value());
  (void)d.release.Send(Pulse{});
  std::optional<DialOutcome> got = dial.RecvFor(10s);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->err) << got->err.Text();
  EXPECT_NE(got->conn, nullptr);
  EXPECT_EQ(d.s->lock.late_dial.load(), nullptr);
}

// Waiting for an abandoned dial gives way to the lock.
TEST(DialBehindTheLock, TheWaitForALateDialParksUnderTheLock) {
  Dialler d(/*attached=*/true);
  base::Chan<DialOutcome> first = d.Dial();
  ASSERT_TRUE(Eventually([&] { return d.dials.load() == 1; }));
  d.Lock();
  ASSERT_TRUE(first.RecvFor(10s).has_value());
  base::Chan<DialOutcome> second = d.Dial();
  EXPECT_FALSE(second.RecvFor(200ms).has_value());
  d.Lock();
  std::optional<DialOutcome> got = second.RecvFor(10s);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(base::Is(got->err, attach::ReconnectParked())) << got->err.Text();
  EXPECT_EQ(d.dials.load(), 1);
}

}  // namespace
}  // namespace lock_park_test
}  // namespace vantel::app::lock_pause::testing
