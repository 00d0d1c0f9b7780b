#include "cli/app/attach/attach_run.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include "base/select.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/terminal/term_out/term_out.h"
#include "cli/internal/terminal/term_title/term_title.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"
#include "cli/internal/config/update_check/update_check.h"

namespace vantel::app::attach {

using session::Pulse;

namespace {

constexpr base::Duration kJoinLimit = 250 * base::kMillisecond;
constexpr base::Duration kSpinnerPeriod = 120 * base::kMillisecond;
constexpr base::Duration kNetworkCheckPeriod = 5 * base::kSecond;
constexpr std::int32_t kSpinConnecting = 1;

void DefaultFatalExit(int code) { ::_exit(code); }
std::atomic<FatalExit> g_fatal_exit{DefaultFatalExit};

std::chrono::nanoseconds Nanos(base::Duration d) { return std::chrono::nanoseconds(d.count()); }

// What a thread top does with a failure that escaped it: the terminal goes
// back first, so the message lands on a sane screen, then the process ends.
void ThreadFailed(AttachSession& s, const std::string& name, const char* what) {
  if (s.args.restore) s.args.restore();
  std::string line = std::string(build_channel::Names().Client) + ": " + name + " failed: " + what + "\r\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  g_fatal_exit.load()(1);
}

void TickUntilDone(AttachSession& s, base::Duration period, const std::function<void()>& step) {
  base::Ticker ticker(period, *s.run.clock);
  for (;;) {
    bool stop = false;
    base::Select sel;
    sel.OnRecv(s.run.done, [&](std::optional<Pulse>) { stop = true; });
    sel.OnRecv(ticker.C(), [](std::optional<base::Time>) {});
    sel.Wait();
    if (stop) break;
    step();
  }
  ticker.Stop();
}


}  // namespace

bool ThreadGroup::Add(int n) {
  std::lock_guard lk(mu_);
  if (joined_) return false;
  count_ += n;
  return true;
}

void ThreadGroup::Done() {
  std::lock_guard lk(mu_);
  if (--count_ <= 0) cv_.notify_all();
}

bool ThreadGroup::Join(base::Duration limit) {
  {
    std::lock_guard lk(mu_);
    joined_ = true;
  }
  return Wait(limit);
}

bool ThreadGroup::Wait(base::Duration limit) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, Nanos(limit), [&] { return count_ <= 0; });
}

int ThreadGroup::Running() const {
  std::lock_guard lk(mu_);
  return count_;
}

bool ThreadGroup::Joined() const {
  std::lock_guard lk(mu_);
  return joined_;
}

void SetFatalExit(FatalExit fn) { g_fatal_exit.store(fn != nullptr ? fn : DefaultFatalExit); }

void GoThread(const std::shared_ptr<AttachSession>& s, std::string name, std::function<void()> fn) {
  std::thread([s, name = std::move(name), fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      ThreadFailed(*s, name, e.what());
    } catch (...) {
      ThreadFailed(*s, name, "unknown failure");
    }
  }).detach();
}

void GoTick(const std::shared_ptr<AttachSession>& s, base::Duration period, std::function<void()> step) {
  s->run.tickers.Add();
  GoThread(s, "ticker", [s, period, step = std::move(step)] {
    struct Leave {
      AttachSession& s;
      ~Leave() { s.run.tickers.Done(); }
    } leave{*s};
    TickUntilDone(*s, period, step);
  });
}

void StartTickers(const std::shared_ptr<AttachSession>& s) {
  // The spinner: its frame moves on while something is shown; the boxes that
  // draw it read the frame themselves.
  GoTick(s, kSpinnerPeriod, [raw = s.get()] {
    if (raw->spin_state.load() == 0) return;
    raw->spin_frame.fetch_add(1);
    RedrawSpinner(*raw);
  });
  // The open box's clock shows seconds.
  GoTick(s, base::kSecond, [raw = s.get()] { redrawClock(*raw); });
  // A changed local network brings LAN relays out of their cool-down.
  GoTick(s, kNetworkCheckPeriod, [] {
    if (std::shared_ptr<relay_select::Selector> sel = relay_select::Current()) (void)sel->checkNetwork();
  });
  ActiveAttachFeatures().StartHopTicker(s);
  if (const auto& f = ActiveAttachFeatures().StartTransportTick) f(s);
  if (const auto& f = ActiveAttachFeatures().armGlow) f(*s);
}

void StopTickers(AttachSession& s) {
  std::call_once(s.run.done_once, [&] { s.run.done.Close(); });
  // No glow tick or expiry touches the attach once this returns.
  if (const auto& f = ActiveAttachFeatures().stopGlow) f(s);
  (void)s.run.tickers.Wait(kJoinLimit);
}

void StopBackground(AttachSession& s) {
  endChordHold(s);
  ActiveAttachFeatures().StopViewSync(s);
  StopTickers(s);
  if (const auto& f = ActiveAttachFeatures().DropTransportClient) f(s);
  (void)JoinJiggles(s, kJoinLimit);
  (void)JoinDaemonUpdateChecks(s, kJoinLimit);
  JoinLateDial(s, kJoinLimit);
}

void GoJiggle(const std::shared_ptr<AttachSession>& s, std::function<void()> fn) {
  if (!s->run.jiggles.Add()) return;
  GoThread(s, "resize jiggle", [s, fn = std::move(fn)] {
    struct Leave {
      AttachSession& s;
      ~Leave() { s.run.jiggles.Done(); }
    } leave{*s};
    fn();
  });
}

bool JoinJiggles(AttachSession& s, base::Duration limit) { return s.run.jiggles.Join(limit); }

void GoDaemonUpdateCheck(const std::shared_ptr<AttachSession>& s, std::string daemon_version) {
  // The client's check (once per process) and the daemon's (once per
  // version) fill the update notes; they never touch the screen.
  if (!s->run.update_checks.Add()) return;
  GoThread(s, "update check", [s, version = std::move(daemon_version)] {
    struct Leave {
      AttachSession& s;
      ~Leave() { s.run.update_checks.Done(); }
    } leave{*s};
    update_check::CheckInChild(version);
  });
}

bool JoinDaemonUpdateChecks(AttachSession& s, base::Duration limit) { return s.run.update_checks.Join(limit); }

void GoRoomWatch(const std::shared_ptr<AttachSession>& s) { ActiveAttachFeatures().StartRoomWatch(s); }

bool JoinRoomWatch(AttachSession& s, base::Duration limit) { return s.run.room_watches.Join(limit); }

IdleTimer::IdleTimer(AttachSession& s) : s_(&s) {
  if (!s.idle_lock_active) return;
  timer_ = std::make_unique<base::Timer>(base::Duration(s.idle_timeout_ns.load()), *s.run.clock);
}

IdleTimer::~IdleTimer() { Stop(); }

base::Chan<base::Time> IdleTimer::C() const {
  return timer_ ? timer_->C() : base::Chan<base::Time>::Nil();
}

void IdleTimer::Reset() {
  if (!timer_) return;
  timer_->Stop();  // also drops a firing not taken yet
  const base::Duration timeout(s_->idle_timeout_ns.load());
  if (timeout > base::Duration{}) timer_->Reset(timeout);
}

void IdleTimer::Stop() {
  if (timer_) timer_->Stop();
}

void OnIdle(AttachSession& s, IdleTimer& t) {
  if (s.out.nest.Active()) {
    t.Reset();
    return;
  }
  if (s.pager_open.load()) return;  // stays stopped until the next activity
  (void)s.run.idle_lock.TrySend(Pulse{});
}

void HandleResize(AttachSession& s) {
  auto [cols, rows] = ActiveAttachSteps().term_size();
  if (cols > 0 && rows > 0) {
    s.term_cols = cols;
    s.term_rows = rows;
    std::lock_guard lk(s.stdout_mu);
    if (s.cursor_trk) s.cursor_trk->Resize(rows, cols);
    if (s.kept) s.kept->Resize(cols, rows);
  }
  // The daemon hears the new size even under the lock screen; a failed
  // write closes the stream and the reader reports the drop.
  ActiveAttachFeatures().applyDockResize(s);
  if (IsConnected(s)) {
    OnWindowChange(s);
    // The open box is drawn anew over the screen at the new size, once the
    // daemon heard the size, so that the repaint it asks for is of it.
    refitBoxAfterResize(s);
  }
  ActiveAttachFeatures().paintDockStripMode(s, ActiveAttachFeatures().dockRepaintMode(s));
  if (s.suppress.load()) (void)s.run.lock_tick.TrySend(Pulse{});
  if (s.suppress.load() || s.pager_open.load()) {
    s.out.resized_under_view.store(true);
    // The view draws itself again at the new size.
    (void)s.run.view_resize.TrySend(Pulse{});
  }
}

base::Error ControlLoop(const std::shared_ptr<AttachSession>& s, const base::Chan<int>& winch, IdleTimer& idle) {
  RunSteps& steps = ActiveRunSteps();
  for (;;) {
    std::optional<base::Error> end;
    base::Select sel;
    sel.OnRecv(winch, [&](std::optional<int> sig) {
      if (sig && steps.on_resize) steps.on_resize(s);
    });
    sel.OnRecv(s->carrier.events, [&](std::optional<session::CarrierEventRecord> rec) {
      if (!rec) return;
      end = rec->swap ? ActiveAttachFeatures().RunViewSwap(s, *rec->swap)
                      : ActiveAttachFeatures().OnCarrierEvent(s, *rec);
    });
    sel.OnRecv(s->run.drop, [&](std::optional<DropEvent> ev) {
      if (ev) end = steps.on_drop(s, std::move(*ev));
    });
    sel.OnRecv(s->run.replay_drawn, [&](std::optional<Pulse>) { PayReplayTail(*s); });
    sel.OnRecv(s->run.unlock, [&](std::optional<Pulse>) {
      if (s->dispatch.lock.unlocked) end = s->dispatch.lock.unlocked(s);
    });
    sel.OnRecv(s->run.lock_typing, [&](std::optional<Pulse>) {
      if (s->dispatch.lock.typing) s->dispatch.lock.typing(s);
    });
    sel.OnRecv(s->run.verdict, [&](std::optional<int> action) {
      if (action) end = steps.on_verdict(s, *action);
    });
    sel.OnRecv(idle.C(), [&](std::optional<base::Time>) { OnIdle(*s, idle); });
    sel.OnRecv(s->run.re_arm_idle, [&](std::optional<Pulse>) { idle.Reset(); });
    sel.OnRecv(s->run.activity, [&](std::optional<Pulse>) { idle.Reset(); });
    sel.Wait();
    if (end) return std::move(*end);
  }
}

void HoldTitle(AttachSession& s) {
  std::lock_guard lk(s.stdout_mu);
  s.title_held = true;
}

void OpenTitle(AttachSession& s) {
  std::lock_guard lk(s.stdout_mu);
  s.title_held = false;
  (void)term_out::Write(s.out.out_fd, term_title::kSaveTitle);
}

void CloseTitle(AttachSession& s) {
  std::lock_guard lk(s.stdout_mu);
  if (s.title_closed) return;
  s.title_closed = true;
  (void)term_out::Write(s.out.out_fd, term_title::kRestoreTitle);
}

base::Error Run(const std::shared_ptr<AttachSession>& s) {
  RunSteps& steps = ActiveRunSteps();
  GoThread(s, "key loop", [s, loop = steps.key_loop] {
    struct Leave {
      AttachSession& s;
      ~Leave() { s.run.key_loop_done.Close(); }
    } leave{*s};
    if (loop) loop(s);
  });
  // No title may reach the terminal before the host's own is saved.
  HoldTitle(*s);
  GoRoomWatch(s);

  auto clean_up = [&] {
    // The terminal gets its whole scroll region back before anything stops.
    ActiveAttachFeatures().releaseDockAtExit(*s);
    // The title is the attach's only while it runs: the host's comes back.
    CloseTitle(*s);
    StopBackground(*s);
    (void)JoinRoomWatch(*s, kJoinLimit);
    (void)s->run.key_loop_done.RecvFor(kJoinLimit);
  };

  StartTickers(s);
  OpenTitle(*s);
  // Window changes are taken from before the first open: one that comes
  // while the first stream settles waits in the queue for the control loop
  // instead of being lost.
  base::Chan<int> winch = terminal_io::WinchChan();
  s->spin_state.store(kSpinConnecting);
  ActiveAttachFeatures().armDock(*s);
  base::Error first = steps.first_attach(s);
  s->spin_state.store(0);
  if (first) {
    terminal_io::StopWinch(winch);
    clean_up();
    return first;
  }
  EmitTitle(*s, true);
  ActiveAttachFeatures().engageDock(*s);
  GoDaemonUpdateCheck(s, s->stream.daemon.Version());
  IdleTimer idle(*s);
  base::Error err = ControlLoop(s, winch, idle);
  idle.Stop();
  terminal_io::StopWinch(winch);
  clean_up();
  return err;
}

RunSteps DefaultRunSteps() {
  return RunSteps{
      .key_loop = keystrokeLoop,
      .first_attach = FirstAttach,
      .on_drop = OnStreamDrop,
      .on_verdict = [](const std::shared_ptr<AttachSession>& s, int action) {
        return ActiveAttachFeatures().HandleVerdict(s, action);
      },
      .on_resize = [](const std::shared_ptr<AttachSession>& s) { HandleResize(*s); },
      .output_dropped = [](const std::shared_ptr<AttachSession>& s) { RepaintAfterDroppedOutput(*s); },
  };
}

RunSteps& ActiveRunSteps() {
  static RunSteps steps = DefaultRunSteps();
  return steps;
}

ScopedRunSteps::ScopedRunSteps(RunSteps steps) : saved_(ActiveRunSteps()) {
  RunSteps& active = ActiveRunSteps();
  if (steps.key_loop) active.key_loop = std::move(steps.key_loop);
  if (steps.first_attach) active.first_attach = std::move(steps.first_attach);
  if (steps.on_drop) active.on_drop = std::move(steps.on_drop);
  if (steps.on_verdict) active.on_verdict = std::move(steps.on_verdict);
  if (steps.on_resize) active.on_resize = std::move(steps.on_resize);
  if (steps.output_dropped) active.output_dropped = std::move(steps.output_dropped);
}

ScopedRunSteps::~ScopedRunSteps() { ActiveRunSteps() = std::move(saved_); }

}  // namespace vantel::app::attach
