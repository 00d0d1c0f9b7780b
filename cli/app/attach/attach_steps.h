// How each reattach after a drop went: the steps from the drop to the moment
// the replayed screen had really reached the local terminal, written as one
// "attach" entry of the connection log. Also the reattach information a
// v0.4.7 daemon sends before the replay: where the replay starts, its plan,
// and, when output was skipped while the client was away, a divider spliced
// in front of the replay that names the skipped output in the scrollback.
//
// A pending record is reached by the reader thread, the output queue's watch
// callback and a timer thread; its mutex guards the steps and flags, and
// `written` makes the entry happen once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/duration.h"
#include "base/timefmt.h"
#include "base/timer.h"
#include "cli/internal/routes/conn_events/conn_events.h"
#include "core/protocol/pty_frame.h"

namespace vantel::term_out {
class ReplayWatch;
}

namespace vantel::app::attach {

struct AttachSession;

// The step times of one reattach, whole milliseconds since the init line
// (0: the step did not happen).
struct AttachStepTimes {
  std::int64_t reattach_info = 0;
  std::int64_t role = 0;
  std::int64_t replay_read = 0;
  std::int64_t replay_rendered = 0;
};

// One reattach's record, from its first replay to its log entry.
struct PendingAttach {
  base::Duration total{};        // drop to the first replay
  std::string plan;              // "A" or "B"
  std::int64_t replay_bytes = 0; // the first replay's payload past its prefix
  base::Duration first_frame{};  // init line to the first replay
  // What the entry needs of the attach, copied in when the record is made:
  // the timer and the queue's watch reach the record after the stream (or
  // the whole attach) may be gone.
  conn_events::ConnEvents events{nullptr, ""};
  std::string daemon_ver;
  std::string watchdog;
  base::Clock* clock = &base::DefaultClock();
  std::int64_t origin_ns = 0;  // the init line (or the stream attach)

  std::mutex mu;
  AttachStepTimes steps;  // guarded by mu
  bool stamped = false;   // guarded by mu
  bool handed = false;    // guarded by mu
  bool written = false;   // guarded by mu
  base::FuncTimer timer;  // guarded by mu: the hand-off limit
  bool timer_armed = false;  // guarded by mu
};

// The hand-off limit: a record handed off but never stamped is written then.
inline constexpr base::Duration kAttachHandOffLimit = 2 * base::kSecond;

// The fields of AttachSession this part owns.
struct ReattachFields {
  // The reattach information of the current stream; cleared by each
  // stream attach, taken by its first replay.
  std::atomic<std::shared_ptr<const protocol::ReattachInfo>> info;
  // The reader's slot: the record of the current reattach until hand-off.
  std::mutex slot_mu;
  std::shared_ptr<PendingAttach> slot;  // guarded by slot_mu
  // The current stream's record, kept past the hand-off for the reader's
  // closed-frame and end-of-stream paths.
  std::shared_ptr<PendingAttach> current;  // guarded by slot_mu
  // A replay watch open between the first replay's arrival and its draw.
  std::shared_ptr<term_out::ReplayWatch> watch;  // guarded by slot_mu
};

// Whole milliseconds since the init line (or the stream attach), rounded
// up, at least 1.
std::int64_t StepNow(AttachSession& s);

// A pane role (28) or reattach information (29) frame.
void NoteStepFrame(AttachSession& s, std::uint8_t type, std::string_view payload);
void NoteReattachInfo(AttachSession& s, std::string_view payload);

// Run by a stream's start: forgets the previous stream's information and
// held steps.
void ResetReattach(AttachSession& s);

// The first replay of a stream: the payload past its prefix and the plan,
// from the reattach information when there is one, else the 8-byte
// baseline. Also arms the pending record after a drop.
struct FirstReplay {
  std::string_view payload;  // a view into the frame's payload
  char plan = 'A';
  std::string divider;       // drawn before the payload (skip mode), not consumed
  // Reattach information came first: the consumed offset restarts at its
  // offset, where the replay begins. A "join" or "skip" replay is the
  // stream's own bytes from there, so they count on top; a "resize" replay
  // is a fresh drawing of the screen and counts nothing. (Counting nothing
  // for a join would leave the offset behind what was drawn, and the next
  // reattach would replay that stretch a second time.)
  bool informed = false;
  bool counts_replay = true;
  // The answer's offset stands behind the one this client asked from (a
  // "resize" drawing aside): the daemon's pty is not the one those offsets
  // belong to (a fresh pty after a restart of the daemon, or a shorter
  // output stream), so the replay does not continue the screen drawn here
  // and may begin inside an escape sequence.
  bool foreign = false;
  std::int64_t start = 0;  // the answer's offset: where the replay begins
};
FirstReplay TakeFirstReplay(AttachSession& s, std::string_view payload);

// Makes the record for a first replay when the stream follows a drop.
void ArmPendingAttach(AttachSession& s, std::string_view plan, std::int64_t replay_bytes);

// Around the draw of the first replay: opens the output queue's watch, then,
// with stdout_mu held right after the bytes were written, sets its mark
// (stamping at once without a queue).
void BeginReplayStamp(AttachSession& s);
void EndReplayStampLocked(AttachSession& s);
void Stamp(const std::shared_ptr<PendingAttach>& p, std::int64_t ms, bool rendered);

// The first frame after the replay that is not output or a pane role:
// the record leaves the reader's slot.
void HandOffPendingAttach(AttachSession& s);
// Writes the entry once. The reader finishes a record as failed with
// "session_closed" on a closed frame, and as ok when the stream ends.
void FinishPendingAttach(const std::shared_ptr<PendingAttach>& p, bool ok, std::string_view cause);
// The reader's end paths: the current stream's record, finished.
void FinishSlot(AttachSession& s, bool ok, std::string_view cause);
// Whether a frame of this type read after the first replay hands off.
bool HandsOff(std::uint8_t type);

// The init line's reattach_screens for a consumed offset.
int ReattachScreensFor(AttachSession& s, std::int64_t consumed);

// The gap divider in front of a skip-mode replay, when this client draws it.
std::string SpliceGapDivider(AttachSession& s, const protocol::ReattachInfo& info, std::string_view payload);
bool PaintsGapDivider(AttachSession& s);
int GapLift(AttachSession& s, int rows);
int LocalRegionRows(AttachSession& s);
// The bytes that scroll what the client drew into the scrollback, write the
// three divider lines at the top and leave the cursor below them, where the
// replay goes on (a screen with no room below them scrolls them up into the
// scrollback instead). start is the zero time when unknown; start and now
// are local times.
std::string GapDividerPrefixLifting(int rows, int lift, int cols, std::int64_t skipped, bool known,
                                    base::Time start, base::Time now);

// Fills the output side's hooks this part serves.
void WireAttachSteps(AttachSession& s);

}  // namespace vantel::app::attach
