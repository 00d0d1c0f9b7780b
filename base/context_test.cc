/*
 * Builds small context trees from the background context, ends them by a cancel or a clock, and
 * checks what Done, Err, Cause and Deadline then report. Deadline tests mostly advance a FakeClock
 * by hand, so they hit exact instants without sleeping. The thread tests use real waits bounded by
 * kHang and join before they finish. The AfterFunc tests pair each registered function with its
 * stop, since the two must agree on whether the function ran.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/select.h"

namespace vantel::base {
namespace context_test {
namespace {

// Upper bound for waits that should end almost at once; it is reached only when a wake-up is lost,
// and turns a hang into a failure.
constexpr Duration kHang = std::chrono::seconds(30);

// Polls without blocking: a channel that is open and empty reports a status other than kClosed, so
// false means not done yet.
bool IsDone(const Context& ctx) {
  ChanStatus st;
  ctx.Done().TryRecv(&st);
  return st == ChanStatus::kClosed;
}

TEST(Context, SentinelTexts) {
  EXPECT_EQ(kCanceled.Text(), "context canceled");
  EXPECT_EQ(kDeadlineExceeded.Text(), "context deadline exceeded");
}

TEST(Context, BackgroundIsNeverDone) {
  Context bg = Background();
  EXPECT_TRUE(bg.Err().ok());
  EXPECT_TRUE(Cause(bg).ok());
  EXPECT_EQ(bg.Deadline(), std::nullopt);
  EXPECT_TRUE(bg.Done().IsNil());
  // A nil channel never becomes ready, so Wait falls through to the default. Cases are numbered
  // from 0 in the order they are added, which makes the default 1.
  Select sel;
  sel.OnRecv(bg.Done());
  sel.OnDefault();
  EXPECT_EQ(sel.Wait(), 1);
}

TEST(Context, CancelPropagatesDownOnly) {
  auto [parent, cancel_parent] = WithCancel(Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  auto [sibling, cancel_sibling] = WithCancel(parent);

  EXPECT_FALSE(IsDone(parent));
  EXPECT_TRUE(parent.Err().ok());
  EXPECT_TRUE(Cause(parent).ok());

  // Ends the middle of the tree first: the grandchild must follow, while the parent above and the
  // sibling beside stay open.
  cancel_child();
  EXPECT_TRUE(IsDone(child));
  EXPECT_TRUE(IsDone(grandchild));
  EXPECT_FALSE(IsDone(parent));
  EXPECT_FALSE(IsDone(sibling));
  EXPECT_TRUE(Is(grandchild.Err(), kCanceled));

  cancel_parent();
  cancel_parent();  // idempotent
  EXPECT_TRUE(IsDone(parent));
  EXPECT_TRUE(IsDone(sibling));
  EXPECT_TRUE(Is(sibling.Err(), kCanceled));

  // A child of a done context starts done.
  auto [late, cancel_late] = WithCancel(parent);
  EXPECT_TRUE(IsDone(late));
  // These three contexts are already done through the parent, so their own cancels must be
  // harmless.
  cancel_late();
  cancel_sibling();
  cancel_grandchild();
}

TEST(Context, CauseTravelsToChildren) {
  const Error why = Error::New("the peer went away");
  auto [ctx, cancel] = WithCancelCause(Background());
  auto [child, cancel_child] = WithCancel(ctx);
  cancel(why);
  cancel(Error::New("later causes are ignored"));
  // Err and Cause split here: Err keeps the general kCanceled, while Cause carries the specific
  // error, also in the child.
  EXPECT_TRUE(Is(ctx.Err(), kCanceled));
  EXPECT_TRUE(Is(Cause(ctx), why));
  EXPECT_TRUE(Is(child.Err(), kCanceled));
  EXPECT_TRUE(Is(Cause(child), why));
  // The child took its cause from the parent when that ended, so cancelling it now must not
  // replace the cause.
  cancel_child();
  EXPECT_TRUE(Is(Cause(child), why));

  auto [plain, cancel_plain] = WithCancelCause(Background());
  cancel_plain(Error());
  EXPECT_TRUE(Is(Cause(plain), kCanceled));
}

TEST(Context, DeadlineOnTheFakeClock) {
  FakeClock clock(Time::Date(2026, 1, 1));
  auto [ctx, cancel] = WithTimeout(Background(), 5 * kSecond, clock);
  ASSERT_TRUE(ctx.Deadline());
  EXPECT_EQ(ctx.Deadline()->FormatRFC3339(), "2026-01-01T00:00:05Z");
  auto [child, cancel_child] = WithCancel(ctx);
  EXPECT_EQ(child.Deadline()->FormatRFC3339(), "2026-01-01T00:00:05Z");
  // A later deadline under an earlier one keeps the earlier one.
  auto [later, cancel_later] = WithTimeout(ctx, kHour, clock);
  EXPECT_EQ(later.Deadline()->FormatRFC3339(), "2026-01-01T00:00:05Z");

  // Stops at 4.999999999 s, one nanosecond short. The next nanosecond lands exactly on the
  // deadline, which already counts as expired.
  clock.Advance(5 * kSecond - kNanosecond);
  EXPECT_FALSE(IsDone(ctx));
  clock.Advance(kNanosecond);
  EXPECT_TRUE(IsDone(ctx));
  EXPECT_TRUE(Is(ctx.Err(), kDeadlineExceeded));
  EXPECT_EQ(ctx.Err().Text(), "context deadline exceeded");
  EXPECT_TRUE(Is(Cause(ctx), kDeadlineExceeded));
  EXPECT_TRUE(Is(child.Err(), kDeadlineExceeded));
  // Its own timeout was an hour away; it ends now because its parent did, and with the parent's
  // reason.
  EXPECT_TRUE(Is(later.Err(), kDeadlineExceeded));
  cancel();
  EXPECT_TRUE(Is(ctx.Err(), kDeadlineExceeded));  // the first reason stays
  cancel_child();
  cancel_later();
}

TEST(Context, PassedDeadlineIsDoneAtOnceAndCancelReleasesTheTimer) {
  FakeClock clock(Time::Date(2026, 1, 1));
  // The deadline lies a year before the fake now, so the context is done on return, without any
  // Advance.
  auto [past, cancel_past] = WithDeadline(Background(), Time::Date(2025, 1, 1), clock);
  EXPECT_TRUE(Is(past.Err(), kDeadlineExceeded));
  cancel_past();

  auto [ctx, cancel] = WithTimeout(Background(), kHour, clock);
  // One timer waits for the new context, and the past deadline has left none behind. The cancel
  // must take it off the clock at once, not an hour later.
  EXPECT_EQ(clock.Pending(), 1u);
  cancel();
  EXPECT_EQ(clock.Pending(), 0u);
  EXPECT_TRUE(Is(ctx.Err(), kCanceled));
}

TEST(Context, DoneWakesASelectInAnotherThread) {
  auto [ctx, cancel] = WithCancel(Background());
  // The thread holds its own copy of the context. It may reach Wait before or after the cancel; a
  // closed channel stays ready, so case 0 wins either way.
  std::thread waiter([ctx = ctx] {
    Select sel;
    sel.OnRecv(ctx.Done());
    sel.OnTimeout(kHang, [] { ADD_FAILURE() << "hang"; });
    EXPECT_EQ(sel.Wait(), 0);
  });
  cancel();
  waiter.join();
}

TEST(Context, RealTimeout) {
  auto [ctx, cancel] = WithTimeout(Background(), kMillisecond);
  ChanStatus st;
  ctx.Done().RecvFor(kHang, &st);
  EXPECT_EQ(st, ChanStatus::kClosed);
  EXPECT_TRUE(Is(ctx.Err(), kDeadlineExceeded));
  cancel();
}

TEST(Context, AfterFuncRunsOnceTheContextEndsAndStopTellsIfItDid) {
  struct Case {
    std::string name;
    bool stop_first;       // stop before the cancel
    bool done_before;      // the context already done when registering
    bool want_ran;
    bool want_stop_result;
  };
  const Case cases[] = {
      {"cancel, then stop", false, false, true, false},
      {"stop, then cancel", true, false, false, true},
      {"already done", false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [parent, cancel_parent] = WithCancelCause(Background());
    auto [ctx, cancel] = WithCancel(parent);  // the parent's end reaches it too
    if (c.done_before) cancel_parent(Error::New("gone"));
    int runs = 0;
    bool saw_done = false;
    // The function runs inside cancel_parent, or inside AfterFunc when the context is already
    // done, so on this thread; plain locals are enough. Reading IsDone in it checks that Done is
    // closed before it runs.
    StopFunc stop = AfterFunc(ctx, [&] {
      ++runs;
      saw_done = IsDone(ctx);
    });
    bool stopped = false;
    if (c.stop_first) stopped = stop();
    // For the "already done" case this is a repeated cancel, and runs must stay at 1.
    cancel_parent(Error::New("gone"));
    if (!c.stop_first) stopped = stop();
    EXPECT_EQ(runs, c.want_ran ? 1 : 0);
    EXPECT_EQ(saw_done, c.want_ran);
    EXPECT_EQ(stopped, c.want_stop_result);
    EXPECT_FALSE(stop());  // a second stop never claims it again
    cancel();
  }
  // The background context never ends: its function never runs.
  bool ran = false;
  StopFunc stop = AfterFunc(Background(), [&] { ran = true; });
  EXPECT_TRUE(stop());
  EXPECT_FALSE(ran);
}

TEST(Context, AfterFuncAndStopRaceToOneOutcome) {
  // Whichever of the cancel and the stop comes first, the function ran
  // exactly when the stop says it could not keep it from running.
  for (int i = 0; i < 200; ++i) {
    auto [ctx, cancel] = WithCancel(Background());
    std::atomic<int> runs{0};
    StopFunc stop = AfterFunc(ctx, [&] { runs.fetch_add(1); });
    std::thread canceller([cancel = cancel] { cancel(); });
    const bool stopped = stop();
    // A false stop only says the function has started. Joining first makes sure it has finished
    // before runs is read.
    canceller.join();
    EXPECT_EQ(runs.load(), stopped ? 0 : 1);
  }
}

}  // namespace
}  // namespace context_test
}  // namespace vantel::base
