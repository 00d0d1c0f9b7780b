// Repaint requests of an attach and the daemon version gate. Daemons of many
// versions are in use at once, so a newer wire feature is used only once the
// version the daemon stamped in its hello is at least the one that brought
// it. The attach asks the daemon to redraw the screen (after the output queue
// dropped data, after a stream swap or an unlock), remembers which answers
// are still due, decides whether an answer erases the local scrollback, and
// runs the settle repaint: one repaint once the screen has been quiet for 3 s.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/chan.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/io.h"
#include "cli/internal/routes/daemon_version/daemon_version.h"

namespace vantel::write_bound {
class WriteBoundConn;
}

namespace vantel::app::attach {

struct AttachSession;
using write_bound::WriteBoundConn;

// One repaint request whose answer is still due.
struct RepaintAsk {
  bool five_screens = false;  // asked for five screens (payload 0x01)
  bool widen = false;         // carries view mode's pending widen ask
  bool operator==(const RepaintAsk&) const = default;
};

// The asks of one stream, first in first out. Pushed from the key loop, the
// control loop and the output queue's callback; popped by the frame reader.
class RepaintAsks {
 public:
  // Refused when the asks belong to another stream.
  bool Push(const void* stream, bool five_screens, bool widen);
  // The oldest ask, or {false, false} when none is due.
  RepaintAsk Pop();
  // Empties the asks; whether any of them carried widen.
  bool Reset();
  // The asks now belong to `stream`; empties them; whether any carried widen.
  bool Attach(const void* stream);
  std::size_t size();

 private:
  std::mutex mu_;
  const void* stream_ = nullptr;  // guarded by mu_
  std::deque<RepaintAsk> asked_;  // guarded by mu_
};

// Starts a one-shot timer running fn after d; the result stops it (true when
// that kept fn from running).
using AfterStep = std::function<std::function<bool()>(base::Duration d, std::function<void()> fn)>;
// The real one: a timer on the default clock.
AfterStep RealAfterStep();

inline constexpr base::Duration kSettleRepaintAfter = std::chrono::seconds(3);
inline constexpr base::Duration kRestartWindow = std::chrono::seconds(30);

// The fields of AttachSession this part owns.
struct RepaintFields {
  RepaintAsks asks;
  std::atomic<bool> grant_repaint_under_box{false};

  std::mutex refreshMu;
  std::function<bool()> refresh_timer;  // guarded by refreshMu; stops the running timer
  std::uint64_t refresh_gen = 0;        // guarded by refreshMu
  AfterStep after = RealAfterStep();

  std::atomic<std::int64_t> restart_at{0};  // Unix nanoseconds, 0 when none
};

// The version that decides repaint behaviour: the daemon of the last open.
std::string RepaintVersion(AttachSession& s);
bool CanRepaint(AttachSession& s);

// Writes a repaint request (type 6) on conn: one byte 0x01 for five screens.
base::Error RequestRepaint(base::Writer& conn, bool five_screens);
// Records the ask for conn's stream, then writes it; a failed write empties
// the asks and returns the error.
base::Error RequestRepaintFrom(AttachSession& s, WriteBoundConn& conn, bool five_screens);
// The output queue dropped data: ask the current stream for a repaint when
// the daemon can (five screens when it can); a failed ask closes the stream.
void RepaintAfterDroppedOutput(AttachSession& s);

// The asks belong to a newly attached stream now.
void AttachRepaintAsks(AttachSession& s, const WriteBoundConn* stream);
void ResetRepaintAsks(AttachSession& s);

// For every output frame: a repaint answer (type 25) pops the oldest ask and
// erases the scrollback when that ask wanted five screens, the answer begins
// with ESC [?1049l, the daemon is new enough, and the remote screen is not
// the alternate one. Other frames pop nothing.
struct ScrollbackPlan {
  bool erases = false;
  bool widen = false;
  bool operator==(const ScrollbackPlan&) const = default;
};
ScrollbackPlan ErasesScrollbackFor(AttachSession& s, std::uint8_t type, std::string_view payload);

// The settle repaint: arming (again) starts a 3 s wait that posts its
// generation on the run's refresh_pulse once (the key loop then asks for the
// repaint); cancelling drops it, and a callback already running then posts
// nothing.
void ArmSettleRepaint(const std::shared_ptr<AttachSession>& s);
void CancelPendingRefresh(AttachSession& s);

// The in-place restart marker: a close within 30 s of arming is the restart's.
void ArmRestart(AttachSession& s);
bool TakeRestartPending(AttachSession& s);

}  // namespace vantel::app::attach
