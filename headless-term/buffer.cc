#include "headless-term/buffer.h"

#include <algorithm>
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

Buffer::Buffer(int rows, int cols, std::shared_ptr<ScrollbackProvider> scrollback)
    : rows_(std::max(rows, 0)), cols_(std::max(cols, 0)), scrollback_(std::move(scrollback)) {
  owned_.assign(static_cast<std::size_t>(rows_), Line(static_cast<std::size_t>(cols_), Cell()));
  SetSlots();
  blank_row_.assign(static_cast<std::size_t>(cols_), BlankDirty());
  wrapped_.assign(static_cast<std::size_t>(rows_), 0);
  all_dirty_.assign(static_cast<std::size_t>(rows_), 0);
  rows_not_all_dirty_ = rows_;
  tab_stop_.assign(static_cast<std::size_t>(cols_), 0);
  for (int c = 0; c < cols_; c += 8) tab_stop_[static_cast<std::size_t>(c)] = 1;
}

void Buffer::SetSlots() {
  slots_.resize(owned_.size());
  rows_ptr_.resize(owned_.size());
  for (std::size_t r = 0; r < owned_.size(); ++r) {
    slots_[r] = &owned_[r];
    rows_ptr_[r] = owned_[r].data();
  }
}

void Buffer::SetWrapped(int row, bool on) {
  if (row < 0 || row >= rows_) return;
  wrapped_[static_cast<std::size_t>(row)] = on;
  has_dirty_ = true;
}

void Buffer::SetTabStop(int col, bool on) {
  if (col < 0 || col >= cols_) return;
  tab_stop_[static_cast<std::size_t>(col)] = on;
}

void Buffer::ClearTabStops() { std::fill(tab_stop_.begin(), tab_stop_.end(), 0); }

void Buffer::MarkRow(std::size_t r) {
  if (all_dirty_[r]) return;
  --rows_not_all_dirty_;
  Cell* row = rows_ptr_[r];
  for (int c = 0; c < cols_; ++c) row[c].Flags |= CellFlagDirty;
  all_dirty_[r] = 1;
}

void Buffer::BlankRow(std::size_t r) {
  // A copy of the blank row is a plain memcpy, faster than any fill loop.
  std::memcpy(rows_ptr_[r], blank_row_.data(), blank_row_.size() * sizeof(Cell));
  if (!all_dirty_[r]) --rows_not_all_dirty_;
  all_dirty_[r] = 1;
}

void Buffer::ClearRow(int row) {
  if (row < 0 || row >= rows_) return;
  BlankRow(static_cast<std::size_t>(row));
  has_dirty_ = true;
}

void Buffer::ClearRowRange(int row, int start, int end) {
  if (row < 0 || row >= rows_) return;
  start = std::max(start, 0);
  end = std::min(end, cols_);
  if (start >= end) return;
  std::memcpy(rows_ptr_[static_cast<std::size_t>(row)] + start, blank_row_.data(),
              static_cast<std::size_t>(end - start) * sizeof(Cell));
  has_dirty_ = true;
}

void Buffer::ClearAll() {
  for (std::size_t r = 0; r < slots_.size(); ++r) BlankRow(r);
  marks_.clear();
  has_dirty_ = true;
}

void Buffer::AddMark(int row, int col, char32_t r) {
  Cell* c = At(row, col);
  if (c == nullptr) return;
  if (c->hasMarks) {
    std::u32string& m = marks_[c];
    if (m.size() < kMaxMarksPerCell) m.push_back(r);
  } else {
    // Overwritten cells leave their entries behind; sweep them before the
    // store outgrows the screen.
    if (marks_.size() >= static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_)) SweepMarks();
    marks_[c] = std::u32string(1, r);
    c->hasMarks = true;
  }
  c->Flags |= CellFlagDirty;
  has_dirty_ = true;
}

std::u32string_view Buffer::Marks(int row, int col) const {
  const Cell* c = At(row, col);
  if (c == nullptr || !c->hasMarks) return {};
  auto it = marks_.find(c);
  return it == marks_.end() ? std::u32string_view() : std::u32string_view(it->second);
}

std::vector<std::u32string> Buffer::TakeMarks() {
  std::vector<std::u32string> out;
  for (std::size_t r = 0; r < slots_.size() && !marks_.empty(); ++r) {
    Cell* row = rows_ptr_[r];
    for (int c = 0; c < cols_; ++c) {
      if (!row[c].hasMarks) continue;
      auto it = marks_.find(row + c);
      out.push_back(it == marks_.end() ? std::u32string() : std::move(it->second));
    }
  }
  marks_.clear();
  return out;
}

void Buffer::SetMarks(int row, int col, std::u32string marks) {
  Cell* c = At(row, col);
  if (c == nullptr) return;
  c->hasMarks = !marks.empty();
  if (marks.empty()) return;
  if (marks.size() > kMaxMarksPerCell) marks.resize(kMaxMarksPerCell);
  marks_[c] = std::move(marks);
}

void Buffer::MoveMarks(const Cell* from, const Cell* to) {
  auto it = marks_.find(from);
  if (it == marks_.end()) {
    marks_.erase(to);
    return;
  }
  std::u32string m = std::move(it->second);
  marks_.erase(it);
  marks_[to] = std::move(m);
}

void Buffer::SweepMarks() {
  std::erase_if(marks_, [](const auto& e) { return !e.first->hasMarks; });
}

void Buffer::DropRowMarks(const Line& row) {
  for (const Cell& c : row) {
    if (c.hasMarks) marks_.erase(&c);
  }
}

void Buffer::RotateRows(std::size_t first, std::size_t mid, std::size_t last) {
  auto f = static_cast<std::ptrdiff_t>(first), m = static_cast<std::ptrdiff_t>(mid), l = static_cast<std::ptrdiff_t>(last);
  if (mid - first == 1) {
    // One row leaving the top of the range, as a line feed scrolls: one
    // memmove per array.
    Line* s = slots_[first];
    Cell* p = rows_ptr_[first];
    std::uint8_t w = wrapped_[first], d = all_dirty_[first];
    const std::size_t k = last - first - 1;
    std::memmove(&slots_[first], &slots_[first + 1], k * sizeof(Line*));
    std::memmove(&rows_ptr_[first], &rows_ptr_[first + 1], k * sizeof(Cell*));
    std::memmove(&wrapped_[first], &wrapped_[first + 1], k);
    std::memmove(&all_dirty_[first], &all_dirty_[first + 1], k);
    slots_[last - 1] = s;
    rows_ptr_[last - 1] = p;
    wrapped_[last - 1] = w;
    all_dirty_[last - 1] = d;
    return;
  }
  std::rotate(slots_.begin() + f, slots_.begin() + m, slots_.begin() + l);
  std::rotate(rows_ptr_.begin() + f, rows_ptr_.begin() + m, rows_ptr_.begin() + l);
  std::rotate(wrapped_.begin() + f, wrapped_.begin() + m, wrapped_.begin() + l);
  std::rotate(all_dirty_.begin() + f, all_dirty_.begin() + m, all_dirty_.begin() + l);
}

void Buffer::ScrollUp(int top, int bottom, int n) {
  if (n <= 0 || top >= bottom) return;
  top = std::max(top, 0);
  bottom = std::min(bottom, rows_);
  if (top >= bottom) return;
  n = std::min(n, bottom - top);
  // A region that starts at row 0 feeds the scrollback, whatever its bottom.
  // Every scrollback is handed the rows: a limit of 0 or less means no limit
  // (the no-op scrollback drops them itself), so no history is lost to it.
  // The scrollback may take a row's cells and leave it others of any size,
  // which the row is blanked into below.
  if (top == 0 && scrollback_) {
    for (int r = 0; r < n; ++r) {
      Line& row = *slots_[static_cast<std::size_t>(r)];
      if (!marks_.empty()) DropRowMarks(row);
      scrollback_->PushTake(row, wrapped_[static_cast<std::size_t>(r)] != 0);
      if (row.size() != static_cast<std::size_t>(cols_)) row.resize(static_cast<std::size_t>(cols_));
      rows_ptr_[static_cast<std::size_t>(r)] = row.data();
    }
  }
  RotateRows(static_cast<std::size_t>(top), static_cast<std::size_t>(top + n), static_cast<std::size_t>(bottom));
  // Once every row carries its marks (as soon as each was written or
  // blanked once) the moved rows need no look.
  for (int r = top; r < bottom - n && rows_not_all_dirty_ > 0; ++r) {
    if (!all_dirty_[static_cast<std::size_t>(r)]) MarkRow(static_cast<std::size_t>(r));
  }
  for (int r = bottom - n; r < bottom; ++r) {
    BlankRow(static_cast<std::size_t>(r));
    wrapped_[static_cast<std::size_t>(r)] = 0;
  }
  has_dirty_ = true;
}

void Buffer::ScrollDown(int top, int bottom, int n) {
  if (n <= 0 || top >= bottom) return;
  top = std::max(top, 0);
  bottom = std::min(bottom, rows_);
  if (top >= bottom) return;
  n = std::min(n, bottom - top);
  RotateRows(static_cast<std::size_t>(top), static_cast<std::size_t>(bottom - n), static_cast<std::size_t>(bottom));
  for (int r = top + n; r < bottom && rows_not_all_dirty_ > 0; ++r) {
    if (!all_dirty_[static_cast<std::size_t>(r)]) MarkRow(static_cast<std::size_t>(r));
  }
  for (int r = top; r < top + n; ++r) {
    BlankRow(static_cast<std::size_t>(r));
    wrapped_[static_cast<std::size_t>(r)] = 0;
  }
  has_dirty_ = true;
}

void Buffer::InsertBlanks(int row, int col, int n) {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_ || n <= 0) return;
  Cell* cells = rows_ptr_[static_cast<std::size_t>(row)];
  int keep = std::max(cols_ - col - n, 0);  // cells that shift right and stay
  for (int c = col + keep - 1; c >= col; --c) {
    cells[static_cast<std::size_t>(c + n)] = cells[static_cast<std::size_t>(c)];
    cells[static_cast<std::size_t>(c + n)].Flags |= CellFlagDirty;
    if (cells[c].hasMarks) MoveMarks(cells + c, cells + c + n);
  }
  std::fill(cells + col, cells + std::min(col + n, cols_), BlankDirty());
  has_dirty_ = true;
}

void Buffer::DeleteChars(int row, int col, int n) {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_ || n < 1) return;
  Cell* cells = rows_ptr_[static_cast<std::size_t>(row)];
  for (int c = col; c < cols_ - n; ++c) {
    cells[static_cast<std::size_t>(c)] = cells[static_cast<std::size_t>(c + n)];
    cells[static_cast<std::size_t>(c)].Flags |= CellFlagDirty;
    if (cells[c].hasMarks) MoveMarks(cells + c + n, cells + c);
  }
  std::fill(cells + std::max(col, cols_ - n), cells + cols_, BlankDirty());
  has_dirty_ = true;
}

void Buffer::Resize(int rows, int cols) {
  if (rows <= 0 || cols <= 0) return;
  std::vector<Line> owned(static_cast<std::size_t>(rows), Line(static_cast<std::size_t>(cols), Cell()));
  std::unordered_map<const Cell*, std::u32string> marks;
  for (int r = 0; r < rows; ++r) {
    Cell* row = owned[static_cast<std::size_t>(r)].data();
    if (r < rows_) {
      // Anchored at the top-left: cut or extend each row at the right edge.
      const Cell* old = rows_ptr_[static_cast<std::size_t>(r)];
      const int n = std::min(cols, cols_);
      std::copy_n(old, n, row);
      for (int c = 0; c < n && !marks_.empty(); ++c) {
        if (!row[c].hasMarks) continue;
        auto it = marks_.find(old + c);
        if (it == marks_.end()) {
          row[c].hasMarks = false;
        } else {
          marks.emplace(row + c, std::move(it->second));
        }
      }
    }
    for (int c = 0; c < cols; ++c) row[c].Flags |= CellFlagDirty;
  }
  marks_ = std::move(marks);
  owned_ = std::move(owned);
  SetSlots();
  blank_row_.assign(static_cast<std::size_t>(cols), BlankDirty());
  wrapped_.resize(static_cast<std::size_t>(rows), 0);
  all_dirty_.assign(static_cast<std::size_t>(rows), 1);
  rows_not_all_dirty_ = 0;
  std::size_t old_cols = tab_stop_.size();
  tab_stop_.resize(static_cast<std::size_t>(cols), 0);
  for (std::size_t c = old_cols; c < tab_stop_.size(); ++c) tab_stop_[c] = (c % 8 == 0);
  rows_ = rows;
  cols_ = cols;
  has_dirty_ = true;
}

void Buffer::FillWithE() {
  Cell e = BlankDirty();
  e.Char = U'E';
  for (std::size_t r = 0; r < slots_.size(); ++r) {
    FillCells(rows_ptr_[r], static_cast<std::size_t>(cols_), e);
    all_dirty_[r] = 1;
  }
  rows_not_all_dirty_ = 0;
  has_dirty_ = true;
}

std::string Buffer::LineContent(int row) const {
  if (row < 0 || row >= rows_) return {};
  const Cell* cells = rows_ptr_[static_cast<std::size_t>(row)];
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
