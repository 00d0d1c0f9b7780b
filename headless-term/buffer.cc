#include "headless-term/buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/utf8.h"

namespace vantel::term {

// Aligned to a cache line: this loop blanks every row a scroll brings in, and
// its speed moved by some 15% with where the linker happened to place it.
[[gnu::aligned(64)]] void FillCells(Cell* dst, std::size_t n, const Cell& proto) {
  static_assert(sizeof(Cell) == 24);
  std::uint64_t w[3];
  std::memcpy(w, &proto, sizeof w);
  auto* out = reinterpret_cast<unsigned char*>(dst);
  for (std::size_t j = 0; j < n; ++j) {
    std::memcpy(out + 24 * j, &w[0], 8);
    std::memcpy(out + 24 * j + 8, &w[1], 8);
    std::memcpy(out + 24 * j + 16, &w[2], 8);
  }
}

namespace {
std::atomic<bool> known_blanks{true};
}  // namespace

void UseKnownBlanks(bool on) { known_blanks.store(on, std::memory_order_relaxed); }

Buffer::Buffer(int rows, int cols, std::shared_ptr<ScrollbackProvider> scrollback)
    : rows_(std::max(rows, 0)), cols_(std::max(cols, 0)), scrollback_(std::move(scrollback)) {
  owned_.assign(static_cast<std::size_t>(rows_), Line(static_cast<std::size_t>(cols_), Cell()));
  SetSlots(0);
  blank_row_.assign(static_cast<std::size_t>(cols_), BlankDirty());
  rows_not_all_dirty_ = rows_;
  tab_stop_.assign(static_cast<std::size_t>(cols_), 0);
  for (int c = 0; c < cols_; c += 8) tab_stop_[static_cast<std::size_t>(c)] = 1;
  memory_scrollback_ = dynamic_cast<MemoryScrollback*>(scrollback_.get());
}

void Buffer::SetSlots(std::uint8_t all_dirty) {
  written_.assign(owned_.size(), WrittenCells::All(static_cast<std::size_t>(cols_)));
  // The wrapped flags of the rows that stay keep their row numbers.
  const std::size_t kept = std::min<std::size_t>(owned_.size(), static_cast<std::size_t>(rows_));
  std::vector<RowSlot> ring(2 * owned_.size() + 1, RowSlot{nullptr, nullptr, 0, 0, 0});
  for (std::size_t r = 0; r < owned_.size(); ++r) {
    ring[r] = RowSlot{&owned_[r], owned_[r].data(), 0, all_dirty, 0};
    if (row_ != nullptr && r < kept) ring[r].wrapped = row_[r].wrapped;
  }
  ring_ = std::move(ring);
  base_ = 0;
  row_ = ring_.data();
}

void Buffer::SetTabStop(int col, bool on) {
  if (col < 0 || col >= cols_) return;
  tab_stop_[static_cast<std::size_t>(col)] = on;
}

void Buffer::ClearTabStops() { std::fill(tab_stop_.begin(), tab_stop_.end(), 0); }

void Buffer::MarkRow(std::size_t r) {
  if (row_[r].all_dirty) return;
  --rows_not_all_dirty_;
  Cell* row = row_[r].cells;
  for (int c = 0; c < cols_; ++c) row[c].Flags |= CellFlagDirty;
  row_[r].all_dirty = 1;
}

void Buffer::BlankWritten(Line* line) {
  // A copy of the blank row is a plain memcpy, faster than any fill loop;
  // the cells known blank already are left alone.
  WrittenCells& w = WrittenOf(line);
  if (!known_blanks.load(std::memory_order_relaxed)) w = WrittenCells::All(static_cast<std::size_t>(cols_));
  if (w.begin < w.end) {
    std::memcpy(line->data() + w.begin, blank_row_.data(), static_cast<std::size_t>(w.end - w.begin) * sizeof(Cell));
  }
  w = {};
}

void Buffer::SettleSlow() {
  BlankWritten(pending_blank_);
  pending_blank_ = nullptr;
}

void Buffer::BlankRow(std::size_t r) {
  BlankWritten(row_[r].line);
  DropRowMarks(static_cast<int>(r));
  if (!row_[r].all_dirty) --rows_not_all_dirty_;
  row_[r].all_dirty = 1;
}

void Buffer::ClearRow(int row) {
  if (row < 0 || row >= rows_) return;
  Settle();
  BlankRow(static_cast<std::size_t>(row));
  has_dirty_ = true;
}

void Buffer::ClearRowRange(int row, int start, int end) {
  if (row < 0 || row >= rows_) return;
  start = std::max(start, 0);
  end = std::min(end, cols_);
  if (start >= end) return;
  Settle();
  std::memcpy(row_[row].cells + start, blank_row_.data(),
              static_cast<std::size_t>(end - start) * sizeof(Cell));
  has_dirty_ = true;
}

void Buffer::ClearAll() {
  Settle();
  for (std::size_t r = 0; r < static_cast<std::size_t>(rows_); ++r) BlankRow(r);
  has_dirty_ = true;
}

Buffer::RowMarks& Buffer::MarksFor(int row) {
  if (row_[row].marks == 0) {
    mark_rows_.emplace_back();
    row_[row].marks = static_cast<std::uint32_t>(mark_rows_.size());
  }
  return mark_rows_[row_[row].marks - 1];
}

Buffer::MarkEntry* Buffer::FindMark(RowMarks& m, int col) {
  for (MarkEntry& e : m) {
    if (e.col == col) return &e;
  }
  return nullptr;
}

void Buffer::AddMark(int row, int col, char32_t r) {
  Cell* c = At(row, col);
  if (c == nullptr) return;
  RowMarks& m = MarksFor(row);
  MarkEntry* e = FindMark(m, col);
  if (c->hasMarks && e != nullptr) {
    if (e->marks.size() < kMaxMarksPerCell) e->marks.push_back(r);
  } else if (e != nullptr) {
    e->marks.assign(1, r);  // the entry an overwritten cell left
    c->hasMarks = true;
  } else {
    // Overwritten cells leave their entries behind; sweep them before the
    // list outgrows the row.
    if (m.size() >= static_cast<std::size_t>(cols_)) SweepMarks(row);
    m.push_back(MarkEntry{col, std::u32string(1, r)});
    c->hasMarks = true;
  }
  c->Flags |= CellFlagDirty;
  has_dirty_ = true;
}

std::u32string_view Buffer::Marks(int row, int col) const {
  const Cell* c = At(row, col);
  if (c == nullptr || !c->hasMarks) return {};
  const RowMarks* m = MarksOf(row);
  if (m == nullptr) return {};
  for (const MarkEntry& e : *m) {
    if (e.col == col) return e.marks;
  }
  return {};
}

std::vector<std::u32string> Buffer::TakeMarks() {
  Settle();
  std::vector<std::u32string> out;
  for (int r = 0; r < rows_; ++r) {
    RowMarks* m = MarksOf(r);
    if (m == nullptr) continue;
    const Cell* row = row_[r].cells;
    for (int c = 0; c < cols_; ++c) {
      if (!row[c].hasMarks) continue;
      MarkEntry* e = FindMark(*m, c);
      out.push_back(e == nullptr ? std::u32string() : std::move(e->marks));
    }
    m->clear();
  }
  return out;
}

void Buffer::SetMarks(int row, int col, std::u32string marks) {
  Cell* c = At(row, col);
  if (c == nullptr) return;
  c->hasMarks = !marks.empty();
  if (marks.empty()) return;
  if (marks.size() > kMaxMarksPerCell) marks.resize(kMaxMarksPerCell);
  RowMarks& m = MarksFor(row);
  if (MarkEntry* e = FindMark(m, col)) {
    e->marks = std::move(marks);
  } else {
    m.push_back(MarkEntry{col, std::move(marks)});
  }
}

void Buffer::MoveMarks(int row, int from, int to) {
  RowMarks* m = MarksOf(row);
  if (m == nullptr) return;
  std::erase_if(*m, [to](const MarkEntry& e) { return e.col == to; });
  if (MarkEntry* e = FindMark(*m, from)) e->col = to;
}

void Buffer::SweepMarks(int row) {
  RowMarks* m = MarksOf(row);
  if (m == nullptr) return;
  const Cell* cells = row_[row].cells;
  std::erase_if(*m, [&](const MarkEntry& e) { return e.col >= cols_ || !cells[e.col].hasMarks; });
}

void Buffer::RotateRows(std::size_t first, std::size_t mid, std::size_t last) {
  if (first == 0 && mid == 1 && last == static_cast<std::size_t>(rows_)) {
    // The whole screen up by one row, as a line feed at its bottom scrolls:
    // the top row's slot goes after the window and the window moves on.
    ring_[base_ + last] = ring_[base_];
    if (++base_ == last) {
      std::memcpy(static_cast<void*>(ring_.data()), ring_.data() + base_, last * sizeof(RowSlot));
      base_ = 0;
    }
    row_ = ring_.data() + base_;
    return;
  }
  if (mid - first == 1) {
    // One row leaving the top of the range: one memmove.
    const RowSlot s = row_[first];
    std::memmove(static_cast<void*>(row_ + first), row_ + first + 1, (last - first - 1) * sizeof(RowSlot));
    row_[last - 1] = s;
    return;
  }
  std::rotate(row_ + first, row_ + mid, row_ + last);
}

void Buffer::ScrollScreenUpOne() {
  if (!defer_blanks_ || rows_ <= 1) {
    ScrollUp(0, rows_, 1);
    return;
  }
  Settle();
  // ScrollUp's steps for this case with the top row's slot read once and
  // stored once, at its new place after the window: the row goes to the
  // scrollback, comes back with the storage it is handed and is owed its
  // blank (DeferBlanks).
  const auto rows = static_cast<std::size_t>(rows_);
  RowSlot s = ring_[base_];
  if (s.marks != 0) mark_rows_[s.marks - 1].clear();
  if (scrollback_) {
    Line& row = *s.line;
    WrittenCells& w = WrittenOf(&row);
    if (memory_scrollback_ != nullptr) {
      memory_scrollback_->PushTakeKnownBlanks(row, s.wrapped != 0, w);
    } else {
      scrollback_->PushTakeKnownBlanks(row, s.wrapped != 0, w);
    }
    if (row.size() != static_cast<std::size_t>(cols_)) {
      row.resize(static_cast<std::size_t>(cols_));
      w = WrittenCells::All(row.size());
    }
    s.cells = row.data();
  }
  if (!s.all_dirty) --rows_not_all_dirty_;
  s.all_dirty = 1;
  s.wrapped = 0;
  ring_[base_ + rows] = s;
  if (++base_ == rows) {
    std::memcpy(static_cast<void*>(ring_.data()), ring_.data() + base_, rows * sizeof(RowSlot));
    base_ = 0;
  }
  row_ = ring_.data() + base_;
  for (std::size_t r = 0; r + 1 < rows && rows_not_all_dirty_ > 0; ++r) {
    if (!row_[r].all_dirty) MarkRow(r);
  }
  pending_blank_ = s.line;
  has_dirty_ = true;
}

void Buffer::ScrollUp(int top, int bottom, int n) {
  if (n <= 0 || top >= bottom) return;
  top = std::max(top, 0);
  bottom = std::min(bottom, rows_);
  if (top >= bottom) return;
  n = std::min(n, bottom - top);
  Settle();
  RotateRows(static_cast<std::size_t>(top), static_cast<std::size_t>(top + n), static_cast<std::size_t>(bottom));
  // A region that starts at row 0 feeds the scrollback, whatever its bottom:
  // the rows that left its top, now the last n of it, oldest first. Every
  // scrollback is handed the rows: a limit of 0 or less means no limit (the
  // no-op scrollback drops them itself), so no history is lost to it. The
  // scrollback may take a row's cells and leave it others of any size,
  // which the row is blanked into below. (Pushed after the rotation, so
  // that the rotation never copies a slot whose cells pointer was just
  // stored: that copy would wait for the store to land, on every line.)
  if (top == 0 && scrollback_) {
    for (int r = bottom - n; r < bottom; ++r) {
      Line& row = *row_[r].line;
      DropRowMarks(r);
      WrittenCells& w = WrittenOf(&row);
      scrollback_->PushTakeKnownBlanks(row, row_[r].wrapped != 0, w);
      // Cells handed back with a span always lie within it; storage of
      // another width is made this width and counts as written.
      if (row.size() != static_cast<std::size_t>(cols_)) {
        row.resize(static_cast<std::size_t>(cols_));
        w = WrittenCells::All(row.size());
      }
      row_[r].cells = row.data();
    }
  }
  // Once every row carries its marks (as soon as each was written or
  // blanked once) the moved rows need no look.
  for (int r = top; r < bottom - n && rows_not_all_dirty_ > 0; ++r) {
    if (!row_[r].all_dirty) MarkRow(static_cast<std::size_t>(r));
  }
  if (n == 1 && defer_blanks_) {
    // Counted as blank and marked now; the cells follow (Settle), or are
    // written whole before anything reads them.
    RowSlot& s = row_[bottom - 1];
    DropRowMarks(bottom - 1);
    if (!s.all_dirty) --rows_not_all_dirty_;
    s.all_dirty = 1;
    s.wrapped = 0;
    pending_blank_ = s.line;
    has_dirty_ = true;
    return;
  }
  for (int r = bottom - n; r < bottom; ++r) {
    BlankRow(static_cast<std::size_t>(r));
    row_[r].wrapped = 0;
  }
  has_dirty_ = true;
}

void Buffer::ScrollDown(int top, int bottom, int n) {
  if (n <= 0 || top >= bottom) return;
  top = std::max(top, 0);
  bottom = std::min(bottom, rows_);
  if (top >= bottom) return;
  n = std::min(n, bottom - top);
  Settle();
  RotateRows(static_cast<std::size_t>(top), static_cast<std::size_t>(bottom - n), static_cast<std::size_t>(bottom));
  for (int r = top + n; r < bottom && rows_not_all_dirty_ > 0; ++r) {
    if (!row_[r].all_dirty) MarkRow(static_cast<std::size_t>(r));
  }
  for (int r = top; r < top + n; ++r) {
    BlankRow(static_cast<std::size_t>(r));
    row_[r].wrapped = 0;
  }
  has_dirty_ = true;
}

void Buffer::InsertBlanks(int row, int col, int n) {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_ || n <= 0) return;
  Settle();
  WrittenOf(row_[row].line) = WrittenCells::All(static_cast<std::size_t>(cols_));
  Cell* cells = row_[row].cells;
  int keep = std::max(cols_ - col - n, 0);  // cells that shift right and stay
  for (int c = col + keep - 1; c >= col; --c) {
    cells[static_cast<std::size_t>(c + n)] = cells[static_cast<std::size_t>(c)];
    cells[static_cast<std::size_t>(c + n)].Flags |= CellFlagDirty;
    if (cells[c].hasMarks) MoveMarks(row, c, c + n);
  }
  std::fill(cells + col, cells + std::min(col + n, cols_), BlankDirty());
  has_dirty_ = true;
}

void Buffer::DeleteChars(int row, int col, int n) {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_ || n < 1) return;
  Settle();
  WrittenOf(row_[row].line) = WrittenCells::All(static_cast<std::size_t>(cols_));
  Cell* cells = row_[row].cells;
  for (int c = col; c < cols_ - n; ++c) {
    cells[static_cast<std::size_t>(c)] = cells[static_cast<std::size_t>(c + n)];
    cells[static_cast<std::size_t>(c)].Flags |= CellFlagDirty;
    if (cells[c].hasMarks) MoveMarks(row, c + n, c);
  }
  std::fill(cells + std::max(col, cols_ - n), cells + cols_, BlankDirty());
  has_dirty_ = true;
}

void Buffer::Resize(int rows, int cols) {
  if (rows <= 0 || cols <= 0) return;
  Settle();
  std::vector<Line> owned(static_cast<std::size_t>(rows), Line(static_cast<std::size_t>(cols), Cell()));
  std::vector<RowMarks> marks(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    Cell* row = owned[static_cast<std::size_t>(r)].data();
    if (r < rows_) {
      // Anchored at the top-left: cut or extend each row at the right edge.
      const Cell* old = row_[r].cells;
      const int n = std::min(cols, cols_);
      std::copy_n(old, n, row);
      RowMarks* m = MarksOf(r);
      for (int c = 0; c < n; ++c) {
        if (!row[c].hasMarks) continue;
        MarkEntry* e = m == nullptr ? nullptr : FindMark(*m, c);
        if (e == nullptr) {
          row[c].hasMarks = false;
        } else {
          marks[static_cast<std::size_t>(r)].push_back(MarkEntry{c, std::move(e->marks)});
        }
      }
    }
    for (int c = 0; c < cols; ++c) row[c].Flags |= CellFlagDirty;
  }
  owned_ = std::move(owned);
  SetSlots(1);
  mark_rows_.clear();
  for (int r = 0; r < rows; ++r) {
    if (marks[static_cast<std::size_t>(r)].empty()) continue;
    mark_rows_.push_back(std::move(marks[static_cast<std::size_t>(r)]));
    row_[r].marks = static_cast<std::uint32_t>(mark_rows_.size());
  }
  blank_row_.assign(static_cast<std::size_t>(cols), BlankDirty());
  rows_not_all_dirty_ = 0;
  std::size_t old_cols = tab_stop_.size();
  tab_stop_.resize(static_cast<std::size_t>(cols), 0);
  for (std::size_t c = old_cols; c < tab_stop_.size(); ++c) tab_stop_[c] = (c % 8 == 0);
  rows_ = rows;
  cols_ = cols;
  written_.assign(owned_.size(), WrittenCells::All(static_cast<std::size_t>(cols_)));
  has_dirty_ = true;
}

void Buffer::FillWithE() {
  Settle();
  Cell e = BlankDirty();
  e.Char = U'E';
  for (std::size_t r = 0; r < static_cast<std::size_t>(rows_); ++r) {
    WrittenOf(row_[r].line) = WrittenCells::All(static_cast<std::size_t>(cols_));
    FillCells(row_[r].cells, static_cast<std::size_t>(cols_), e);
    row_[r].all_dirty = 1;
  }
  rows_not_all_dirty_ = 0;
  has_dirty_ = true;
}

std::string Buffer::LineContent(int row) const {
  if (row < 0 || row >= rows_) return {};
  const Cell* cells = row_[row].cells;
  int last = -1;
  for (int c = cols_ - 1; c >= 0; --c) {
    const Cell& cell = cells[static_cast<std::size_t>(c)];
    if (cell.Char != 0 && cell.Char != U' ' && !(cell.Flags & CellFlagWideSpacer)) {
      last = c;
      break;
    }
  }
  std::string out;
  for (int c = 0; c <= last; ++c) {
    const Cell& cell = cells[static_cast<std::size_t>(c)];
    if (cell.Flags & CellFlagWideSpacer) continue;
    base::utf8::AppendRune(out, cell.Char == 0 ? U' ' : cell.Char);
    if (cell.hasMarks) {
      for (char32_t m : Marks(row, c)) base::utf8::AppendRune(out, m);
    }
  }
  return out;
}

}  // namespace vantel::term
