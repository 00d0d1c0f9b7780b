// The attached session: the output side. One reader thread per stream reads
// the daemon's terminal frames and dispatches them by type; every output
// frame is cleaned (echoed terminal replies, resume and status reports,
// title changes, colour queries cut out; colour queries answered), the
// remote program's screen and input modes are followed, the rows the remote
// screen may use are enforced, and the bytes go to standard output, which
// the output queue carries to the terminal. While the lock screen or a box
// covers the screen the bytes are held; while a full-screen view covers it
// they are dropped and a repaint is owed. A nested client's output passes
// untouched but for the title guard, which every byte for the terminal
// passes last.
//
// Everything written to the local screen is written under stdout_mu, by the
// reader and by every other part that draws.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/io.h"
#include "base/error.h"
#include "cli/app/session/attach_rows.h"
#include "cli/internal/keys/bracketed_paste/bracketed_paste.h"
#include "cli/internal/keys/kitty_kbd/kitty_kbd.h"
#include "cli/internal/keys/mouse_mode/mouse_mode.h"
#include "cli/internal/terminal/nest/nest_follow.h"
#include "cli/internal/terminal/remote_cwd/remote_cwd.h"
#include "cli/internal/terminal/screen_clamp/screen_clamp.h"
#include "cli/internal/terminal/status_strip/status_strip.h"
#include "cli/internal/terminal/title_guard/title_guard.h"
#include "core/program_resume/scanner.h"
#include "core/shell/identity.h"

namespace vantel::protocol {
struct SessionInfo;
}

namespace vantel::app::attach {

struct AttachSession;
struct MutableStream;

// The daemon's answer to a blob (type 19).
struct AckResult {
  bool ok = false;
  std::string err_msg;
};

// Held output past this is cut from the front: the newest bytes stay.
inline constexpr std::size_t kHeldOutputCap = std::size_t{8} << 20;

// What the output side asks of parts of the attach not built yet; an unset
// hook drops what it would be handed.
struct OutputHooks {
  // A pane-role (28) or reattach-information (29) frame.
  std::function<void(std::uint8_t type, std::string_view payload)> step_frame;
  // Command history for the composer (type 20).
  std::function<void(std::vector<std::string> lines)> cmd_history;
};

// The fields of AttachSession this part owns. The screen lock (stdout_mu),
// what covers the screen (suppress, pager_open), the cursor tracker and the
// name records are the record's own; the remote screen's state is the wire
// state's; stream times and the consumed offset are the stream's.
struct OutputFields {
  // Where plain output goes: standard output, whose output queue takes the
  // writes itself while an attach runs (term_out::Write).
  int out_fd = STDOUT_FILENO;

  std::atomic<std::int32_t> pane_role{0};
  std::atomic<std::int64_t> held_info_step{0};
  std::atomic<std::int64_t> held_role_step{0};

  // Blob acknowledgements: a stale value is replaced, the reader never
  // waits.
  base::Chan<AckResult> blob_ack{1};

  std::atomic<std::int64_t> hist_bytes{0};
  std::atomic<bool> hist_known{false};
  std::atomic<std::shared_ptr<const shell::Identity>> shell_id;

  // Set by a stream's first replay frame; cleared when a reader starts.
  std::atomic<bool> replay_seeded{false};
  // A leading CR LF of the next non-empty output frame is dropped.
  std::atomic<bool> first_view_lead{false};
  std::atomic<bool> drew_output{false};

  // A box covers the bottom of the screen.
  std::atomic<bool> box_active{false};
  // A live frame was dropped under a full-screen view: the screen is stale
  // and the view's leaving asks the daemon for a repaint.
  std::atomic<bool> repaint_owed{false};
  // The window changed size while a full-screen view or the lock screen had
  // it: the session's screen under it is the terminal's resize of a stale
  // one, and the leaving asks the daemon for it.
  std::atomic<bool> resized_under_view{false};

  // Held output, under the record's stdout_mu.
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

  // The output filters and trackers; the reader thread's own, reset when a
  // reader starts.
  screen_clamp::Filter clamp;
  std::atomic<bool> clamp_forget{false};  // the clamp's held bytes are to be dropped
  bracketed_paste::Detector bp_detect;
  // The local terminal's bracketed paste stays on while the attach runs:
  // the remote program's switches of it never reach the terminal (bp_detect
  // has seen them first), so a paste is always bracketed.
  bracketed_paste::ModeGuard paste_guard;
  // The remote shell's directory, made with the box's host names when the
  // first stream starts; null before (and in tests that do without).
  std::atomic<std::shared_ptr<remote_cwd::Observer>> remote_cwd;
  std::once_flag remote_cwd_once;
  program_resume::Scanner resume_strip;
  status_strip::Filter status_strip;
  title_guard::Filter title_guard;
  kitty_kbd::Detector kitty_detect;
  mouse_mode::Detector mouse_detect;
  // The nest markers and the nested state; its queue feeds the key loop.
  nest::Follower nest;

  OutputHooks hooks;
};

// --- the reader --------------------------------------------------------------

// The body of one stream's reader thread (the stream part's reader hook):
// forgets what an earlier stream left half seen, then reads frames from
// `in` until the stream ends or a closed frame arrives, filtering and
// drawing each in turn on this thread, the one owner of the output side's
// state (no hand-over between threads for a keystroke's echo to wait for);
// the end is reported on the run's drop queue after the last frame is
// drawn, and then this returns.
// Should anything escape, the terminal is restored before it goes on.
void ReadStream(const std::shared_ptr<AttachSession>& s, const std::shared_ptr<MutableStream>& stream,
                base::Reader& in);

// Routes one frame; true ends the reader.
bool DispatchFrame(AttachSession& s, std::uint8_t type, std::string_view payload);

// One output frame (16, 17 or 25).
void HandleOutputFrame(AttachSession& s, std::uint8_t type, std::string_view payload);

// The first replay's prefix cut, stored as the consumed offset: the payload
// without it, and the plan: 'B' when the daemon's offset is above 0, 'A'
// otherwise.
struct ReplayBaseline {
  std::string_view payload;
  char plan = 'A';
  std::optional<std::int64_t> offset;  // the prefix's offset, when the replay carried one
};
ReplayBaseline TakeReplayBaseline(AttachSession& s, std::string_view payload);

// The output filters in order; colour-query replies are sent at once.
std::string FilterOutputFrame(AttachSession& s, std::uint8_t type, std::string_view payload);

// Follows the alternate screen and the remote keyboard and mouse modes (the
// remote rows leave none to a box while a nested client is on); on a
// leave from the alternate screen with modes still on, their undoing is put
// right after the leave (then `healed` holds the bytes to draw instead).
struct TrackedModes {
  std::optional<std::string> healed;
  session::ScreenMove move;
};
TrackedModes TrackScreenModes(AttachSession& s, std::string_view payload, bool nested);

// What undoes the keyboard and mouse modes a remote program left on; resets
// the trackers it reports.
std::string AltExitHeal(AttachSession& s);

// Under stdout_mu: true when the bytes are not to be written now (held under
// the lock screen or a box, or dropped under a full-screen view).
bool GateFrame(AttachSession& s, std::uint8_t type, std::string_view bytes);

// Releases what the lock screen (FlushLockBufLocked) or a box
// (FlushBoxBufLocked) held, with stdout_mu held: written unless discard,
// then emptied with its mark; a held divider counts as on the screen once
// written. The lock's mark is reported even when discarded (the prompt went
// by under it); the box's only when written.
struct HeldFlush {
  bool written = false;  // held bytes reached the terminal
  bool mark = false;     // a shell prompt was among them
};
HeldFlush FlushLockBufLocked(AttachSession& s, bool discard);
HeldFlush FlushBoxBufLocked(AttachSession& s, bool discard);
// With stdout_mu held, as the lock closes the box: what the box held goes
// behind the lock, ahead of what the lock holds, to be written at the
// unlock.
void MoveBoxBufToLockLocked(AttachSession& s);

// A full-screen view gave the screen back: when output was dropped under it,
// the daemon is asked for a repaint (once).
void PayOwedRepaint(AttachSession& s);

// Writes bytes to the screen as they are (under stdout_mu).
void WriteThrough(AttachSession& s, std::string_view bytes);
// The pieces written in order, as one write of them joined.
void WriteThrough(AttachSession& s, std::initializer_list<std::string_view> pieces);

// The attach's screen as a writer for a full-screen view: each write goes
// out whole under stdout_mu, so no other output of the attach lands inside it.
class SessionWriter final : public base::Writer {
 public:
  explicit SessionWriter(AttachSession& s) : s_(s) {}
  base::Error Write(std::string_view data) override;

 private:
  AttachSession& s_;
};

// The host names a remote shell's directory reports may carry: the box's
// names and ssh hosts, and this machine's name for the local box.
std::vector<std::string> RemoteCwdHosts(const AttachSession& s);

// The remote shell's last reported directory; empty before one is seen.
std::string RemoteCwdPath(const AttachSession& s);

// Forgets what a nested client left in the remote-mode trackers and the
// clamp: the paste detector, the kitty depth, the mouse state (unknown).
void ForgetNestedModes(AttachSession& s);

// Fills the key loop's wiring with what the output side owns: the nest
// follower, the remote mouse state, the screen writer, the nested modes'
// forgetting.
void WireOutputForKeys(AttachSession& s);

// --- names -------------------------------------------------------------------

// Shows a name: stored in the session's record, and the title written again
// from the composer's name (which the caller has set).
void ShowSessionName(AttachSession& s, std::string_view name, bool connected);

// Follows a rename seen in a fresh listing into the composer's name, the
// local record and the title.
std::optional<std::string> FollowSessionRename(AttachSession& s, const protocol::SessionInfo& listed, bool connected);

// A scroll the attach made on the terminal (a box opening room): rows
// 1..bottom up n, the cursor with them; the tracker and the kept screen
// follow it.
void FollowScreenScroll(AttachSession& s, int bottom, int n);

// The bytes that put back local rows from..to (1-based) from the kept
// screen; nothing without one, or when it cannot say.
std::optional<std::string> CoveredRows(AttachSession& s, int from, int to);

}  // namespace vantel::app::attach
