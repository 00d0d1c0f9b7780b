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
#include "cli/cmd/vantel/view_band.h"
#include "cli/internal/mode_band/mode_band.h"
#include "cli/internal/screen_grid/grid.h"
#include "core/protocol/session_output.h"

namespace vantel::screen {
class Model;
}

namespace vantel::cmd {

struct AttachSession;

// The shade of the cells the writer's screen does not cover.
inline constexpr std::string_view kViewShade = "\x1b[0;38;2;58;62;68m";

// The local copy of the writer's screen and the viewport onto it.
struct ViewPane {
  std::shared_ptr<screen::Model> vt;  // none until the first frame
  int hold_cols = 0, hold_rows = 0;   // the writer's size as the sync told it; 0 until told
  int top = 0, left = 0;              // the viewport, in the grid with scrollback rows in front
  bool is_scrolled = false;           // the user moved the viewport; it no longer follows the cursor
  bool is_held_model = false;         // the model was last fed at the held size
  bool in_history = false;            // the viewport starts in the scrollback rows
  std::string writer;                 // the write gate's writer label
  std::string harness;                // a harness shown in place of the session, or empty
  ViewBandInfo band;
  std::optional<mode_band::Band> lost;  // shown instead of the view band while set
  ViewChat chat;
  std::vector<BarItem> bar;  // the tappable stretches of row 1 as last painted

  // Feeds the model at the held size when known, else at cols × rows (each
  // at least 1): made when absent, reset on reset, resized when the size
  // differs.
  void Feed(bool reset, std::string_view payload, int cols, int rows);
  // The writer's size; sizes not above 0 are ignored. An existing model
  // takes it at once.
  void HoldSize(int cols, int rows);

  struct GridView {
    screen_grid::Grid grid;
    int scrollback = 0;  // rows of scrollback put in front of the screen rows
  };
  // The model's screen as a grid, with up to four screens of scrollback in
  // front on the primary screen; an empty 1 × 1 grid without a model.
  GridView Grid() const;

  struct Viewport {
    int top = 0, left = 0, height = 1, width = 1;
    bool operator==(const Viewport&) const = default;
  };
  // Places the viewport (h rows, w columns) in the grid: following the cursor
  // unless scrolled, never above the first live row while following.
  Viewport Place(int scrollback, int h, int w, const screen_grid::Grid& grid);

  // One whole frame for a view area of cols × rows: the band on row 1, the
  // viewport below, the spare cells shaded, the cursor placed last.
  std::string Frame(int cols, int rows);

  // The band row at width and its tappable stretches.
  std::pair<std::string, std::vector<BarItem>> Tag(int width) const;
  std::vector<std::string> BandNotes() const;

  // Back to empty: no model, no held size, nothing shown.
  void Clear();

 private:
  // The scrollback part of the grid as last parsed: lines that scrolled off
  // do not change, so a paint re-reads them only after more scrolled off or
  // the model was reset or resized.
  struct ScrollbackCache {
    const screen::Model* model = nullptr;
    std::uint64_t scrolled = 0;
    std::pair<int, int> size;
    std::shared_ptr<const screen_grid::Grid> grid;  // null: no scrollback
    bool valid = false;
  };
  mutable ScrollbackCache sb_;
  // The scrollback lines (up to four screens) as one grid; null when none.
  std::shared_ptr<const screen_grid::Grid> ScrollbackGrid() const;
};

// What opening the view sync gives: the records, in order, and the stop
// operation that closes the stream (once).
struct ViewSync {
  base::Chan<protocol::SessionSyncChunk> records{16};
  std::function<void()> stop;
};
using OpenViewSyncStep = std::function<base::Result<ViewSync>(AttachSession& s)>;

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

// The fields of AttachSession view mode owns.
struct ViewFields {
  ViewPane pane;                      // under stdout_mu
  std::atomic<bool> is_active{false}; // view mode is on
  std::function<void()> stop_sync;    // under stdout_mu; stops the view sync
  // The session's pty size as the daemon last reported it, packed as
  // cols × 65536 + rows; 0 when not known.
  std::atomic<std::uint32_t> pty_geom{0};
  // A frame was fed but not painted, a newer one being queued.
  std::atomic<bool> paint_owed{false};
  // The record itself, for the sync follower's thread (set by the stream's
  // reader).
  std::atomic<std::weak_ptr<AttachSession>> owner;
};

// A packed pty size, when both sides lie between 1 and 1000.
std::optional<std::pair<int, int>> ValidPtyGeom(std::uint32_t packed);

// The terminal area view mode may use: the remote size less the rows a box
// under the view takes (unless the remote alternate screen already leaves
// that many below it).
std::pair<int, int> ViewArea(AttachSession& s);
int ShownBoxRows(AttachSession& s);
// The model size while the writer's size is not held: the pty's size when
// valid, else the view area less the band row.
std::pair<int, int> ViewModelFallback(AttachSession& s);

// One frame while viewing (from the draw thread): modes followed by the
// caller; fed and painted under stdout_mu, then counted as consumed unless a
// repaint answer.
void RenderViewFrame(AttachSession& s, std::uint8_t type, bool reset, std::string_view payload,
                     std::int64_t consumed);
// The same with stdout_mu held. later: a newer frame is already queued, so
// this one is only fed and its paint is owed.
void WriteViewFrameLocked(AttachSession& s, std::uint8_t type, bool reset, std::string_view payload,
                          bool later = false);
// Paints the view when a paint is owed (the draw thread, before it waits).
void PayOwedViewPaint(AttachSession& s);

// Switches view mode on (mouse reports on, the sync opened); a no-op when on.
void EnterViewLocked(AttachSession& s);
// On demotion: enters view mode and asks for a repaint, else repaints.
void EnterViewNow(AttachSession& s);
// Switches view mode off: the sync stopped, the pane forgotten, the screen
// cleared. Writes nothing when view mode was off.
void LeaveView(AttachSession& s);
// Stops the view sync, if it runs (the attach is ending).
void StopViewSync(AttachSession& s);
// Repaints the view when it shows (type 17).
void ReprintView(AttachSession& s);
// Builds and writes one view frame (under stdout_mu).
void PaintViewLocked(AttachSession& s, std::uint8_t type);
// Applies one view sync record: seed and resize hold the writer's size; the
// first seed is the starting picture.
void OnViewSyncChunk(AttachSession& s, const protocol::SessionSyncChunk& chunk);

}  // namespace vantel::cmd
