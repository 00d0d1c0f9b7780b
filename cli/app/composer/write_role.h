// The write role of one attach: whether typed input may reach the session,
// a viewer's input turned into a take (a pane take on the attach's own
// stream, or a session take on a connection of its own), its cancel, and
// every change of role that reaches the attach (the take's outcome, role and
// mode frames, role syncs from the room watch). Losing write records who took
// it for a short band and the superseded banner.
//
// Everything that touches the screen runs on the attach's key loop; other
// threads post room events to it through one small queue.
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
#include <variant>

#include "base/chan.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "cli/internal/sessions/take_io/take_io.h"
#include "cli/internal/sessions/write_gate/write_gate.h"
#include "core/protocol/pty_frame.h"
#include "core/protocol/session.h"

namespace vantel::app::view_core {
struct readOnlyBoxState;
}

namespace vantel::app::composer {

// What a room event asks of the key loop; 0 is an event of the room watch.
enum roomKind : int {
  kRoomWatch = 0,
  kRoomTakeAsk = 1,
  kRoomTakeDone = 2,
  kRoomRoleSync = 3,
  kRoomWaiting = 4,
  kRoomWaitingTick = 5,
  kRoomPaneRole = 6,
  kRoomReload = 7,
  kRoomPaneMode = 8,
  kRoomInOrder = 9,  // frames' events wait in the backlog
};

struct roomEvent {
  protocol::SessionEvent ev;  // kind 0
  int kind = kRoomWatch;
  base::Error err;            // take done
  write_gate::Writer writer;  // role sync, waiting
  bool readOnly = false;      // role sync: another principal writes
  std::uint64_t roleEpoch = 0;  // role sync: roleEpoch() before the listing was asked
  std::int64_t idleAt = 0;    // waiting: Unix seconds the writer counts as idle
};

inline constexpr std::size_t kRoomEventsCap = 4;

// "the other device kept write mode": a pane take answered with viewing.
extern const base::Error& kErrOtherDeviceKept;

// Whether a take may skip the question: the mode frame names a writer whose
// last input is unknown or more than 30 s before now (30 s exactly is not).
bool takeIsInstant(const std::optional<protocol::ModeFrame>& frame, base::Time now);
// The text a chunk stages for the composer: the chunk when every byte is
// printable (UTF-8 included), else nothing.
std::string stagedKeyFor(std::string_view chunk);
// The lost band's mode text from the mode frame's writer.
std::string lostModeText(const std::optional<protocol::ModeFrame>& frame);
// How long the band that says another device took write stands: 10 s (a
// test build may shorten it, VANTEL_TEST_LOST_BAND_MS).
base::Duration LostBandLength();

// The parts of the attach the write role acts on. Every step may be empty
// (nothing happens); tests fill what they watch.
struct WriteRoleSteps {
  std::function<base::Time()> now;
  // The question before a take that is not instant (the read-only take box);
  // true takes.
  std::function<bool(const write_gate::Writer&)> ask_take_box;
  std::function<bool()> hold_to_take;  // read and cleared in one step
  std::function<bool()> pane_take_fits;
  std::function<void()> write_pane_take;  // a pane take frame on the stream
  take_io::TakeIO tio;                    // take and cancel of a session take
  std::function<void()> take_starting;    // a take is about to start (pane or session)
  std::function<void(std::function<void()>)> go;  // runs a short task on a thread of its own
  std::function<void()> became_writer;
  std::function<void()> repaint_live;
  std::function<void(const std::string&)> status_once;
  std::function<void(int action)> verdict;  // posted without waiting
  std::function<void()> close_waiting;
  // The view draft claims a take's failure (it shows it itself).
  std::function<bool(const base::Error&)> draft_take_ended;
  // Demotes the attach to viewing under w; true when it wrote until now.
  std::function<bool(const write_gate::Writer&)> demote;
  std::function<write_gate::Writer()> pane_writer;
  std::function<void()> repaint_view;  // the lost band came or went
  // This device's own take waits at the daemon: the waiting band.
  std::function<void(const roomEvent&)> show_waiting;
};

// The lost band's facts: who took write and in which mode.
struct LostNote {
  std::string device;
  std::string mode;
  bool operator==(const LostNote&) const = default;
};

class WriteRole {
 public:
  // done is closed when the attach ends: blocking posts give up then.
  WriteRole(write_gate::Gate& gate, view_core::readOnlyBoxState& box, base::Chan<std::monostate> done,
            WriteRoleSteps steps);
  ~WriteRole();
  WriteRole(const WriteRole&) = delete;
  WriteRole& operator=(const WriteRole&) = delete;

  // The queue the key loop serves.
  const base::Chan<roomEvent>& events() const { return events_; }
  // Posts without waiting; false when the queue was full.
  bool tryPost(roomEvent ev) const;
  // Posts, waiting until the queue takes it or the attach ends.
  bool postRoom(roomEvent ev) const;

  // Key loop.
  bool admitInput(std::string_view chunk);
  std::string takeFromComposer();
  bool handleLocalRoomEvent(const roomEvent& ev);
  void handleTakeAsk();
  void startTake();
  void cancelTake();
  void handleTakeDone(const base::Error& err);
  void answerAskingKey(unsigned char b);
  void becameWriter();
  void applyRoleSync(const roomEvent& ev);
  void applyPaneRole();
  void applyPaneMode();
  // The events of the frames read so far, in their order, served now
  // (their mark in the queue may still be on its way).
  void serveInOrder();
  bool takeIsInstant() const;

  // The stream's frame reader: store and post, never wait on the queue.
  void notePaneRole(std::string_view payload);
  void notePaneMode(std::string_view payload);
  std::optional<protocol::ModeFrame> modeFrame() const;

  // Losing write.
  void noteLostTo(const write_gate::Writer& w);
  std::optional<LostNote> lostBandNow() const;
  bool clearLostBand();
  void noteTaker(const protocol::SessionEvent& ev);
  std::string lossBanner() const;

  int paneRole() const { return pane_role_.load(); }
  bool paneTakePending() const { return pane_take_pending_.load(); }
  bool takeInFlight() const;
  // A role sync asks the daemon's listing, which may answer from before a
  // take or a role frame that is applied ahead of the sync: the sync is
  // dropped when this count moved since it was read.
  std::uint64_t roleEpoch() const { return role_epoch_.load(); }

 private:
  void post(roomEvent ev, bool wait) const;
  // Events of the frame reader keep the frames' order in a backlog; a task
  // posts one mark for them to the queue, waiting there, so the reader
  // never does.
  void postInOrder(roomEvent ev);
  // While this attach views: records w as the writer, repainting the band
  // when it names someone new. False when the attach writes (the caller
  // demotes it instead).
  bool learnWriter(const write_gate::Writer& w);

  write_gate::Gate& gate_;
  view_core::readOnlyBoxState& box_;
  base::Chan<std::monostate> done_;
  WriteRoleSteps steps_;
  base::Chan<roomEvent> events_{kRoomEventsCap};

  std::mutex order_mu_;
  std::deque<roomEvent> backlog_;  // guarded by order_mu_
  bool marked_ = false;            // a mark is queued or on its way; guarded by order_mu_

  std::mutex take_mu_;
  std::shared_ptr<take_io::StopMark> take_cancel_;  // guarded by take_mu_; the session take in flight
  std::atomic<std::int32_t> pane_role_{0};  // 0 no role frame, 1 this pane writes, 2 it views
  std::atomic<std::uint64_t> pane_role_seq_{0};
  // Counts the changes of this attach's role that did not come from a role
  // sync: a take answered, a role or mode frame applied.
  std::atomic<std::uint64_t> role_epoch_{0};
  std::atomic<std::uint64_t> pane_take_seq_{0};
  std::atomic<bool> pane_take_pending_{false};

  mutable std::mutex mode_mu_;
  std::optional<protocol::ModeFrame> mode_;  // guarded by mode_mu_

  std::atomic<bool> held_write_{false};
  mutable std::mutex lost_mu_;
  base::Time lost_until_;  // guarded by lost_mu_; zero: no band
  bool lost_set_ = false;  // guarded by lost_mu_
  LostNote lost_;          // guarded by lost_mu_
  mutable std::mutex taker_mu_;
  std::string taken_by_;  // guarded by taker_mu_
};

}  // namespace vantel::app::composer
