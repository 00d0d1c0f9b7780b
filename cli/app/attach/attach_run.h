// The attached session's run: the key loop, the tickers and the first stream
// started, then the control loop until a verdict or an unrecoverable drop
// ends the attach, and every background thread stopped within bounded waits.
//
// Threads of an attach never borrow the record: each holds a shared_ptr to
// it, so a thread still running after its 250 ms join keeps what it touches
// alive past the end of AttachWithLocal. A thread's top catches whatever
// escapes it, puts the terminal back, prints the failure and ends the
// process (GoThread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/chan.h"
#include "base/clock.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/timer.h"
#include "cli/app/session/pulse.h"

namespace vantel::app::attach {

struct AttachSession;

// The end of a stream as its reader saw it.
struct DropEvent {
  base::Error err;      // why the stream ended (none for a clean end of stream)
  bool closed = false;  // the daemon closed the session with a close frame
  std::string reason;   // the daemon's close reason, when closed
};

// Work another thread posts to the key loop; done is closed when fn ran.
struct UiLoopCall {
  std::function<void()> fn;
  base::Chan<session::Pulse> done;
};

// A counted group of threads that can be waited on with a limit. Once
// joined, no new thread of the group starts.
class ThreadGroup {
 public:
  // Counts one more thread unless the group was joined; false then.
  bool Add(int n = 1);
  void Done();
  // Marks the group joined and waits until its count is 0 or limit passed;
  // true when every thread ended in time.
  bool Join(base::Duration limit);
  // Waits for the count to reach 0 or limit, without marking the group.
  bool Wait(base::Duration limit);
  int Running() const;
  bool Joined() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
  bool joined_ = false;
};

// The fields of AttachSession this part owns: the queues between the
// threads of an attach and the bookkeeping of its threads.
// (The nest events are the output side's follower's; blob acknowledgements
// are the output side's.)
struct RunFields {
  base::Chan<DropEvent> drop{1};         // reader's end of stream; the send waits until taken
  base::Chan<int> verdict{1};            // a verdict action from the keys or a box
  base::Chan<session::Pulse> unlock{1};
  base::Chan<session::Pulse> bye_ack{1};
  base::Chan<session::Pulse> force_redial{1};
  base::Chan<session::Pulse> replay_drawn{1};  // a swapped-in stream's first replay was drawn
  base::Chan<std::uint64_t> refresh_pulse{1};  // a settle repaint's generation, for the key loop
  base::Chan<session::Pulse> flush_pulse{1};
  base::Chan<session::Pulse> room_events{4};
  base::Chan<session::Pulse> dock_paint_pulse{1};
  base::Chan<session::Pulse> glow_due{1};
  base::Chan<session::Pulse> re_arm_idle{1};
  base::Chan<session::Pulse> activity{1};  // posted only while the idle lock is on
  base::Chan<session::Pulse> idle_lock{1};
  base::Chan<session::Pulse> lock_tick{1};
  base::Chan<session::Pulse> view_resize{1};  // the window changed size under a full-screen view
  base::Chan<session::Pulse> lock_park{1};
  base::Chan<session::Pulse> lock_typing{1};
  base::Chan<session::Pulse> upload_result{1};
  base::Chan<UiLoopCall> ui_calls{0};    // nobody posts yet

  base::Chan<session::Pulse> done{0};           // closed once by StopTickers
  base::Chan<session::Pulse> key_loop_done{0};  // closed by the key loop when it ends
  std::once_flag done_once;

  base::Clock* clock = &base::DefaultClock();  // the idle timer's and the tickers'

  ThreadGroup tickers;
  ThreadGroup jiggles;
  ThreadGroup update_checks;
  ThreadGroup room_watches;
  ThreadGroup tracked;                   // threads a part counts itself while they run
  bool transport_watch = true;
};

// The attach body: key loop, tickers, first stream, control loop, clean-up.
base::Error Run(const std::shared_ptr<AttachSession>& s);

// The title's life on the host terminal: held (no title written) from
// before the room watch and the tickers start, opened once they run (the
// host's own title saved, titles written from now on), closed on every way
// out of the run (the host's title restored once, no title after it).
void HoldTitle(AttachSession& s);
void OpenTitle(AttachSession& s);
void CloseTitle(AttachSession& s);

// Starts a thread that holds s for its whole life. What escapes fn ends the
// process after the terminal is put back and the failure printed.
void GoThread(const std::shared_ptr<AttachSession>& s, std::string name, std::function<void()> fn);

// Starts a ticker thread counted in tickers: step every period until done.
void GoTick(const std::shared_ptr<AttachSession>& s, base::Duration period, std::function<void()> step);
void StartTickers(const std::shared_ptr<AttachSession>& s);
// Closes done (once) and waits up to 250 ms for the tickers to end.
void StopTickers(AttachSession& s);
void StopBackground(AttachSession& s);

// Tracked background work with a bounded join.
void GoJiggle(const std::shared_ptr<AttachSession>& s, std::function<void()> fn);
bool JoinJiggles(AttachSession& s, base::Duration limit);
void GoDaemonUpdateCheck(const std::shared_ptr<AttachSession>& s, std::string daemon_version);
bool JoinDaemonUpdateChecks(AttachSession& s, base::Duration limit);
void GoRoomWatch(const std::shared_ptr<AttachSession>& s);
bool JoinRoomWatch(AttachSession& s, base::Duration limit);

// The idle timer of the control loop; absent (C() nil) unless the idle lock
// was on when the loop began.
class IdleTimer {
 public:
  IdleTimer() = default;
  explicit IdleTimer(AttachSession& s);
  ~IdleTimer();
  IdleTimer(const IdleTimer&) = delete;
  IdleTimer& operator=(const IdleTimer&) = delete;

  base::Chan<base::Time> C() const;
  // Restarts the countdown with the current timeout; 0 or below leaves it stopped.
  void Reset();
  void Stop();

 private:
  AttachSession* s_ = nullptr;
  std::unique_ptr<base::Timer> timer_;
};
void OnIdle(AttachSession& s, IdleTimer& t);

// Serves resizes, drops, carrier events and view swaps, unlocks, verdicts
// and the idle timer until one of them ends the attach; its error.
base::Error ControlLoop(const std::shared_ptr<AttachSession>& s, const base::Chan<int>& winch, IdleTimer& idle);
void HandleResize(AttachSession& s);

// The steps run reaches in other parts of the attach, replaceable as a whole
// (a test runs run over a socketpair or with a key loop that lingers).
struct RunSteps {
  std::function<void(const std::shared_ptr<AttachSession>&)> key_loop;   // runs until done closes
  std::function<base::Error(const std::shared_ptr<AttachSession>&)> first_attach;
  // The drop: none to keep serving, else the attach ends with that error
  // (which may be no error).
  std::function<std::optional<base::Error>(const std::shared_ptr<AttachSession>&, DropEvent)> on_drop;
  std::function<base::Error(const std::shared_ptr<AttachSession>&, int action)> on_verdict;
  std::function<void(const std::shared_ptr<AttachSession>&)> on_resize;
  // The output queue dropped its oldest output: ask for a repaint.
  std::function<void(const std::shared_ptr<AttachSession>&)> output_dropped;
};
RunSteps& ActiveRunSteps();
// The steps as the attach itself uses them.
RunSteps DefaultRunSteps();

class ScopedRunSteps {
 public:
  explicit ScopedRunSteps(RunSteps steps);
  ~ScopedRunSteps();
  ScopedRunSteps(const ScopedRunSteps&) = delete;
  ScopedRunSteps& operator=(const ScopedRunSteps&) = delete;

 private:
  RunSteps saved_;
};

// How a thread top ends the process after a failure escaped it.
using FatalExit = void (*)(int code);
void SetFatalExit(FatalExit fn);

}  // namespace vantel::app::attach
