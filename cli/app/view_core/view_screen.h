// The local copy of the writer's screen in view mode and the viewport onto
// it: the screen model fed with the writer's frames, the band on row 1, the
// shaded cells the writer's screen does not cover.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/app/view_core/view_band.h"
#include "cli/internal/screen_text/mode_band/mode_band.h"
#include "cli/internal/terminal/screen_grid/grid.h"

namespace vantel::screen {
class Model;
}

namespace vantel::app::view_core {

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

}  // namespace vantel::app::view_core
