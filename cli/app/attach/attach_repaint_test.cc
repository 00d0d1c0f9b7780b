// The daemon version gate, the repaint asks and their answers, the repaint
// after dropped output on a real stream, the settle repaint on an injected
// after-step, and the in-place restart marker.
#include "cli/app/attach/attach_repaint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "base/unix_socket.h"
#include "cli/app/attach/attach_session.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::attach {
using daemon_version::ParseStampedSemver;

namespace attach_repaint_test {
namespace {

namespace pty = protocol::pty;
using std::chrono::seconds;

// A version that cannot be parsed fails even against v0.0.0, so a daemon of unknown version is
// never sent a newer feature. "dev" is the exception and passes whatever is wanted.
TEST(VersionGate, Table) {
  struct Case {
    const char* have;
    const char* want;
    bool pass;
  } cases[] = {
      {"dev", "v99.0.0", true},
      {"dev", "", true},
      {"", "v0.1.53", false},
      {"0.4.0", "v0.1.53", false},   // no leading v
      {"v1.2", "v0.1.53", false},    // two numbers
      {"v0.10.0", "v0.9.9", true},   // numbers, not text
      {"v1.2.3.9", "v1.2.3", true},  // a fourth part is ignored
      {"v1.2.3-rc1", "v0.0.1", false},
      {"v0.1.53", "v0.1.53", true},
      {"v0.1.52", "v0.1.53", false},
      {"v0.3.36", "v0.3.35", true},
      {"v2.0.0", "v1.99.99", true},
      {"v0.1.-1", "v0.0.0", false},  // negative
      {"v+1.0.0", "v1.0.0", true},   // a sign is accepted
      {"v0.0.0", "nonsense", true},  // an unparsable want counts as 0.0.0
      {"vx.1.2", "v0.0.0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(daemon_version::RavudidAtLeast(c.have, c.want), c.pass) << c.have << " vs " << c.want;
}

// Parsing yields no value unless there is a leading v and three numbers; an empty part, as in
// "v1..3", counts as missing.
TEST(VersionGate, Parse) {
  EXPECT_EQ(ParseStampedSemver("v1.2.3.4"), (daemon_version::StampedVersion{1, 2, 3}));
  EXPECT_EQ(ParseStampedSemver("v0.10.0"), (daemon_version::StampedVersion{0, 10, 0}));
  EXPECT_FALSE(ParseStampedSemver("v1.2"));
  EXPECT_FALSE(ParseStampedSemver("1.2.3"));
  EXPECT_FALSE(ParseStampedSemver("v1..3"));
  EXPECT_TRUE(daemon_version::RavudidSupportsPlanB("v0.1.23"));
  EXPECT_FALSE(daemon_version::RavudidSupportsPlanB("v0.1.22"));
}

TEST(RepaintAsks, OrderStreamsAndReset) {
  RepaintAsks asks;
  int a = 0, b = 0;
  // Attach reports whether a widen ask was dropped, and an empty queue has none to drop.
  ASSERT_TRUE(asks.Attach(&a) == false);
  EXPECT_TRUE(asks.Push(&a, true, false));
  EXPECT_TRUE(asks.Push(&a, false, true));
  // A refused ask must leave the queue untouched, which the next three pops confirm.
  EXPECT_FALSE(asks.Push(&b, true, true)) << "an ask of another stream";
  EXPECT_EQ(asks.Pop(), (RepaintAsk{true, false}));  // answered in order
  EXPECT_EQ(asks.Pop(), (RepaintAsk{false, true}));
  EXPECT_EQ(asks.Pop(), (RepaintAsk{}));
  EXPECT_TRUE(asks.Push(&a, false, true));
  EXPECT_TRUE(asks.Reset()) << "a widen ask was queued";
  EXPECT_EQ(asks.size(), 0u);
  // Accepted after Reset without a new Attach, since Reset keeps the owner.
  EXPECT_TRUE(asks.Push(&a, false, true));
  EXPECT_TRUE(asks.Attach(&b)) << "asks of the old stream are dropped";
  EXPECT_EQ(asks.size(), 0u);
  // The queue now belongs to b, which was refused above.
  EXPECT_TRUE(asks.Push(&b, false, false));
}

// With an empty version no hello is noted at all, which gives the state before the daemon has
// introduced itself.
std::shared_ptr<AttachSession> RepaintSession(const std::string& version) {
  auto s = std::make_shared<AttachSession>();
  if (!version.empty()) s->stream.daemon.NoteHello(session::DaemonHello{.version = version});
  return s;
}

// The first and last rows meet every condition for erasing. Each row between them breaks one: the
// frame type, a queued ask, its size, the daemon's version, the screen in use or the start of the
// answer.
TEST(ErasesScrollback, Table) {
  const std::string leave = "\x1b[?1049l and the screen";
  struct Case {
    const char* name;
    const char* version;
    bool push, five, alt;
    std::uint8_t type;
    std::string payload;
    ScrollbackPlan want;
    std::size_t left;  // asks still due after
  } cases[] = {
      {"five-screen answer", "v0.3.36", true, true, false, pty::kRepaintOutput, leave, {true, false}, 0},
      {"live output pops nothing", "v0.3.36", true, true, false, pty::kLiveOutput, leave, {}, 1},
      {"no ask queued", "v0.3.36", false, false, false, pty::kRepaintOutput, leave, {}, 0},
      {"one-screen ask", "v0.3.36", true, false, false, pty::kRepaintOutput, leave, {}, 0},
      {"older daemon", "v0.3.35", true, true, false, pty::kRepaintOutput, leave, {}, 0},
      {"remote alternate screen", "v0.3.36", true, true, true, pty::kRepaintOutput, leave, {}, 0},
      {"answer without the leave", "v0.3.36", true, true, false, pty::kRepaintOutput, "\x1b[?1049", {}, 0},
      {"dev daemon", "dev", true, true, false, pty::kRepaintOutput, leave, {true, false}, 0},
  };
  for (const Case& c : cases) {
    auto s = RepaintSession(c.version);
    s->stream.wire.remote_alt.store(c.alt);
    if (c.push) {
      // A null stream is accepted because no stream has been attached to these asks.
      ASSERT_TRUE(s->repaint.asks.Push(nullptr, c.five, false));
    }
    EXPECT_EQ(ErasesScrollbackFor(*s, c.type, c.payload), c.want) << c.name;
    // A repaint answer uses up its ask even when nothing is erased. Only the live output row
    // leaves one due.
    EXPECT_EQ(s->repaint.asks.size(), c.left) << c.name;
  }
}

// The repaint asked of the current stream after the output queue dropped
// data, as the far end of the stream reads it.
TEST(RepaintAfterDroppedOutput, AsksAsTheDaemonAllows) {
  // An empty payload with asks set means a request for one screen, so v0.1.53 is asked but not for
  // five. A daemon without a known version is not asked.
  struct Case {
    const char* version;
    bool asks;
    std::string payload;
  } cases[] = {
      {"v0.1.52", false, ""},
      {"", false, ""},
      {"v0.1.53", true, ""},
      {"v0.3.36", true, "\x01"},
      {"dev", true, "\x01"},
  };
  for (const Case& c : cases) {
    auto pair = base::SocketPair();
    ASSERT_TRUE(pair.ok());
    auto s = RepaintSession(c.version);
    auto bound = std::make_shared<WriteBoundConn>(pair->first, kStreamWriteTimeout);
    {
      // The connection is published under connMu, the lock that guards it.
      std::lock_guard lk(s->stream.connMu);
      s->stream.pty_conn = bound;
      s->stream.connected = true;
    }
    // The owner is the address of the bound connection, the same one RequestRepaintFrom pushes
    // with. The address of the raw socket would have the ask refused.
    AttachRepaintAsks(*s, bound.get());
    RepaintAfterDroppedOutput(*s);
    // A marker frame shows whether anything went out before it.
    SendInput(*s, "marker");
    // Bounds the reads, so a frame that never comes fails the test instead of blocking it.
    pair->second->SetReadDeadline(std::chrono::steady_clock::now() + seconds(30));
    auto f = protocol::ReadPTYFrame(*pair->second);
    ASSERT_TRUE(f.ok());
    if (c.asks) {
      EXPECT_EQ(f->type, pty::kRepaintRequest) << c.version;
      EXPECT_EQ(f->payload, c.payload) << c.version;
      // The ask stays due because nothing in this test hands an answer to ErasesScrollbackFor.
      EXPECT_EQ(s->repaint.asks.size(), 1u) << c.version;
      f = protocol::ReadPTYFrame(*pair->second);
      ASSERT_TRUE(f.ok());
    }
    EXPECT_EQ(f->type, pty::kInput) << c.version;
    // Neither an ask that succeeded nor one that was skipped may close the stream.
    EXPECT_FALSE(pair->first->closed());
  }
}

TEST(RepaintAfterDroppedOutput, AFailedAskClosesTheStreamAndForgetsTheAsk) {
  auto pair = base::SocketPair();
  ASSERT_TRUE(pair.ok());
  auto s = RepaintSession("v0.3.36");
  auto bound = std::make_shared<WriteBoundConn>(pair->first, kStreamWriteTimeout);
  {
    std::lock_guard lk(s->stream.connMu);
    s->stream.pty_conn = bound;
    s->stream.connected = true;
  }
  AttachRepaintAsks(*s, bound.get());
  (void)pair->first->CloseWrite();  // every later write fails
  RepaintAfterDroppedOutput(*s);
  EXPECT_TRUE(pair->first->closed());
  // The ask was queued before the write, so an empty queue shows that the failure path removed it.
  EXPECT_EQ(s->repaint.asks.size(), 0u);
}

// An after-step whose timers the test fires by hand.
struct ManualSettleTimers {
  // Shared between the list and the stop function, so a later arming that makes the vector grow
  // leaves earlier stop functions valid.
  struct Armed {
    base::Duration d;
    std::function<void()> fn;
    bool stopped = false;
  };
  std::vector<std::shared_ptr<Armed>> armed;

  AfterStep Step() {
    // The step keeps a pointer to this object, so the timers must outlive every arming. The tests
    // declare them before the session for that reason.
    return [this](base::Duration d, std::function<void()> fn) -> std::function<bool()> {
      auto a = std::make_shared<Armed>(Armed{d, std::move(fn)});
      armed.push_back(a);
      // Returns true only on the first stop. It leaves fn callable, which lets a test play a
      // callback that had already started when the stop came.
      return [a] {
        const bool was = !a->stopped;
        a->stopped = true;
        return was;
      };
    };
  }
};

// Counting drains the channel, so each call sees only the pulses posted since the last one.
int SettlePulses(AttachSession& s) {
  int n = 0;
  while (s.run.refresh_pulse.TryRecv()) ++n;
  return n;
}

// Arming again replaces the wait instead of adding a second one: the first timer is stopped and
// its generation goes out of date.
TEST(SettleRepaint, ArmedTwicePostsOnceForTheSecondArming) {
  ManualSettleTimers timers;
  auto s = RepaintSession("v0.3.36");
  s->repaint.after = timers.Step();
  ArmSettleRepaint(s);
  ArmSettleRepaint(s);
  ASSERT_EQ(timers.armed.size(), 2u);
  EXPECT_EQ(timers.armed[0]->d, kSettleRepaintAfter);
  EXPECT_TRUE(timers.armed[0]->stopped);
  EXPECT_FALSE(timers.armed[1]->stopped);
  // The first timer's callback was already running when it was stopped.
  timers.armed[0]->fn();
  // The callback carries generation 1 while the session is at 2, so it posts nothing.
  EXPECT_EQ(SettlePulses(*s), 0);
  timers.armed[1]->fn();
  EXPECT_EQ(SettlePulses(*s), 1);
}

TEST(SettleRepaint, CancelledOrOutlivedPostsNothing) {
  ManualSettleTimers timers;
  auto s = RepaintSession("v0.3.36");
  s->repaint.after = timers.Step();
  ArmSettleRepaint(s);
  CancelPendingRefresh(*s);
  EXPECT_TRUE(timers.armed[0]->stopped);
  // Cancelling raises the generation as well, so a callback that runs despite the stop stays
  // silent.
  timers.armed[0]->fn();
  EXPECT_EQ(SettlePulses(*s), 0);

  // A timer that outlives its attach holds it only weakly.
  ArmSettleRepaint(s);
  auto fn = timers.armed[1]->fn;
  std::weak_ptr<AttachSession> weak = s;
  // This was the only owner. Had the armed callback held the session strongly, the weak pointer
  // would not expire.
  s.reset();
  EXPECT_TRUE(weak.expired());
  // The callback finds the session gone and returns before touching any of its fields.
  fn();
}

TEST(SettleRepaint, RealTimerOnAFakeClockPostsAfterThreeSeconds) {
  base::FakeClock clock;
  // Installed before arming, because the real step starts its timer on the default clock.
  base::ScopedDefaultClock use(clock);
  auto s = RepaintSession("v0.3.36");
  ArmSettleRepaint(s);
  clock.Advance(seconds(2));
  EXPECT_EQ(SettlePulses(*s), 0);
  // 2 s and 1 s add up to the full wait of 3 s, which is the moment the pulse is due.
  clock.Advance(seconds(1));
  EXPECT_EQ(SettlePulses(*s), 1);
  CancelPendingRefresh(*s);
}

TEST(RestartMarker, AbsorbsACloseWithinThirtySeconds) {
  // One case on each side of the 30 s window.
  for (auto [after, pending] : {std::pair{seconds(29), true}, std::pair{seconds(31), false}}) {
    base::FakeClock clock;
    AttachSession s;
    // The marker is stamped and compared on the session's own clock, so the default clock need not
    // be replaced.
    s.stream.clock = &clock;
    ArmRestart(s);
    clock.Advance(after);
    EXPECT_EQ(TakeRestartPending(s), pending) << after.count();
    // The first take clears the marker even when it was already too old.
    EXPECT_FALSE(TakeRestartPending(s)) << "taken once";
  }
  AttachSession none;
  // A session that was never armed holds 0, which means no restart whatever the clock says.
  EXPECT_FALSE(TakeRestartPending(none));
}

}  // namespace
}  // namespace attach_repaint_test
}  // namespace vantel::app::attach
