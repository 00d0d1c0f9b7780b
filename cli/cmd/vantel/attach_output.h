// The attached session: the output side. One reader thread per stream reads
// the daemon's terminal frames and dispatches them by type; every output
// frame is cleaned (echoed terminal replies, resume and status reports,
// title changes, colour queries cut out; colour queries answered), the
// remote program's screen and input modes are followed, the rows the remote
// screen may use are enforced, and the bytes go to standard output, which
// the output queue carries to the terminal. While the lock screen or a box
// covers the screen the bytes are held; while a full-screen view covers it
// they are dropped and a repaint is owed. A nested client's output passes
// untouched.
//
// Everything written to the local screen is written under stdout_mu, by the
// reader and by every other part that draws.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/conn.h"
#include "base/error.h"
#include "cli/cmd/vantel/attach_name.h"
#include "cli/cmd/vantel/attach_rows.h"
#include "cli/internal/bracketed_paste/bracketed_paste.h"
#include "cli/internal/cursor/cursor.h"
#include "cli/internal/kitty_kbd/kitty_kbd.h"
#include "cli/internal/mouse_mode/mouse_mode.h"
#include "cli/internal/nest/nest_follow.h"
#include "cli/internal/remote_cwd/remote_cwd.h"
#include "cli/internal/screen_clamp/screen_clamp.h"
#include "cli/internal/status_strip/status_strip.h"
#include "cli/internal/title_guard/title_guard.h"
#include "core/program_resume/scanner.h"
#include "core/shell/identity.h"

namespace vantel::liveness {
class Watchdog;
class PingWatchdog;
}  // namespace vantel::liveness

namespace vantel::cmd {

struct AttachSession;

// How a stream ended, as the reader reports it on OutputFields::drop (once
// per stream): no error and not closed for a clean end of stream, the read
// error otherwise; closed with the daemon's reason for a closed frame.
struct DropEvent {
  base::Error err;
  bool closed = false;
  std::string reason;
};

// The daemon's answer to a blob (type 19).
struct AckResult {
  bool ok = false;
  std::string err_msg;
};

// Held output past this is cut from the front: the newest bytes stay.
inline constexpr std::size_t kHeldOutputCap = std::size_t{8} << 20;

// What the output side asks of the other parts of the attach. The part that
// owns each answer installs it before the first reader starts; an unset
// hook takes the least form given with it.
struct OutputHooks {
  // Sends bytes to the remote program as one input frame (the stream's
  // serialised write). Unset: written straight onto the reader's connection.
  std::function<base::Error(std::string_view bytes)> send_input;
  // The remote program entered (true) or left (false) the alternate screen:
  // stores the state in the wire size and tells which rows below the remote
  // region to clear. Unset: no move.
  std::function<ScreenMove(bool alternate)> follow_remote_screen;
  // After a move of the remote screen's edge: sends the new wire size.
  std::function<void()> broadcast_size;
  // The first replay's offset prefix (the daemon's output offset this
  // client has consumed), or 0 when the daemon sent none.
  std::function<void(std::int64_t offset)> replay_baseline;
  // After a frame is drawn: the consumed offset advances by n bytes.
  std::function<void(std::int64_t n)> advance_consumed;
  // Whether the daemon's replay carries the 8-byte offset prefix. Unset: no.
  std::function<bool()> replay_prefixed;
  // A host-statistics frame (type 24).
  std::function<void(std::string_view payload)> host_stats;
  // A pane-role (28) or reattach-information (29) frame.
  std::function<void(std::uint8_t type, std::string_view payload)> step_frame;
  // Command history for the composer (type 20).
  std::function<void(std::vector<std::string> lines)> cmd_history;
  // Rows the remote screen may use (the clamp's bound); unset or 0: all.
  std::function<int()> clamp_rows;
  // Whether this frame's drawing erases the terminal's scrollback first.
  // Unset: never.
  std::function<bool(std::uint8_t type)> erases_scrollback;
  // A replay drawn for another width has its soft wraps broken. Unset: the
  // bytes as they are.
  std::function<std::string(bool replay, std::string_view bytes)> repaint_payload;
  // The stream ended: outstanding repaint asks are forgotten.
  std::function<void()> stream_ended;
  // The screen title to show for a name (the attach's title writer).
  std::function<void(const std::string& title)> emit_title;
};

// The fields of AttachSession this part owns.
struct OutputFields {
  // Serialises every composed write to the local screen and guards the held
  // buffers and their marks below.
  std::mutex stdout_mu;
  // Where plain output goes: standard output (the output queue's pipe while
  // an attach runs).
  int out_fd = STDOUT_FILENO;

  // Unix nanoseconds of the last frame read and the last output frame.
  std::atomic<std::int64_t> last_inbound_at{0};
  std::atomic<std::int64_t> last_output_at{0};
  std::atomic<std::int32_t> pane_role{0};
  std::atomic<std::int64_t> held_info_step{0};
  std::atomic<std::int64_t> held_role_step{0};
  // Touched on every frame read; may be null.
  std::atomic<std::shared_ptr<liveness::PingWatchdog>> ping_dog;

  // The reader's end of a stream; it waits for room.
  base::Chan<DropEvent> drop{1};
  // Blob acknowledgements and goodbye acknowledgements: a stale value is
  // replaced, the reader never waits.
  base::Chan<AckResult> ack{1};
  base::Chan<bool> bye_ack{1};

  std::atomic<std::int64_t> hist_bytes{0};
  std::atomic<bool> hist_known{false};
  std::atomic<std::shared_ptr<const shell::Identity>> shell_id;

  // Set by a stream's first replay frame; cleared at every stream attach.
  std::atomic<bool> replay_seeded{false};
  // A leading CR LF of the next non-empty output frame is dropped.
  std::atomic<bool> first_view_lead{false};
  std::atomic<bool> drew_output{false};

  // What covers the screen: the lock screen, a full-screen view, a box.
  std::atomic<bool> suppress{false};
  std::atomic<bool> pager_open{false};
  std::atomic<bool> box_active{false};
  // The remote program is in the alternate screen.
  std::atomic<bool> remote_alt{false};
  std::atomic<bool> grant_repaint_under_box{false};
  // A live frame was dropped under a full-screen view: the screen is stale
  // and the view's leaving asks the daemon for a repaint.
  std::atomic<bool> repaint_owed{false};

  // Held output, under stdout_mu.
  std::string box_buf;
  bool box_mark = false;
  std::string lock_buf;
  bool lock_mark = false;
  bool lock_buf_baseline = false;
  bool frame_mark = false;  // a prompt mark was seen in the frame being written
  std::atomic<bool> divider_in_frame{false};
  std::atomic<bool> divider_in_lock{false};
  std::atomic<bool> divider_in_box{false};
  std::atomic<bool> spare_divider{false};

  // The output filters and trackers; the reader thread's own, reset at every
  // stream attach (ResetStreamFilters) while no reader runs.
  screen_clamp::Filter clamp;
  std::unique_ptr<cursor::Tracker> cursor_trk;  // may be null
  bracketed_paste::Detector bp_detect;
  std::unique_ptr<remote_cwd::Observer> remote_cwd;  // made with the box's hosts; may be null
  program_resume::Scanner resume_strip;
  status_strip::Filter status_strip;
  title_guard::Filter title_guard;
  kitty_kbd::Detector kitty_detect;
  mouse_mode::Detector mouse_detect;
  // The nest markers and the nested state; its queue feeds the key loop.
  nest::Follower nest;

  // The session's record as the daemon lists it, and the composer's name.
  PtyInfo pty_info;
  NameSync name_sync;

  OutputHooks hooks;
};

// --- the reader --------------------------------------------------------------

// The body of one stream's reader thread: reads frames until the stream ends
// or a closed frame arrives, and reports the end on s->out.drop. dog may be
// null. Should anything escape, the terminal is restored before it goes on.
void RunReader(std::shared_ptr<AttachSession> s, std::shared_ptr<base::Conn> conn,
               std::shared_ptr<liveness::Watchdog> dog);

// Routes one frame; true ends the reader. conn is the stream the frame came
// from (the colour replies' fallback road).
bool DispatchFrame(AttachSession& s, base::Conn* conn, std::uint8_t type, std::string_view payload);

// One output frame (16, 17 or 25).
void HandleOutputFrame(AttachSession& s, base::Conn* conn, std::uint8_t type, std::string_view payload);

// The first replay's prefix cut: the payload without it, and the plan: 'B'
// when the daemon's offset is above 0, 'A' otherwise.
struct ReplayBaseline {
  std::string_view payload;
  char plan = 'A';
};
ReplayBaseline TakeReplayBaseline(AttachSession& s, std::string_view payload);

// The output filters in order; colour-query replies are sent at once.
std::string FilterOutputFrame(AttachSession& s, base::Conn* conn, std::uint8_t type, std::string_view payload);

// Follows the alternate screen and the remote keyboard and mouse modes; on a
// leave from the alternate screen with modes still on, their undoing is put
// right after the leave.
struct TrackedModes {
  std::string bytes;
  ScreenMove move;
};
TrackedModes TrackScreenModes(AttachSession& s, std::string_view payload);

// What undoes the keyboard and mouse modes a remote program left on; resets
// the trackers it reports.
std::string AltExitHeal(AttachSession& s);

// Under stdout_mu: true when the bytes are not to be written now (held under
// the lock screen or a box, or dropped under a full-screen view).
bool GateFrame(AttachSession& s, std::uint8_t type, std::string_view bytes);

// Writes bytes to the screen as they are (under stdout_mu).
void WriteThrough(AttachSession& s, std::string_view bytes);

// At every stream attach, while no reader runs: the filters forget what a
// previous stream left half seen.
void ResetStreamFilters(AttachSession& s);

// --- names -------------------------------------------------------------------

// Shows a name: stored in the session's record and written as the title.
void ShowSessionName(AttachSession& s, std::string_view name, bool connected);

// Follows a rename seen in a fresh listing into the composer's name, the
// local record and the title.
void FollowSessionRename(AttachSession& s, const protocol::SessionInfo& listed, bool connected);

}  // namespace vantel::cmd
