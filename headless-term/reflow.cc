// Reflow of the primary screen on a width change: the scrollback and the
// screen are joined back into logical lines along their soft wraps, each line
// is laid out anew at the new width, the last rows go on screen and the rest
// back to the scrollback. The cursor and the saved cursor keep pointing at the
// same character.
//
// One pass, one logical line at a time: the line is gathered into a reused
// buffer straight from the stored rows (they stay untouched until the new
// rows are installed), trimmed, laid out into rows of the new width, and the
// buffer is reused for the next line. Empty lines are held back until a later
// line is kept, so the empty rows below the text are dropped without a second
// pass.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "headless-term/terminal.h"

namespace vantel::term {

namespace {

constexpr Color kDefaultFg = Color::Named(kNamedForeground);
constexpr Color kDefaultBg = Color::Named(kNamedBackground);

// A cell that looks like the blank cell; the dirty mark does not count.
bool LooksBlank(const term::Cell& c) {
  return (c.Char == 0 || c.Char == U' ') && (c.Flags & ~CellFlagDirty) == 0 && c.Hyperlink == 0 && c.Image == 0 &&
         !c.hasMarks && !c.UnderlineColor.present() && c.Fg == kDefaultFg && c.Bg == kDefaultBg;
}

// A tracked position: the cursor, or the saved cursor.
struct ReflowPoint {
  int* row = nullptr;  // written at the end
  int* col = nullptr;
  int oldRow = 0;
  int oldCol = 0;
  std::size_t srcRow = 0;  // among the source rows
  long line = -1;          // logical line holding it, -1 until found
  std::size_t offset = 0;  // cell index within that line
  bool placed = false;
  std::size_t newRow = 0;  // among the placed rows
  int newCol = 0;
};

struct CellPos {
  std::size_t row = 0;
  int col = 0;
};

// The rows built so far, each exactly `width` cells long once finished. A
// row is filled by appending and padded with blanks when it is finished, so
// every cell is written once.
class PlacedRows {
 public:
  explicit PlacedRows(int width) : width_(static_cast<std::size_t>(width)), blank_(width_) {}

  std::vector<Line>& rows() { return rows_; }
  std::vector<bool>& wrapped() { return wrapped_; }
  std::size_t size() const { return rows_.size(); }

  void BlankRow() {
    rows_.push_back(blank_);
    wrapped_.push_back(false);
  }

  // Lays one logical line out from a new row. When pos is given it receives
  // the position of every cell index and of the index one past the last.
  void Layout(std::span<const term::Cell> cells, std::vector<CellPos>* pos) {
    const std::size_t w = width_;
    if (pos) pos->resize(cells.size() + 1);
    Line* cur = StartRow();
    const std::size_t n = cells.size();
    std::size_t i = 0;
    while (i < n) {
      // Runs of single cells are copied whole, a row at a time.
      std::size_t run = i;
      while (run < n && !(cells[run].Flags & CellFlagWide)) ++run;
      while (i < run) {
        if (cur->size() == w) cur = NextRow();
        const std::size_t x = cur->size();
        const std::size_t k = std::min(run - i, w - x);
        cur->insert(cur->end(), cells.begin() + static_cast<std::ptrdiff_t>(i),
                    cells.begin() + static_cast<std::ptrdiff_t>(i + k));
        if (pos) {
          for (std::size_t j = 0; j < k; ++j) (*pos)[i + j] = {rows_.size() - 1, static_cast<int>(x + j)};
        }
        i += k;
      }
      if (i == n) break;
      // A wide cell: a pair with the spacer after it, or a single.
      const bool pair = i + 1 < n && (cells[i + 1].Flags & CellFlagWideSpacer);
      const std::size_t g = pair ? std::min<std::size_t>(w, 2) : 1;
      if (cur->size() + g > w) {
        if (g == 2 && cur->size() < w) {
          term::Cell pad;
          pad.wrapPad = true;
          cur->push_back(pad);
        }
        cur = NextRow();
      }
      const std::size_t x = cur->size();
      cur->push_back(cells[i]);
      if (pos) (*pos)[i] = {rows_.size() - 1, static_cast<int>(x)};
      if (pair) {
        if (w == 1) {
          cur->back().Flags &= static_cast<CellFlags>(~CellFlagWide);
        } else {
          cur->push_back(cells[i + 1]);
        }
        if (pos) (*pos)[i + 1] = {rows_.size() - 1, static_cast<int>(std::min(w - 1, x + 1))};
        i += 2;
      } else {
        i += 1;
      }
    }
    if (pos) (*pos)[n] = {rows_.size() - 1, static_cast<int>(cur->size())};
    FinishRow(*cur);
  }

 private:
  Line* StartRow() {
    rows_.emplace_back();
    rows_.back().reserve(width_);
    wrapped_.push_back(false);
    return &rows_.back();
  }
  Line* NextRow() {
    FinishRow(rows_.back());
    wrapped_.back() = true;
    return StartRow();
  }
  // Pads the row with blanks, copied in one block.
  void FinishRow(Line& row) {
    row.insert(row.end(), blank_.begin(), blank_.begin() + static_cast<std::ptrdiff_t>(width_ - row.size()));
  }

  std::size_t width_;
  const Line blank_;  // one row of blank cells
  std::vector<Line> rows_;
  std::vector<bool> wrapped_;
};

// Removes the pad a wide character left at the end of the line when it went
// on to the next row.
void DropWidePad(Line& line, std::span<const term::Cell> next) {
  if (line.empty() || next.empty() || !(next.front().Flags & CellFlagWide)) return;
  const term::Cell& last = line.back();
  if (last.wrapPad && LooksBlank(last)) line.pop_back();
}

// Trailing blanks go; a tracked position past the end keeps its column.
void FitLine(Line& line, std::size_t need) {
  while (line.size() > need && LooksBlank(line.back())) line.pop_back();
  if (line.size() < need) line.resize(need);
}

}  // namespace

void Terminal::ReflowPrimary(int rows, int cols) {
  Buffer& buf = *primary_;
  const int old_rows = buf.Rows();
  term::ScrollbackProvider* sb = buf.Scrollback();
  WrapScrollbackProvider* wsb = sb ? sb->AsWrap() : nullptr;

  // Source rows: the wrap-capable scrollback's lines, oldest first, then the
  // screen's rows. Both are read in place; neither changes before the new
  // rows are installed.
  const std::size_t k = wsb ? static_cast<std::size_t>(std::max(wsb->Len(), 0)) : 0;
  const std::size_t total = k + static_cast<std::size_t>(old_rows);
  auto source = [&](std::size_t i) -> std::pair<std::span<const term::Cell>, bool> {
    if (i < k) {
      const Line* l = wsb->Line(static_cast<int>(i));
      const bool wrapped = wsb->LineWrapped(static_cast<int>(i));
      return {l ? std::span<const term::Cell>(*l) : std::span<const term::Cell>(), wrapped};
    }
    const int r = static_cast<int>(i - k);
    return {buf.RowCells(r), buf.Wrapped(r)};
  };

  // Tracked points; the first one is the anchor.
  std::array<ReflowPoint, 2> points;
  std::size_t npoints = 0;
  auto track = [&](int* row, int* col) {
    ReflowPoint& p = points[npoints++];
    p.row = row;
    p.col = col;
    p.oldRow = *row;
    p.oldCol = *col;
    // A negative row matches no source row.
    p.srcRow = *row < 0 ? total : k + static_cast<std::size_t>(*row);
  };
  if (active_ == primary_.get()) {
    track(&cursor_.Row, &cursor_.Col);
    if (saved_cursor_) track(&saved_cursor_->Row, &saved_cursor_->Col);
  } else if (saved_cursor_) {
    track(&saved_cursor_->Row, &saved_cursor_->Col);
  }
  const ReflowPoint* anchor = npoints > 0 ? &points[0] : nullptr;

  // The screen's marks, in cell order. Reflow keeps the order of the cells
  // that carry marks (none of them looks blank, so none is dropped), so they
  // are handed back in the same order once the rows are placed.
  std::vector<std::u32string> marks = buf.TakeMarks();

  PlacedRows placed(cols);
  placed.rows().reserve(total + 8);
  Line line;
  line.reserve(static_cast<std::size_t>(std::max(cols, buf.Cols())) * 4);
  std::vector<CellPos> pos;
  long line_index = -1;
  // Empty lines not placed yet: [pending_from, line_index).
  long pending_from = 0;

  auto close_line = [&] {
    std::size_t need = 0;
    bool has_points = false;
    for (std::size_t j = 0; j < npoints; ++j) {
      if (points[j].line == line_index) {
        need = std::max(need, points[j].offset);
        has_points = true;
      }
    }
    FitLine(line, need);
    const bool keep = !line.empty() || (anchor != nullptr && anchor->line == line_index);
    if (!keep) return;  // held back: placed only if a later line is kept
    for (long e = pending_from; e < line_index; ++e) {
      placed.BlankRow();
      for (std::size_t j = 0; j < npoints; ++j) {
        if (points[j].line == e) {
          points[j].placed = true;
          points[j].newRow = placed.size() - 1;
          points[j].newCol = 0;
        }
      }
    }
    pending_from = line_index + 1;
    placed.Layout(line, has_points ? &pos : nullptr);
    if (has_points) {
      for (std::size_t j = 0; j < npoints; ++j) {
        if (points[j].line != line_index) continue;
        const CellPos& at = pos[points[j].offset];
        points[j].placed = true;
        points[j].newRow = at.row;
        points[j].newCol = at.col;
      }
    }
  };

  bool prev_wrapped = false;
  for (std::size_t i = 0; i < total; ++i) {
    auto [cells, wrapped] = source(i);
    if (i > 0 && prev_wrapped) {
      DropWidePad(line, cells);
    } else {
      if (i > 0) close_line();
      ++line_index;
      line.clear();
    }
    for (std::size_t j = 0; j < npoints; ++j) {
      if (points[j].srcRow == i) {
        points[j].line = line_index;
        points[j].offset = line.size() + static_cast<std::size_t>(std::max(points[j].oldCol, 0));
      }
    }
    line.insert(line.end(), cells.begin(), cells.end());
    if (i < k) {
      // The scrollback keeps no marks: bits copied into it mean nothing.
      for (auto it = line.end() - static_cast<std::ptrdiff_t>(cells.size()); it != line.end(); ++it) it->hasMarks = false;
    }
    prev_wrapped = wrapped;
  }
  if (total > 0) close_line();

  // The screen shows the last placed rows; the ones before go to the
  // scrollback.
  std::vector<Line>& out = placed.rows();
  std::vector<bool>& out_wrapped = placed.wrapped();
  const std::size_t p = out.size();
  const std::size_t cut = p > static_cast<std::size_t>(rows) ? p - static_cast<std::size_t>(rows) : 0;
  std::size_t next_mark = 0;
  if (!marks.empty()) {
    // Marks of rows that went to the scrollback are lost with them.
    for (std::size_t i = 0; i < cut && i < p; ++i) {
      for (term::Cell& c : out[i]) {
        if (c.hasMarks) {
          c.hasMarks = false;
          ++next_mark;
        }
      }
    }
  }
  buf.Resize(rows, cols);
  for (int r = 0; r < rows; ++r) {
    std::span<term::Cell> dst = buf.RowCells(r);
    const std::size_t src = cut + static_cast<std::size_t>(r);
    if (src < p) {
      std::copy(out[src].begin(), out[src].end(), dst.begin());
      for (term::Cell& c : dst) c.Flags |= CellFlagDirty;
      for (std::size_t c = 0; c < dst.size() && !marks.empty(); ++c) {
        if (!dst[c].hasMarks) continue;
        buf.SetMarks(r, static_cast<int>(c), next_mark < marks.size() ? std::move(marks[next_mark]) : std::u32string());
        ++next_mark;
      }
      buf.SetWrapped(r, out_wrapped[src]);
    } else {
      FillCells(dst.data(), dst.size(), BlankDirty());
      buf.SetWrapped(r, false);
    }
  }
  buf.MarkChanged();

  if (wsb) {
    std::size_t keep = cut;
    // A limit of 0 or less is unlimited: keep every row rather than lose history.
    if (const std::int64_t max = wsb->MaxLines(); max > 0 && static_cast<std::uint64_t>(max) < cut) {
      keep = static_cast<std::size_t>(max);
    }
    std::vector<Line> lines;
    std::vector<bool> flags;
    lines.reserve(keep);
    flags.reserve(keep);
    for (std::size_t i = cut - keep; i < cut; ++i) {
      lines.push_back(std::move(out[i]));
      flags.push_back(out_wrapped[i]);
    }
    wsb->ReplaceWrapped(std::move(lines), std::move(flags));
  } else if (sb) {
    for (std::size_t i = 0; i < cut; ++i) sb->Push(out[i]);
  }

  for (std::size_t j = 0; j < npoints; ++j) {
    const ReflowPoint& pt = points[j];
    long row;
    int col;
    if (pt.placed) {
      row = static_cast<long>(pt.newRow) - static_cast<long>(cut);
      col = pt.newCol;
    } else {
      row = std::min(pt.oldRow, rows - 1);
      col = std::min(pt.oldCol, cols - 1);
    }
    if (row < 0) {
      // Its text went to the scrollback.
      row = 0;
      col = 0;
    }
    *pt.row = static_cast<int>(row);
    *pt.col = std::clamp(col, 0, cols);
  }
  primary_rows_cut_on_alternate_ = 0;
}

}  // namespace vantel::term
