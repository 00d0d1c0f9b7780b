// The reconnect loop on an injected clock: the attempts and their waits, a
// carrier wait's time taken off the next wait, pairing refusals that give up
// before anything attached, a forced redial, the test divisor of the waits,
// a verdict during the wait; and the drop's own bookkeeping (idle time,
// cause, the double Ctrl+C).
#include "cli/app/attach/attach_drop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "base/wait_testutil.h"
#include "cli/internal/routes/client_auth/login.h"
#include "cli/app/attach/attach_keys.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/testutil/attach_testutil.h"
#include "cli/app/composer/upload_ctl.h"
#include "cli/internal/sessions/flow_errors/flow_errors.h"

namespace vantel::app::attach {
namespace attach_drop_test {
namespace {

using std::chrono::seconds;

const std::string& kDropStateDir = testutil::PrivateStateDir();

constexpr auto kLong = std::chrono::seconds(60);

// One reconnect loop on a fake clock, with a dial step of the test's and the
// connection log in a folder of its own.
struct Loop {
  vantel::testing::TempDir tmp;
  base::FakeClock clock;
  std::string log_dir = tmp.Join("logs");
  std::shared_ptr<AttachSession> s;

  std::mutex mu;
  std::vector<DialOutcome> script;  // what each attempt returns, in order
  std::vector<std::int64_t> dialled_at_ms;  // fake time of each attempt, from the start
  std::vector<std::int64_t> waited_ms;      // the wait each attempt reports
  std::atomic<int> dials{0};
  int dials_before_loop = 0;  // dials counted before the loop's first attempt
  base::SteadyTime start = clock.Steady();

  std::thread runner;
  base::Chan<base::Result<std::shared_ptr<base::Conn>>> result{1};

  Loop() {
    ScopedAttachSteps steps({.term_size = [] { return std::pair{80, 24}; }});
    s = NewAttachSession(AttachArgs{.sid = "0123456789ab"}, client_config::Config{});
    AdoptAttachIdentity(*s);
    s->conn_ev = conn_events::ConnEvents(conn_events::OpenConnLog(log_dir, clock), "0123456789ab");
    s->drop.clock = &clock;
    s->drop.hooks.attempt_dial = [this](int attempt, base::Duration waited) {
      std::lock_guard lk(mu);
      dialled_at_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock.Steady() - start).count());
      waited_ms.push_back(waited.count() / 1'000'000);
      DialOutcome out;
      const std::size_t i = static_cast<std::size_t>(attempt - 1);
      if (i < script.size()) out = script[i];
      else out.err = base::MakeError("dial: no route");
      dials.fetch_add(1);
      return out;
    };
  }
  ~Loop() {
    if (runner.joinable()) {
      (void)s->run.verdict.TrySend(picker_cause::kVerdictQuit);
      runner.join();
    }
  }

  void Start() {
    runner = std::thread([this] { (void)result.TrySend(Reconnect(s)); });
  }

  // Waits until the loop armed its wait, checks the wait, then lets it pass.
  void PassWait(base::Duration want) {
    const int before = dials.load();
    ASSERT_TRUE(clock.WaitForTimers(1)) << "attempt " << before + 1 << " never waited";
    EXPECT_EQ(base::Duration(s->drop.reconnect_delay_ns.load()), want) << "attempt " << before + 1;
    EXPECT_EQ(s->drop.reconnect_attempt.load(), before + 1 - dials_before_loop);
    clock.Advance(want - std::chrono::milliseconds(1));
    EXPECT_EQ(dials.load(), before) << "attempt " << before + 1 << " dialled early";
    clock.Advance(std::chrono::milliseconds(1));
    WaitDials(before + 1);
  }

  void WaitDials(int n) {
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    while (dials.load() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(dials.load(), n);
  }

  base::Result<std::shared_ptr<base::Conn>> Result() {
    std::optional<base::Result<std::shared_ptr<base::Conn>>> got = result.RecvFor(base::Duration(kLong));
    runner.join();
    if (!got) return base::MakeError("test: the loop did not end");
    return std::move(*got);
  }

  std::vector<conn_log::Entry> Log() {
    std::vector<conn_log::Entry> out;
    const std::string text = vantel::testing::ReadFileOrEmpty(log_dir + "/conn-2026-01-01.log");
    for (const std::string& l : base::strings::Split(text, "\n")) {
      if (l.empty()) continue;
      conn_log::Entry e;
      EXPECT_TRUE(base::json::Unmarshal(l, e).ok()) << l;
      out.push_back(e);
    }
    return out;
  }
};

DialOutcome Fails(base::Error err, base::Duration spent = {}) { return DialOutcome{.err = std::move(err), .spent = spent}; }

DialOutcome Connects() {
  auto pair = base::SocketPair();
  EXPECT_TRUE(pair.ok());
  return DialOutcome{.conn = pair.ok() ? pair->first : nullptr};
}

TEST(Reconnect, WaitsOneTwoThreeFiveTenSecondsThenConnects) {
  Loop l;
  l.s->stream.stream_attached_at.store(1);  // a stream had attached: no giving up
  l.script = {Fails(base::MakeError("dial: no route")), Fails(base::MakeError("dial: no route")),
              Fails(base::MakeError("dial: no route")), Fails(base::MakeError("dial: no route")),
              Fails(base::MakeError("dial: no route")), Connects()};
  l.Start();
  for (int s : {1, 2, 3, 5, 10, 10}) l.PassWait(seconds(s));
  base::Result<std::shared_ptr<base::Conn>> conn = l.Result();
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  EXPECT_NE(*conn, nullptr);
  EXPECT_EQ(l.dialled_at_ms, (std::vector<std::int64_t>{1000, 3000, 6000, 11000, 21000, 31000}));
  EXPECT_EQ(l.waited_ms, (std::vector<std::int64_t>{1000, 2000, 3000, 5000, 10000, 10000}));
  EXPECT_EQ(l.s->drop.reconnect_attempt.load(), 0);  // only while the loop runs
}

TEST(Reconnect, TimeSpentWaitingForACarrierComesOffTheNextWait) {
  Loop l;
  l.s->stream.stream_attached_at.store(1);
  const base::Error lost = base::MakeError("dial: no route");
  // Attempt 2 spent 4 s of attempt 3's 3 s (nothing left to wait); attempt
  // 3 spent 4 s of attempt 4's 5 s.
  l.script = {Fails(lost), Fails(lost, seconds(4)), Fails(lost, seconds(4)), Connects()};
  l.Start();
  l.PassWait(seconds(1));
  l.PassWait(seconds(2));
  l.WaitDials(3);  // no wait at all
  EXPECT_EQ(l.dialled_at_ms.back(), 3000);
  l.PassWait(seconds(1));
  ASSERT_TRUE(l.Result().ok());
}

TEST(Reconnect, ThreePairingRefusalsInARowBeforeAnyAttachGiveUp) {
  struct Case {
    std::string name;
    std::vector<base::Error> errs;
    bool attached_before;
    bool gives_up;
  };
  const base::Error pending = client_auth::PendingApprovalError();
  const base::Error tenant = client_auth::TenantRefusedError();
  const base::Error net = base::MakeError("dial: connection refused");
  const Case cases[] = {
      {"three pending", {pending, pending, pending}, false, true},
      {"mixed refusals", {pending, tenant, client_auth::ErrServerRefused}, false, true},
      {"a network error between", {pending, net, pending, pending}, false, false},
      {"once attached", {pending, pending, pending}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loop l;
    if (c.attached_before) l.s->stream.stream_attached_at.store(1);
    l.s->drop.drop_at.store(l.clock.Now().UnixNano());
    for (const base::Error& e : c.errs) l.script.push_back(Fails(e));
    l.script.push_back(Connects());
    l.Start();
    int waited = 0;
    for (std::size_t i = 0; i < c.errs.size(); ++i) {
      // Refused logins on an attach that had a stream wait at least 10 s.
      const base::Duration d = c.attached_before && i > 0 ? seconds(10) : attach_auth::nextRetryDelay(int(i) + 1, false, false);
      l.PassWait(d);
      waited += 1;
    }
    if (!c.gives_up) l.PassWait(c.attached_before ? seconds(10) : attach_auth::nextRetryDelay(int(c.errs.size()) + 1, false, false));
    base::Result<std::shared_ptr<base::Conn>> got = l.Result();
    if (c.gives_up) {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(got.error().SameAs(c.errs.back())) << got.error().Text();
      EXPECT_EQ(l.dials.load(), 3);
      EXPECT_EQ(l.s->drop.drop_at.load(), 0);
      std::vector<conn_log::Entry> log = l.Log();
      ASSERT_FALSE(log.empty());
      const conn_log::Entry& last = log.back();
      EXPECT_EQ(last.event, "attach");
      EXPECT_FALSE(last.ok);
      EXPECT_EQ(last.cause, "abandoned");
      EXPECT_EQ(last.total_ms, 6000);  // 1 + 2 + 3 s of waits since the drop
    } else {
      EXPECT_TRUE(got.ok()) << got.error().Text();
    }
    (void)waited;
  }
}

TEST(Reconnect, AForcedRedialCutsTheWaitShort) {
  Loop l;
  l.s->stream.stream_attached_at.store(1);
  l.script = {Fails(base::MakeError("dial: no route")), Connects()};
  l.Start();
  l.PassWait(seconds(1));
  ASSERT_TRUE(l.clock.WaitForTimers(1));
  ASSERT_TRUE(l.s->run.force_redial.TrySend(session::Pulse{}));
  l.WaitDials(2);
  ASSERT_TRUE(l.Result().ok());
  EXPECT_EQ(l.dialled_at_ms, (std::vector<std::int64_t>{1000, 1000}));
}

// Each attempt's log line carries the wait the loop planned for it beside
// the one it took; a divisor shortens only the latter.
TEST(Reconnect, ADivisorShortensTheWaitsButNotThePlannedDelays) {
  for (const std::int64_t divisor : {1, 10}) {
    SCOPED_TRACE(divisor);
    Loop l;
    l.s->stream.stream_attached_at.store(1);
    l.s->drop.wait_divisor = divisor;
    l.s->drop.hooks.attempt_dial = nullptr;  // the real attempt, over the dial step below
    l.s->drop.hooks.dial_pty = [&](const OpenOptions&) -> base::Result<std::shared_ptr<base::Conn>> {
      std::lock_guard lk(l.mu);
      l.dialled_at_ms.push_back(
          std::chrono::duration_cast<std::chrono::milliseconds>(l.clock.Steady() - l.start).count());
      if (l.dials.fetch_add(1) < 2) return base::MakeError("dial: no route");
      auto pair = base::SocketPair();
      if (!pair.ok()) return pair.error();
      return pair->first;
    };
    l.Start();
    for (int planned : {1, 2, 3}) {
      const int before = l.dials.load();
      ASSERT_TRUE(l.clock.WaitForTimers(1)) << "attempt " << before + 1 << " never waited";
      // The box's delay is the planned one.
      EXPECT_EQ(base::Duration(l.s->drop.reconnect_delay_ns.load()), seconds(planned));
      const base::Duration wait = base::Duration(seconds(planned)) / divisor;
      l.clock.Advance(wait - std::chrono::milliseconds(1));
      EXPECT_EQ(l.dials.load(), before) << "attempt " << before + 1 << " dialled early";
      l.clock.Advance(std::chrono::milliseconds(1));
      l.WaitDials(before + 1);
    }
    ASSERT_TRUE(l.Result().ok());
    EXPECT_EQ(l.dialled_at_ms, (std::vector<std::int64_t>{1000 / divisor, 3000 / divisor, 6000 / divisor}));
    std::vector<std::string> attempts;
    for (const conn_log::Entry& e : l.Log()) {
      if (e.event == "attempt") {
        attempts.push_back(std::to_string(e.n) + "/" + std::to_string(e.planned_ms) + "/" +
                           std::to_string(e.waited_ms));
      }
    }
    const auto line = [&](int n) {
      return std::to_string(n) + "/" + std::to_string(n * 1000) + "/" + std::to_string(n * 1000 / divisor);
    };
    EXPECT_EQ(attempts, (std::vector<std::string>{line(1), line(2), line(3)}));
  }
}

// The divisor comes from the environment once, when the attach is wired; no
// setting, or one that is not a positive whole number, leaves the waits whole.
TEST(Reconnect, TheWaitDivisorIsReadFromTheEnvironment) {
  struct Case {
    std::optional<std::string> env;
    std::int64_t want;
  };
  for (const Case& c :
       {Case{std::nullopt, 1}, Case{"20", 20}, Case{"0", 1}, Case{"-3", 1}, Case{"2x", 1}, Case{"", 1}}) {
    SCOPED_TRACE(c.env.value_or("(unset)"));
    vantel::testing::ScopedEnv env(kRetryDivisorEnv, c.env);
    std::shared_ptr<AttachSession> s = NewAttachSession(AttachArgs{.sid = "s1"}, client_config::Config{});
    WireDrop(s);
    EXPECT_EQ(s->drop.wait_divisor, c.want);
  }
}

TEST(Reconnect, AVerdictDuringTheWaitEndsTheAttach) {
  struct Case {
    int action;
    std::string picker;  // the picker event logged; "" for none
  };
  for (const Case& c : {Case{picker_cause::kVerdictQuit, ""}, Case{picker_cause::kVerdictDetach, "verdict_detach_reconnecting"}}) {
    SCOPED_TRACE(c.action);
    Loop l;
    l.s->drop.drop_at.store(l.clock.Now().UnixNano());
    l.Start();
    ASSERT_TRUE(l.clock.WaitForTimers(1));
    ASSERT_TRUE(l.s->run.verdict.TrySend(c.action));
    base::Result<std::shared_ptr<base::Conn>> got = l.Result();
    ASSERT_FALSE(got.ok());
    if (c.action == picker_cause::kVerdictQuit) {
      EXPECT_TRUE(got.error().SameAs(flow_errors::Quit())) << got.error().Text();
    } else {
      EXPECT_TRUE(got.error().SameAs(flow_errors::ReturnToPicker())) << got.error().Text();
    }
    EXPECT_EQ(l.dials.load(), 0);
    std::vector<std::string> events;
    for (const conn_log::Entry& e : l.Log()) events.push_back(e.event + ":" + e.cause);
    std::vector<std::string> want = {"attach:abandoned"};
    if (!c.picker.empty()) want.push_back("picker:" + c.picker);
    EXPECT_EQ(events, want);
  }
}

// The first open goes through the same loop: a key still waiting for
// approval ends the attach at the loop's third refusal.
TEST(DropInTheRun, AFirstAttachRefusedForPairingEndsAtTheThirdRefusal) {
  Loop l;
  l.s->drop.hooks.attempt_dial = nullptr;  // the real attempt, over the dial step below
  std::atomic<int> dials{0};
  std::string shown;
  l.s->drop.hooks.show_reconnect_box_with = [&](std::string status) { shown = std::move(status); };
  l.s->drop.hooks.dial_pty = [&](const OpenOptions&) -> base::Result<std::shared_ptr<base::Conn>> {
    dials.fetch_add(1);
    l.dials.fetch_add(1);
    return client_auth::PendingApprovalError();
  };
  base::Chan<base::Error> ended(1);
  std::thread first([&] { (void)ended.TrySend(FirstAttach(l.s)); });
  l.WaitDials(1);
  l.dials_before_loop = 1;
  for (int s : {1, 2, 3}) l.PassWait(seconds(s));
  std::optional<base::Error> err = ended.RecvFor(base::Duration(kLong));
  first.join();
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(base::Is(*err, client_auth::PendingApprovalError())) << err->Text();
  EXPECT_EQ(dials.load(), 4);  // the first open, then three attempts
  EXPECT_EQ(shown, "connecting…");
  EXPECT_EQ(l.s->auth.authRefusal(), 2);  // waiting for approval
  std::vector<std::string> attempts;
  for (const conn_log::Entry& e : l.Log()) {
    if (e.event == "attempt") attempts.push_back(std::to_string(e.n) + "/" + std::to_string(e.waited_ms));
  }
  EXPECT_EQ(attempts, (std::vector<std::string>{"1/1000", "2/2000", "3/3000"}));
}

// A drop without a close no longer ends the attach: the run logs it, shows
// the box and redials until a verdict ends the wait.
TEST(DropInTheRun, APlainDropReconnectsUntilAVerdict) {
  struct Case {
    std::string name;
    DropEvent ev;
    std::string cause;
  };
  const Case cases[] = {
      {"read error", DropEvent{.err = base::MakeError("read: connection reset")}, "tcp_error"},
      {"end of stream", DropEvent{}, "peer_eof"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loop l;
    std::atomic<int> shown{0};
    l.s->drop.hooks.show_reconnect_box = [&] { shown.fetch_add(1); };
    ScopedRunSteps steps({.key_loop = [](const std::shared_ptr<AttachSession>& s) { (void)s->run.done.Recv(); },
                          .first_attach = [](const std::shared_ptr<AttachSession>&) { return base::Error{}; }});
    ASSERT_TRUE(l.s->run.drop.TrySend(c.ev));
    std::thread quit([&] {
      l.PassWait(seconds(1));  // one attempt, then the user quits during the next wait
      ASSERT_TRUE(l.clock.WaitForTimers(1));
      ASSERT_TRUE(l.s->run.verdict.TrySend(picker_cause::kVerdictQuit));
    });
    base::Error err = attach::Run(l.s);
    quit.join();
    EXPECT_TRUE(err.SameAs(flow_errors::Quit())) << err.Text();
    EXPECT_EQ(shown.load(), 1);
    std::vector<std::string> events;
    for (const conn_log::Entry& e : l.Log()) events.push_back(e.event + ":" + e.cause);
    EXPECT_EQ(events, (std::vector<std::string>{"drop:" + c.cause, "attach:abandoned"}));
  }
}

// A transfer that runs across a carrier swap keeps its spinner: the
// reconnect's spinner gives way to the transfer's once the new stream is in,
// not to none.
TEST(DropInTheRun, ATransferKeepsItsSpinnerAcrossTheSwap) {
  Loop l;
  l.script = {Connects()};
  std::atomic<std::int32_t> painted{-1};  // the spinner when the swap first painted
  l.s->drop.hooks.show_reconnect_box = [&] { l.s->spin_state.store(kSpinReconnect); };
  l.s->drop.hooks.paint_local_ui = [&] {
    std::int32_t unset = -1;
    (void)painted.compare_exchange_strong(unset, l.s->spin_state.load());
  };
  composer::startTransferSpin(*l.s, session::kTransferUpload, 1);
  // The new stream's replay is drawn at once: the swap's tail is painted then.
  l.s->stream.hooks.reader = [](const std::shared_ptr<AttachSession>& s, const std::shared_ptr<MutableStream>&,
                                base::Reader&) { NoteReplayDrawn(*s); };
  ScopedRunSteps steps({.key_loop = [](const std::shared_ptr<AttachSession>& s) { (void)s->run.done.Recv(); },
                        .first_attach = [](const std::shared_ptr<AttachSession>&) { return base::Error{}; }});
  ASSERT_TRUE(l.s->run.drop.TrySend(DropEvent{}));
  std::thread quit([&] {
    l.PassWait(seconds(1));  // the first attempt connects
    EXPECT_TRUE(vantel::testing::Eventually([&] { return painted.load() != -1; }));
    ASSERT_TRUE(l.s->run.verdict.TrySend(picker_cause::kVerdictQuit));
  });
  base::Error err = attach::Run(l.s);
  quit.join();
  EXPECT_EQ(painted.load(), kSpinUpload);
  composer::stopTransferSpin(*l.s);
}

// A session whose drop hooks note each call, in order.
struct Painted {
  std::shared_ptr<AttachSession> s;
  std::vector<std::string> calls;
  bool box_up = false;

  Painted() {
    ScopedAttachSteps steps({.term_size = [] { return std::pair{80, 24}; }});
    s = NewAttachSession(AttachArgs{.sid = "s1"}, client_config::Config{});
    s->title_closed = true;  // no title written to this test's output
    DropHooks& h = s->drop.hooks;
    h.hide_reconnect_box = [this](bool discard) { calls.push_back(discard ? "hide discard" : "hide"); };
    h.end_reconnect_keys = [this] { calls.push_back("end keys"); };
    h.close_connecting_box = [this] { calls.push_back("close connecting"); };
    h.close_composer_box_discard = [this](bool discard) {
      calls.push_back(discard ? "close composer discard" : "close composer");
    };
    h.rerender = [this](bool five) { calls.push_back(five ? "rerender five" : "rerender"); };
    h.paint_local_ui = [this] { calls.push_back("paint ui"); };
    h.arm_settle_repaint = [this] { calls.push_back("settle"); };
    h.route_status = [this](std::string status) -> std::optional<std::string> {
      if (box_up) return std::nullopt;
      return status;
    };
    h.paint_reconnect_strip = [this] { calls.push_back("strip"); };
    h.paint_shown_box = [this](std::string_view text) { calls.push_back("box " + std::string(text)); };
    h.paint_open_composer = [this](std::string_view text) { calls.push_back("composer " + std::string(text)); };
  }
};

TEST(SwapTail, WhatIsPaintedAfterASwap) {
  struct Case {
    std::string name;
    SwapPlan plan;
    bool discard, blank, alt, nested;
    std::vector<std::string> want;
    bool continues = false;  // the replay went on from the offset asked
  };
  const SwapPlan drop_plan{.close_pre_drop = true};
  const SwapPlan composer_was_open{};
  const SwapPlan connecting{.close_connecting = true, .close_pre_drop = true};
  const Case cases[] = {
      {"replay drew", drop_plan, false, false, false, false, {"hide", "end keys", "close composer", "paint ui", "settle"}},
      {"blank replay", drop_plan, false, true, false, false, {"hide", "end keys", "close composer", "rerender", "paint ui"}},
      {"alternate screen", drop_plan, false, false, true, false,
       {"hide", "end keys", "close composer", "rerender", "paint ui"}},
      {"nested client", drop_plan, false, true, true, true, {"hide", "end keys", "close composer", "paint ui", "settle"}},
      {"replay discarded", drop_plan, true, true, true, false,
       {"hide discard", "end keys", "close composer discard", "paint ui"}},
      {"connecting box", connecting, false, false, false, false,
       {"hide", "end keys", "close connecting", "paint ui", "settle"}},
      {"composer was open", composer_was_open, false, false, false, false, {"hide", "end keys", "paint ui", "settle"}},
      // Nothing to mend: a repaint would only cost the terminal's history.
      {"replay went on", drop_plan, false, false, false, false, {"hide", "end keys", "close composer", "paint ui"},
       true},
      {"replay went on, blank", drop_plan, false, true, false, false, {"hide", "end keys", "close composer", "paint ui"},
       true},
      // The alternate screen keeps no history: it is drawn again.
      {"replay went on, alternate screen", drop_plan, false, false, true, false,
       {"hide", "end keys", "close composer", "rerender", "paint ui"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Painted p;
    p.s->stream.wire.remote_alt.store(c.alt);
    p.s->nested_active.store(c.nested);
    p.s->drop.replay_continues.store(c.continues);
    RestoreAfterSwap(*p.s, c.plan, c.discard, c.blank);
    EXPECT_EQ(p.calls, c.want);
  }
}

TEST(SwapTail, UnderAFullScreenViewTheTailIsOwedAndPaidOnce) {
  Painted p;
  p.s->pager_open.store(true);
  RestoreAfterSwap(*p.s, SwapPlan{.close_pre_drop = true}, false, false);
  EXPECT_TRUE(p.calls.empty());
  p.s->pager_open.store(false);
  PayOwedSwapTail(*p.s);
  EXPECT_EQ(p.calls, (std::vector<std::string>{"hide", "end keys", "close composer", "paint ui", "settle"}));
  p.calls.clear();
  PayOwedSwapTail(*p.s);
  EXPECT_TRUE(p.calls.empty());

  // Closing the stream forgets a swap tail, never the reconnect box's own.
  p.s->pager_open.store(true);
  RestoreAfterSwap(*p.s, SwapPlan{}, false, false);
  (void)CloseLiveConn(*p.s);
  {
    std::lock_guard lk(p.s->drop.mu);
    EXPECT_EQ(p.s->drop.owed_tail, nullptr);
    p.s->drop.owed_tail = std::make_shared<const SwapTail>(SwapTail{.reconnect_box = true});
  }
  (void)CloseLiveConn(*p.s);
  PayOwedSwapTail(*p.s);
  EXPECT_TRUE(p.calls.empty());
  std::lock_guard lk(p.s->drop.mu);
  EXPECT_NE(p.s->drop.owed_tail, nullptr);
}

TEST(Spinner, EachStateDrawsItsText) {
  struct Case {
    std::int32_t state;
    bool box_up;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {kSpinConnect, false, {"box connecting…"}},
      {kSpinReconnect, false, {"box switching carrier… (2 · retry 2s)"}},
      {kSpinReconnect, true, {"strip"}},  // the box took the status as its title
      {kSpinQuit, false, {"box quitting…"}},
      {kSpinDetach, true, {"strip"}},
      {kSpinSwitch, false, {"box switching session…"}},
      {kSpinUpload, false, {}},
      {kSpinNone, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    Painted p;
    p.box_up = c.box_up;
    p.s->drop.reconnect_attempt.store(2);
    p.s->drop.reconnect_delay_ns.store(std::chrono::nanoseconds(seconds(2)).count());
    p.s->spin_state.store(c.state);
    RedrawSpinner(*p.s);
    EXPECT_EQ(p.calls, c.want);
    // Nothing at all under a full-screen view.
    p.calls.clear();
    p.s->pager_open.store(true);
    RedrawSpinner(*p.s);
    EXPECT_TRUE(p.calls.empty());
  }
}

TEST(Spinner, TheCaptiveStatusGoesToTheBoxElseTheComposersFeedback) {
  Painted p;
  p.s->drop.reconnect_attempt.store(1);
  p.s->drop.reconnect_delay_ns.store(std::chrono::nanoseconds(seconds(1)).count());
  RedrawCaptiveStatus(*p.s);
  p.box_up = true;
  RedrawCaptiveStatus(*p.s);
  EXPECT_EQ(p.calls, (std::vector<std::string>{"composer reconnecting… (1 · retry 1s)", "strip"}));
}

// A Ctrl+C while the stream is down repaints what holds the keys: the box
// when it is up, else the composer's line with the connecting status.
TEST(Spinner, ACtrlCThatDoesNotQuitRepaintsTheCaptiveFeedback) {
  for (bool box_up : {true, false}) {
    SCOPED_TRACE(box_up);
    Painted p;
    base::FakeClock clock;
    p.s->keys.clock = &clock;
    int interrupts = 0;
    p.s->keys.wire.interrupt = [&] { ++interrupts; };
    p.s->drop.hooks.reconnect_box_up = [&] { return box_up; };
    p.s->drop.hooks.draw_box_feedback = [&](std::string_view text) { p.calls.push_back("feedback " + std::string(text)); };
    p.s->spin_state.store(kSpinConnect);
    {
      std::lock_guard lk(p.s->keys.filterMu);
      p.s->keys.filter.SetCaptive(true);
    }
    EXPECT_FALSE(processChunk(*p.s, "\x03"));
    EXPECT_EQ(p.calls, (std::vector<std::string>{box_up ? "strip" : "feedback connecting…"}));
    EXPECT_EQ(interrupts, 0);
    clock.Advance(std::chrono::milliseconds(800));
    (void)processChunk(*p.s, "\x03");
    EXPECT_EQ(interrupts, 1);
  }
}

TEST(DropBookkeeping, TheLoggedCauseAndIdleTime) {
  struct Case {
    std::string name;
    DropEvent ev;
    std::string recorded;  // what broke the stream, if anyone said
    std::string cause;
  };
  const Case cases[] = {
      {"clean end", DropEvent{}, "", "peer_eof"},
      {"clean end, recorded", DropEvent{}, "liveness_probe", "peer_eof"},
      {"read error", DropEvent{.err = base::MakeError("read: reset")}, "", "tcp_error"},
      {"read error, recorded", DropEvent{.err = base::MakeError("read: reset")}, "liveness_probe", "liveness_probe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loop l;
    const std::int64_t now = l.clock.Now().UnixNano();
    l.s->stream.stream_attached_at.store(now - 9'000'000'000);
    l.s->stream.last_inbound_at.store(now - 1'500'000'000);
    if (!c.recorded.empty()) l.s->stream.drop_cause.store(std::make_shared<const std::string>(c.recorded));
    EmitDropEvent(*l.s, c.ev);
    EXPECT_EQ(l.s->stream.drop_cause.load(), nullptr);  // taken once
    EXPECT_EQ(l.s->drop.drop_at.load(), now);
    std::vector<conn_log::Entry> log = l.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].event, "drop");
    EXPECT_EQ(log[0].cause, c.cause);
    EXPECT_EQ(log[0].idle_ms, 1500);
    std::lock_guard lk(l.s->drop.mu);
    EXPECT_EQ(l.s->drop.last_drop_cause, c.cause);
  }
}

TEST(DropBookkeeping, IdleTimeCountsFromTheLastFrameElseTheAttach) {
  EXPECT_EQ(DropIdle(700, 100, 1000), base::Duration(300));
  EXPECT_EQ(DropIdle(0, 100, 1000), base::Duration(900));
  EXPECT_EQ(DropIdle(0, 0, 1000), base::Duration(0));
}

TEST(DropBookkeeping, SecondCtrlCWithinASecondQuits) {
  ScopedAttachSteps steps({.term_size = [] { return std::pair{80, 24}; }});
  auto s = NewAttachSession(AttachArgs{.sid = "s1"}, client_config::Config{});
  const base::Time t0 = base::Time::Date(2026, 1, 1, 0, 0, 0);
  auto at = [&](int ms) { return t0.Add(std::chrono::milliseconds(ms)); };
  EXPECT_FALSE(ConnectCtrlC(*s, at(0)));
  EXPECT_EQ(ForceQuitHintAt(*s, at(500)), "ctrl+c again to quit");
  EXPECT_EQ(ForceQuitHintAt(*s, at(1200)), "");
  EXPECT_FALSE(ConnectCtrlC(*s, at(1200)));  // only re-arms the window
  EXPECT_TRUE(ConnectCtrlC(*s, at(2000)));   // 0.8 s later
  EXPECT_EQ(ForceQuitHintAt(*s, at(2100)), "");  // the window was used up
  EXPECT_FALSE(ConnectCtrlC(*s, at(2500)));
}

}  // namespace
}  // namespace attach_drop_test
}  // namespace vantel::app::attach
