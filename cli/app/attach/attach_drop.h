// The end of a pty stream and what follows it: the drop logged and told to
// the title, the reconnect box shown, the reconnect loop redialling with
// growing delays until a stream attaches again, a verdict ends the attach or
// pairing keeps being refused before anything attached, and the new stream
// swapped in with one repaint once its replay has settled. Also the spinner
// and status texts of connecting, reconnecting and ending.
//
// onDrop, SwapStream and Reconnect run on the control loop's thread; while
// they run the loop serves nothing else. The reconnect wait listens to the
// verdict, force-redial and lock-park queues. The painting reaches the boxes
// through DropHooks only, whose painters take their own locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/chan.h"
#include "base/clock.h"
#include "base/conn.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"
#include "cli/app/attach/attach_run.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/internal/sessions/picker_cause/picker_cause.h"

namespace vantel::app::attach {

struct AttachSession;

// The environment seam through which whole-process tests shorten the
// reconnect's real waits: each is divided by this whole number, while the
// box and the connection log keep the planned delays. Nothing else reads it.
inline constexpr const char* kRetryDivisorEnv = "VANTEL_TEST_RETRY_DIVISOR";

// What spin_state says the spinner ticker draws.
inline constexpr std::int32_t kSpinNone = 0;
inline constexpr std::int32_t kSpinConnect = 1;
inline constexpr std::int32_t kSpinReconnect = 2;
inline constexpr std::int32_t kSpinUpload = 3;
inline constexpr std::int32_t kSpinDownload = 4;
inline constexpr std::int32_t kSpinQuit = 5;
inline constexpr std::int32_t kSpinDetach = 6;
inline constexpr std::int32_t kSpinSwitch = 7;

// The reconnect is parked behind the lock screen.
const base::Error& ReconnectParked();
// A running dial was dropped for an immediate new one.
const base::Error& DialAbandoned();

struct DialOutcome;

// A dial given up while it runs: its abandon channel closed (it stops
// waiting for a carrier), and a thread of its own closes whatever stream it
// still delivers; late_dial is closed once it has.
void AbandonDial(AttachSession& s, const base::Chan<std::monostate>& abandon, const base::Chan<DialOutcome>& results);
// Before the next dial of an attached session: waits for an abandoned dial
// to finish. False when the lock parked the wait.
bool AwaitLateDial(AttachSession& s);
// At the attach's end: waits at most bound for an abandoned dial.
void JoinLateDial(AttachSession& s, base::Duration bound);

// How the screen is put back after a swap.
struct SwapPlan {
  bool show_connecting = false;
  bool settle = true;
  bool close_connecting = false;
  bool close_pre_drop = false;
};

// Painting owed after a swap while a full-screen view covers the attach.
struct SwapTail {
  SwapPlan plan;
  bool discard_replay = false;
  bool blank_replay = false;
  bool reconnect_box = false;  // the owed painting is the reconnect box itself
  std::int64_t printed = 0;    // the cursor tracker's count before the new stream, for a tail held for its replay
};

// What one dial attempt gave back: a connection, a verdict, or an error,
// and how long the dial took when it waited for a relay carrier.
struct DialOutcome {
  std::shared_ptr<base::Conn> conn;
  std::optional<int> verdict;
  base::Error err;
  base::Duration spent{};
};

// What the drop part asks of the other parts, filled by WireDrop before the
// first stream opens; a test replaces single entries. An unset entry does
// nothing (a check answers false, a status comes back unconsumed).
struct DropHooks {
  // The reconnect box.
  std::function<void()> show_reconnect_box;
  std::function<void(std::string status)> show_reconnect_box_with;
  std::function<bool()> reconnect_box_up;
  std::function<void(bool discard_replay)> hide_reconnect_box;
  std::function<void()> end_reconnect_keys;
  std::function<void()> retire_reconnect_box;
  std::function<void()> paint_reconnect_strip;
  // Offers a route status to the box: none when the box took it, else the
  // status back for the composer's feedback line.
  std::function<std::optional<std::string>(std::string status)> route_status;
  // The composer and the connecting box.
  std::function<bool()> composer_open;
  std::function<void(std::string_view text)> draw_box_feedback;
  // The shown box (connecting, reconnect or verdict) with text as its status.
  std::function<void(std::string_view text)> paint_shown_box;
  // The open composer with text as its feedback line.
  std::function<void(std::string_view text)> paint_open_composer;
  std::function<void()> close_connecting_box;
  std::function<void(bool discard)> close_composer_box_discard;
  // The local user interface (strip, composer) painted again.
  std::function<void()> paint_local_ui;
  // The re-render step: the remote screen drawn again from the model.
  std::function<void(bool clear)> rerender;
  std::function<void()> arm_settle_repaint;

  // The close classification and the verdict box (the verdict part's own
  // operations when unset).
  std::function<picker_cause::CloseOutcome(std::string_view reason)> close_outcome_for;
  // An outcome other than reconnect: the attach ends with the error, or
  // goes on (none).
  std::function<std::optional<base::Error>(DropEvent ev, picker_cause::CloseOutcome outcome)> on_drop_closed;
  // The drop event of a stream the swap closed itself.
  std::function<std::optional<base::Error>(DropEvent ev)> settle_taken_drop;
  // An armed in-place restart may turn a close into a plain drop.
  std::function<DropEvent(DropEvent ev)> restart_drop;
  std::function<void()> settle_verdict_box;

  // The lock screen is engaged.
  std::function<bool()> lock_engaged;
  // One reconnect attempt in place of AttemptDial (tests); null: AttemptDial.
  std::function<DialOutcome(int attempt, base::Duration waited)> attempt_dial;
  // The dial in place of OpenPTY (tests); null: OpenPTY.
  std::function<base::Result<std::shared_ptr<base::Conn>>(const OpenOptions& opts)> dial_pty;
};

// The fields of AttachSession this part owns.
struct DropFields {
  DropHooks hooks;
  // The reconnect wait's timer and the drop stamps; tests inject a fake.
  base::Clock* clock = &base::DefaultClock();
  // What each reconnect wait is divided by on the clock (kRetryDivisorEnv);
  // fixed before the first stream.
  std::int64_t wait_divisor = 1;

  // Non-zero exactly while the reconnect loop runs.
  std::atomic<std::int32_t> reconnect_attempt{0};
  std::atomic<std::int64_t> reconnect_delay_ns{0};
  std::atomic<bool> carrier_waiting{false};
  // Unix ns of the last logged drop; 0 once the next attach or the
  // abandonment is logged.
  std::atomic<std::int64_t> drop_at{0};
  // A route move in progress (0: none); a drop then goes to the close
  // classification.
  std::atomic<std::int32_t> move_state{0};

  std::mutex mu;
  std::string last_drop_cause;    // guarded by mu
  std::string drop_while_locked;  // guarded by mu
  std::shared_ptr<const SwapTail> owed_tail;  // guarded by mu
  // A swap's tail held until the new stream's first replay is drawn: a
  // stream that stalls before its replay keeps the reconnect box up, and its
  // end goes the way of any drop. Guarded by mu.
  std::shared_ptr<const SwapTail> replay_tail;
  // Whether the current stream's first replay has been drawn; cleared when a
  // swapped-in stream attaches, set by the draw thread.
  std::atomic<bool> replay_drawn{true};
  // Whether the current stream's first replay went on from the very offset
  // the stream asked from: the terminal then holds every byte once, in
  // order, and a repaint could only erase or repeat some of them. Cleared
  // when a swapped-in stream attaches, set by the reader.
  std::atomic<bool> replay_continues{false};

  // Control loop only: the composer was open when the stream dropped.
  bool box_was_open_pre_drop = false;
};

// The control loop's drop handler: none while the attach goes on, else the
// error (possibly none) that ends it.
std::optional<base::Error> OnStreamDrop(const std::shared_ptr<AttachSession>& s, DropEvent ev);

// Logs the drop with its cause and idle time, and stamps drop_at.
void EmitDropEvent(AttachSession& s, const DropEvent& ev);
// How long the stream had been quiet: since the last inbound frame, else
// since it attached, else 0 (all Unix ns, 0 unset).
base::Duration DropIdle(std::int64_t last_inbound, std::int64_t attached_at, std::int64_t now);
// Marks the stream disconnected; the connection is left to its reader.
void MarkDisconnected(AttachSession& s);
// Closes the live stream; true when one was connected.
// Takes the pty stream off the record and closes it; whether one was up.
bool TakeAndClosePtyConn(AttachSession& s);
bool CloseLiveConn(AttachSession& s);
// The cause recorded by whoever broke the stream, taken once.
std::optional<std::string> TakeDropCause(AttachSession& s);

// Replaces the dropped stream with a new one from the reconnect loop, then
// puts the screen back. An error ends the attach.
base::Error SwapStream(const std::shared_ptr<AttachSession>& s, bool discard_replay);
void RestoreAfterSwap(AttachSession& s, const SwapPlan& plan, bool discard_replay, bool blank_replay);
void PaintSwapTail(AttachSession& s, const SwapPlan& plan, bool discard_replay, bool blank_replay);
// A full-screen view closed: pays a swap tail it held back, if any.
void PayOwedSwapTail(AttachSession& s);

// The draw thread drew a stream's first output (its replay, from any daemon
// that sends one): the control loop is told once per stream, so that it pays
// a swap tail held for it.
void NoteReplayDrawn(AttachSession& s);

// Control loop: pays the swap tail held for the replay, if any.
void PayReplayTail(AttachSession& s);

// The reconnect loop: a connection, or the error that ends the attach
// (ReconnectParked when the lock parked it).
base::Result<std::shared_ptr<base::Conn>> Reconnect(const std::shared_ptr<AttachSession>& s);
base::Error EndReconnectOnVerdict(AttachSession& s, int action);
void AbandonReconnect(AttachSession& s);

// One reconnect attempt: logs it, with the wait the loop planned for it, and
// dials.
DialOutcome AttemptDial(const std::shared_ptr<AttachSession>& s, int attempt, base::Duration waited);
// One dial: the dial_pty hook when set, else OpenPTY.
base::Result<std::shared_ptr<base::Conn>> DialStream(AttachSession& s, const OpenOptions& opts);
// The first open failed: the reconnect box with "connecting…" and the
// reconnect loop, whose connection or error the first attach takes.
base::Result<std::shared_ptr<base::Conn>> ReconnectAfterFailedOpen(const std::shared_ptr<AttachSession>& s);

// The reconnect status as the loop has it now.
std::string CurrentReconnectStatus(AttachSession& s);
void RedrawCaptiveStatus(AttachSession& s);
// One spinner tick's painting by spin_state.
void RedrawSpinner(AttachSession& s);
// After a Ctrl+C that did not quit: the reconnect strip when the box is up,
// else the composer's feedback with "connecting…" or the reconnect status.
void RepaintCaptiveFeedback(AttachSession& s);

// A Ctrl+C while no stream is attached: true when it is the second within
// 1 s (and forgets the first), else it is remembered.
bool ConnectCtrlC(AttachSession& s, base::Time now);
// "ctrl+c again to quit" within 1 s of a first Ctrl+C while no stream is
// attached; else empty.
std::string ForceQuitHintAt(AttachSession& s, base::Time now);

// Fills the drop part's hooks with the attach's own parts, and reads
// kRetryDivisorEnv.
void WireDrop(const std::shared_ptr<AttachSession>& s);

}  // namespace vantel::app::attach
