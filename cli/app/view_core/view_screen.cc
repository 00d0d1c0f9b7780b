/*
 * Keeps a local copy of the writer's screen and paints it as one string of escape sequences. Feed
 * creates, resizes and fills the model; Frame parses it, lets Place choose the viewport and draws
 * scrollback and live rows from separate grids. Grid builds the same rows as one joined grid
 * instead. Painting also changes state: Frame stores the tap stretches in bar, and Place updates
 * the viewport fields.
 */
#include "cli/app/view_core/view_screen.h"

#include <algorithm>
#include <utility>

#include "core/screen/screen.h"

namespace vantel::app::view_core {
namespace {

constexpr std::string_view kShadeCell = "░";

void AppendNumber(std::string& out, int n) { out.append(std::to_string(n)); }

void AppendShade(std::string& out, int cells) {
  out.append(kViewShade);
  for (int i = 0; i < cells; ++i) out.append(kShadeCell);
  out.append("\x1b[0m");
}

}  // namespace

void ViewPane::Feed(bool reset, std::string_view payload, int cols, int rows) {
  int c = std::max(cols, 1);
  int r = std::max(rows, 1);
  // A held size overrides the size passed with the frame.
  is_held_model = hold_cols > 0 && hold_rows > 0;
  if (is_held_model) {
    c = hold_cols;
    r = hold_rows;
  }
  if (!vt) {
    vt = screen::NewVTWithTranscript(c, r, nullptr);
    sb_.valid = false;
  } else if (reset) {
    vt->Resize(c, r);
    vt->Reset();
    // After a reset the model pointer, size and scrolled count may all match the cached ones
    // although the content is new, so the cache must be dropped by hand.
    sb_.valid = false;
  } else if (vt->Size() != std::pair<int, int>{c, r}) {
    vt->Resize(c, r);
    sb_.valid = false;
  }
  vt->Feed(payload);
}

void ViewPane::HoldSize(int cols, int rows) {
  if (cols <= 0 || rows <= 0) return;
  hold_cols = cols;
  hold_rows = rows;
  if (vt) vt->Resize(cols, rows);
  sb_.valid = false;
}

std::shared_ptr<const screen_grid::Grid> ViewPane::ScrollbackGrid() const {
  if (!vt || vt->InAltScreen()) return nullptr;
  const std::pair<int, int> size = vt->Size();
  const std::uint64_t scrolled = vt->ScrolledRows();
  if (sb_.valid && sb_.model == vt.get() && sb_.scrolled == scrolled && sb_.size == size) return sb_.grid;
  // Stored as valid with a null grid before reading, so that "no scrollback" is cached too and not
  // looked up on each paint.
  sb_ = ScrollbackCache{vt.get(), scrolled, size, nullptr, true};
  const std::vector<screen::Row> lines = vt->Scrollback(4 * size.second);
  if (lines.empty()) return nullptr;
  // The lines, each encoded on a row of its own, in one parse.
  std::string encoded;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The SGR reset keeps one line's colours from running into the next. No break follows the last
    // line, as the grid has exactly one row per line.
    if (i > 0) encoded.append("\x1b[0m\r\n");
    encoded.append(screen::EncodeLine(lines[i]));
  }
  auto grid = std::make_shared<screen_grid::Grid>(
      screen_grid::Parse(encoded, size.first, static_cast<int>(lines.size())));
  grid->Wrapped.assign(lines.size(), false);
  sb_.grid = grid;
  return grid;
}

ViewPane::GridView ViewPane::Grid() const {
  GridView out;
  if (!vt) {
    out.grid = screen_grid::Parse("", 1, 1);
    return out;
  }
  const auto [cols, rows] = vt->Size();
  out.grid = screen_grid::Parse(screen::serialize(*vt, 0, true), cols, rows);
  const std::shared_ptr<const screen_grid::Grid> sb = ScrollbackGrid();
  if (!sb) return out;
  // A copy, because the cached grid is shared and must stay unchanged.
  screen_grid::Grid back = *sb;
  screen_grid::Grid& g = out.grid;
  const int added = back.Rows;
  // Pens are indices into each grid's own table: the screen's are carried
  // into the scrollback's, once per index.
  std::vector<std::uint32_t> pen_map(g.Pens.Size(), 0);
  for (std::uint32_t i = 1; i < pen_map.size(); ++i) pen_map[i] = back.Pens.Add(g.Pens.Text(i));
  for (std::vector<screen_grid::Cell>& row : g.Cells) {
    for (screen_grid::Cell& c : row) {
      if (c.Pen != 0 && c.Pen < pen_map.size()) c.Pen = pen_map[c.Pen];
    }
  }
  // Marks are keyed by cell position, so they move by whole rows: 10 added rows of 80 columns
  // shift them by 800.
  const std::size_t shift = static_cast<std::size_t>(added) * static_cast<std::size_t>(cols);
  for (auto& [at, m] : g.Marks) back.Marks[at + shift] = std::move(m);
  back.Cells.reserve(back.Cells.size() + g.Cells.size());
  for (std::vector<screen_grid::Cell>& row : g.Cells) back.Cells.push_back(std::move(row));
  back.Wrapped.insert(back.Wrapped.end(), g.Wrapped.begin(), g.Wrapped.end());
  back.Rows = added + g.Rows;
  back.Cols = g.Cols;
  back.CursorRow = added + g.CursorRow;
  back.CursorCol = g.CursorCol;
  back.CursorOn = g.CursorOn;
  back.Alt = g.Alt;
  out.grid = std::move(back);
  out.scrollback = added;
  return out;
}

ViewPane::Viewport ViewPane::Place(int scrollback, int h, int w, const screen_grid::Grid& grid) {
  h = std::max(h, 1);
  const int width = std::max(std::min(w, grid.Cols), 1);
  if (!is_scrolled) {
    // Following keeps the cursor in view: with 96 scrollback rows, h = 23 and the cursor on grid
    // row 119, top is max(96, 97) = 97. At width 80, cursor column 100 gives left = 21.
    top = std::max(scrollback, grid.CursorRow - h + 1);
    left = grid.CursorCol >= width ? grid.CursorCol - width + 1 : 0;
  }
  // The bound is at least scrollback, so a pane taller than the live screen can still start at its
  // first row; the rows left over are shaded.
  top = std::max(0, std::min(top, std::max(scrollback, grid.Rows - h)));
  left = std::max(0, std::min(left, grid.Cols - width));
  in_history = top < scrollback;
  const int height = std::max(1, std::min(h, grid.Rows - top));
  return {top, left, height, width};
}

std::string ViewPane::Frame(int cols, int rows) {
  // The live screen parsed afresh; the scrollback rows in front of it from
  // the cache, drawn from their own grid rather than copied into one.
  const screen_grid::Grid live =
      vt ? screen_grid::Parse(screen::serialize(*vt, 0, true), vt->Size().first, vt->Size().second)
         : screen_grid::Parse("", 1, 1);
  const std::shared_ptr<const screen_grid::Grid> back = ScrollbackGrid();
  const int sb = back ? back->Rows : 0;
  // Carries only sizes and cursor, which is all Place reads, and so avoids joining the cells.
  screen_grid::Grid shape;
  shape.Cols = live.Cols;
  shape.Rows = sb + live.Rows;
  shape.CursorRow = sb + live.CursorRow;
  shape.CursorCol = live.CursorCol;
  const int H = std::max(rows - 1, 1);
  const int W = std::max(cols, 1);
  const Viewport v = Place(sb, H, W, shape);
  std::string out;
  out.reserve(static_cast<std::size_t>(H) * (static_cast<std::size_t>(W) * 4 + 32) + 256);
  out.append("\x1b[?25l\x1b[1;1H\x1b[2K");
  auto [band_row, items] = Tag(W);
  out.append(band_row);
  bar = std::move(items);
  std::vector<std::string> drawn;
  drawn.reserve(static_cast<std::size_t>(v.height));
  // The viewport may straddle both grids: with sb = 96, top = 90 and height 23, 6 rows come from
  // the scrollback and 17 from live row 0 on.
  const int in_back = std::max(0, std::min(v.top + v.height, sb) - v.top);
  if (in_back > 0) drawn = screen_grid::Render(v.top, v.left, in_back, v.width, *back);
  if (v.height > in_back) {
    std::vector<std::string> rest =
        screen_grid::Render(v.top + in_back - sb, v.left, v.height - in_back, v.width, live);
    for (std::string& r : rest) drawn.push_back(std::move(r));
  }
  // Each row below the band is written, drawn or shaded, as the screen is not cleared first. Index
  // 0 lands on terminal row 2.
  for (int i = 0; i < H; ++i) {
    out.append("\x1b[");
    AppendNumber(out, i + 2);
    out.append(";1H");
    if (i < v.height) {
      out.append(drawn[static_cast<std::size_t>(i)]);
      if (v.width < W) AppendShade(out, W - v.width);
    } else {
      AppendShade(out, W);
    }
  }
  out.append("\x1b[0m");
  const int cur_row = sb + live.CursorRow - v.top;
  const int cur_col = live.CursorCol - v.left;
  // The cursor was hidden at the start and is shown again only if it falls inside the viewport.
  if (live.CursorOn && cur_row >= 0 && cur_row < v.height && cur_col >= 0 && cur_col < v.width) {
    out.append("\x1b[");
    AppendNumber(out, cur_row + 2);
    out.push_back(';');
    AppendNumber(out, cur_col + 1);
    out.append("H\x1b[?25h");
  }
  return out;
}

// Assigning a fresh pane also resets the band, chat, tap stretches and scrollback cache.
void ViewPane::Clear() { *this = ViewPane(); }

}  // namespace vantel::app::view_core
