// View mode: an attach whose write gate is not writing shows the session as
// the writer sees it. Remote output is not written through; it feeds a local
// screen model held at the writer's terminal size, and the part of that
// model around the writer's cursor is painted below the view band on every
// frame. A writer's screen smaller than this terminal leaves the spare cells
// shaded. The view sync side stream tells the writer's size and gives the
// screen at the moment view mode starts.
//
// The pane is guarded by the record's stdout_mu, which is also the lock of
// every write to the terminal; the ...Locked operations expect it held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/result.h"
#include "cli/app/session/view_fields.h"
#include "cli/app/view_core/view_screen.h"
#include "cli/internal/screen_text/mode_band/mode_band.h"
#include "cli/internal/terminal/screen_grid/grid.h"
#include "core/protocol/session_output.h"

namespace vantel::screen {
class Model;
}

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::view_mode {

// What opening the view sync gives: the records, in order, and the stop
// operation that closes the stream (once).
struct ViewSync {
  base::Chan<protocol::SessionSyncChunk> records{16};
  std::function<void()> stop;
};
using OpenViewSyncStep = std::function<base::Result<ViewSync>(attach::AttachSession& s)>;

// The replaceable opener of the view sync, and a scoped override for tests.
OpenViewSyncStep& ActiveOpenViewSync();
class ScopedOpenViewSync {
 public:
  explicit ScopedOpenViewSync(OpenViewSyncStep step);
  ~ScopedOpenViewSync();
  ScopedOpenViewSync(const ScopedOpenViewSync&) = delete;
  ScopedOpenViewSync& operator=(const ScopedOpenViewSync&) = delete;

 private:
  OpenViewSyncStep saved_;
};


// A packed pty size, when both sides lie between 1 and 1000.
std::optional<std::pair<int, int>> ValidPtyGeom(std::uint32_t packed);

// The terminal area view mode may use: the remote size less the rows a box
// under the view takes (unless the remote alternate screen already leaves
// that many below it).
std::pair<int, int> ViewArea(attach::AttachSession& s);
int ShownBoxRows(attach::AttachSession& s);
// The model size while the writer's size is not held: the pty's size when
// valid, else the view area less the band row.
std::pair<int, int> ViewModelFallback(attach::AttachSession& s);

// One frame while viewing (from the draw thread): modes followed by the
// caller; fed, painted and counted as consumed (unless a repaint answer)
// under stdout_mu.
void RenderViewFrame(attach::AttachSession& s, std::uint8_t type, bool reset, std::string_view payload,
                     std::int64_t consumed);
// The same with stdout_mu held. later: a newer frame is already queued, so
// this one is only fed and its paint is owed.
void WriteViewFrameLocked(attach::AttachSession& s, std::uint8_t type, bool reset, std::string_view payload,
                          bool later = false);
// Paints the view when a paint is owed (the draw thread, before it waits).
void PayOwedViewPaint(attach::AttachSession& s);

// Switches view mode on (mouse reports on, the sync opened unless a harness
// is shown in place of the session); a no-op when on.
void EnterViewLocked(attach::AttachSession& s);
// On demotion: enters view mode and asks for a repaint, else repaints.
void EnterViewNow(attach::AttachSession& s);
// Switches view mode off: the sync stopped, the pane forgotten, the screen
// cleared. Writes nothing when view mode was off.
void LeaveView(attach::AttachSession& s);
// Stops the view sync, if it runs (the attach is ending).
void StopViewSync(attach::AttachSession& s);
// Repaints the view when it shows (type 17).
void ReprintView(attach::AttachSession& s);
// Builds and writes one view frame (under stdout_mu).
void PaintViewLocked(attach::AttachSession& s, std::uint8_t type);
// Applies one view sync record: seed and resize hold the writer's size; the
// first seed is the starting picture when it is in step with the output fed
// (its offset the consumed one, or none given).
void OnViewSyncChunk(attach::AttachSession& s, const protocol::SessionSyncChunk& chunk);

// The band's chat counters now (stdout_mu held): whether the side panel is
// open on its chat tab, the room chat lines not yet seen and the desk's
// drafts plus unread messages.
view_core::ViewChat SyncViewChatLocked(attach::AttachSession& s);

// The writer facts of an attach now.
view_core::ViewBandInfo ViewBandNow(attach::AttachSession& s);

}  // namespace vantel::app::view_mode
