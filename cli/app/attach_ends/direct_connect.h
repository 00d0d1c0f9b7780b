// The direct connect screen: before `-s <sid>` attaches, the box's sessions
// are listed while a connecting box is drawn; a sid the box does not have is
// refused (the flow then shows the picker with a notice), and a session that
// another client holds in the old single-client way is attached only when the
// user says yes to taking it over. Also the launch warning the start-up road
// may leave for the top of this screen.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/result.h"
#include "cli/internal/config/client_config/client_config.h"
#include "core/protocol/session.h"

namespace vantel::terminal_io {
class KeySource;
}
namespace vantel::run_record {
struct RunRecord;
}

namespace vantel::app::attach_ends {

// The one-line warning shown at the top of the next direct connect screen.
void NoteLaunchWarning(std::string text);
// The stored warning, cleared.
std::string TakeLaunchWarning();

// What the direct connect screen shows.
struct DirectBox {
  std::string sid;
  std::string name;     // the local name of the session, may be empty
  std::string user;     // the box user
  std::string warning;  // the launch warning taken for this screen
  client_config::Config cfg;
  // Inside a trell block the block shows the connecting state: nothing of
  // the box is drawn, and the session comes onto a clean terminal.
  bool hidden = false;
  // The terminal's (cols, rows) for Render; unset: the controlling terminal's.
  std::function<std::pair<int, int>()> term_size;

  std::string Render(std::int64_t frame, bool clear, std::string_view hint) const;
  // The connecting box; with clear, the rows above it are erased first (the
  // whole screen when the box does not fit) and the warning drawn on row 1.
  std::string RenderAt(int width, int height, std::int64_t frame, bool clear, std::string_view hint) const;
  // "<client>: warning: " + the warning on one line (controls as spaces),
  // clipped to width − 1 cells; empty without a warning.
  std::string WarningLine(int width) const;

  // The rows the box takes at the bottom of a width × height terminal (0:
  // it does not fit, and is drawn on the cursor's row).
  int RowsAt(int width, int height) const;
  // Before the box is first drawn, with the cursor on `row` (1-based; 0
  // unknown): when the lines down to it reach the rows the box takes, the
  // bytes that push the screen up until the box covers none of them, and the
  // row the cursor is on then (the row the attach opens on).
  struct Room {
    std::string bytes;
    int row = 0;
  };
  Room RoomAt(int row, int width, int height) const;
};

// The screen's ways to the world; tests fill their own.
struct DirectIO {
  std::function<void(std::string_view bytes)> out;
  base::Chan<std::string> keys = base::Chan<std::string>::Nil();  // typed chunks; may be closed
  std::function<void(std::string bytes)> on_bytes;      // typed bytes kept during the wait
  std::function<void()> flush;                          // drops pending and queued keys
  std::function<bool(std::string_view question)> confirm;  // the take-over question: yes?
  std::function<void()> quit;                           // the interrupt: exit 130
  base::Clock* clock = nullptr;                         // null: the default clock
  std::atomic<std::int64_t>* ctrl_c = nullptr;          // the last Ctrl+C (Unix ns; 0 unset)
  // The row the next attach opens on (first_open's probed row), and its
  // move when the box pushes the screen up; null: not known, nothing pushed.
  std::function<int()> open_row;
  std::function<void(int row)> move_open_row;
};
// The screen's standard ways: standard output, the process's key source,
// stdTakeoverConfirm, the interrupt, the default clock, the process-wide
// Ctrl+C time, the probed row of the next attach.
DirectIO StdDirectIO();

using SessionListing = std::function<base::Result<std::vector<protocol::SessionInfo>>()>;

// 0 attach, 1 the user declined the take-over, 2 no such session.
inline constexpr int kDirectAttach = 0;
inline constexpr int kDirectDeclined = 1;
inline constexpr int kDirectMissing = 2;

// The flow's direct-attach check (installed as session_flow's
// DirectTakeoverOK).
int DirectTakeoverOK(const std::string& socket, const std::string& gateway, const std::string& sid,
                     run_record::RunRecord& record);
// Its core: the listing under the connecting box, then the question when
// another client holds the session.
int DirectTakeoverCheck(DirectIO& io, const SessionListing& listing, const DirectBox& box, std::string_view own_fp);
// The take-over question for a listed session; empty when none is asked.
std::string TakeoverQuestion(const protocol::SessionInfo& info, std::string_view own_fp);

// Draws the connecting box while work runs on a thread of its own; typed
// bytes (less Ctrl+C) go to io.on_bytes afterwards. The box is drawn below
// the launching shell's lines: the screen is pushed up first when they reach
// its rows.
base::Result<std::vector<protocol::SessionInfo>> DirectConnecting(DirectIO& io, const DirectBox& box,
                                                                 const SessionListing& work);

// The chunk without its Ctrl+C bytes; a second Ctrl+C within 1 s of the
// first calls io.quit.
std::string DirectCtrlC(std::string_view chunk, DirectIO& io);

// The take-over box: the question with y/n at the terminal's size, answered
// from the key source (y yes; n, q, Esc, Ctrl+C no), pending keys flushed
// afterwards.
bool StdTakeoverConfirm(std::string_view question);
// Its core over given ways: out gets the drawing, next_byte the keys: a
// byte, kTakeoverTimedOut when none came within the wait, nullopt once input
// has ended (which answers no).
inline constexpr int kTakeoverTimedOut = -1;
bool TakeoverConfirm(std::string_view question, int cols, int rows,
                     const std::function<void(std::string_view)>& out,
                     const std::function<std::optional<int>(std::chrono::milliseconds wait)>& next_byte);

// The picker's notice for a sid the box does not have: who asked, and the
// command that attaches it for its owner (whom this client cannot tell).
std::string DirectMissingNotice(std::string_view sid, std::string_view user, const client_config::Config& cfg);

// The local name of sid among user's records of the route's store bucket.
std::string LocalSessionName(std::string_view route_key, std::string_view user, std::string_view sid);

// Installs DirectTakeoverOK into the session flow.
void InstallDirectConnect();

}  // namespace vantel::app::attach_ends
