// Parse: serialised screen bytes into a grid. Only what the serialiser
// writes has an effect (cursor positions, the two erases, the alternate
// screen and cursor modes, SGR pens, CR, LF and text); every other sequence
// is skipped by its length.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "base/utf8.h"
#include "cli/internal/terminal/screen_grid/grid.h"
#include "cli/internal/terminal/screen_grid/seq.h"

namespace vantel::screen_grid {
namespace {

// The most zero-width code points one cell keeps, as the emulator does.
constexpr std::size_t kMaxMarks = 16;

class parseState {
 public:
  parseState(int cols, int rows) {
    g_.Cols = cols;
    g_.Rows = rows;
    g_.Cells.assign(static_cast<std::size_t>(rows), std::vector<Cell>(static_cast<std::size_t>(cols)));
    g_.Wrapped.assign(static_cast<std::size_t>(rows), false);
  }

  void Walk(std::string_view data);

  Grid Finish() && {
    g_.CursorRow = std::clamp(row_, 0, g_.Rows - 1);
    g_.CursorCol = std::clamp(col_, 0, g_.Cols - 1);
    return std::move(g_);
  }

 private:
  void Apply(char final, std::string_view params);
  void Place(char32_t r, int w);
  // Place for each of a run of printable ASCII characters, a row at a time.
  void PlaceText(std::string_view text);
  void EraseRow(std::size_t row, int from) {
    auto& cells = g_.Cells[row];
    for (auto i = static_cast<std::size_t>(std::max(from, 0)); i < cells.size(); ++i) cells[i] = Cell{};
    DropMarks(row, std::max(from, 0), g_.Cols);
  }
  std::size_t Key(std::size_t row, int col) const {
    return row * static_cast<std::size_t>(g_.Cols) + static_cast<std::size_t>(col);
  }
  // Cells [from, to) of a row are written anew: their marks go. Most
  // screens have none, and the text path only pays for the test.
  void DropMarks(std::size_t row, int from, int to) {
    if (!g_.Marks.empty()) [[unlikely]] EraseMarks(row, from, to);
  }
  [[gnu::noinline]] void EraseMarks(std::size_t row, int from, int to) {
    for (int c = from; c < to; ++c) g_.Marks.erase(Key(row, c));
  }
  [[gnu::noinline]] void AddMark(char32_t r);

  // The index of the pen set last, interned on first use by a cell so that
  // pens never drawn with take no room.
  std::uint32_t Pen();

  Grid g_;
  // The row may run below the last one; it is held at Rows, which behaves
  // like any row past the bottom, so that no count of line feeds overflows.
  int row_ = 0, col_ = 0;
  std::uint32_t pen_ = 0;
  bool penSet_ = false;  // pending_ holds a pen not yet interned
  std::string_view pending_;
  // The pens interned last: serialised rows repeat a few styles row after
  // row, and an index found here is shared instead of added again.
  struct Recent {
    std::uint64_t Hash = 0;
    std::uint32_t Id = 0;  // 0: unused
  };
  std::array<Recent, 8> recent_{};
  std::size_t next_ = 0;
};

std::uint32_t parseState::Pen() {
  if (!penSet_) return pen_;
  penSet_ = false;
  // FNV-1a: most pens are new, and a hash rules them out without comparing.
  std::uint64_t h = 14695981039346656037ull;
  for (char ch : pending_) h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
  for (const Recent& r : recent_) {
    if (r.Id != 0 && r.Hash == h && g_.Pens.Text(r.Id) == pending_) return pen_ = r.Id;
  }
  pen_ = g_.Pens.Add(pending_);
  if (pen_ != 0) {
    recent_[next_] = {h, pen_};
    next_ = (next_ + 1) % recent_.size();
  }
  return pen_;
}

void parseState::Walk(std::string_view data) {
  const std::size_t n = data.size();
  std::size_t i = 0;
  while (i < n) {
    auto b = static_cast<unsigned char>(data[i]);
    if (b >= 0x20 && b < 0x7F) {
      std::size_t end = i + 1;
      while (end < n && static_cast<unsigned char>(data[end]) >= 0x20 && static_cast<unsigned char>(data[end]) < 0x7F) {
        ++end;
      }
      PlaceText(data.substr(i, end - i));
      i = end;
      continue;
    }
    if (b == 0x1B) {
      if (i + 1 < n && data[i + 1] == '[') {
        Control c = ScanControl(data, i);
        if (c.How == Control::kEnd) return;
        if (c.How == Control::kFinal) {
          Apply(data[c.At], data.substr(i + 2, c.At - i - 2));
          i = c.At + 1;
        } else {
          i = c.At;  // dropped; the escape byte starts the next sequence
        }
        continue;
      }
      Extent e = EscapeExtent(data, i);
      if (!e.Complete) return;
      i = e.End;
      continue;
    }
    if (b == '\r') {
      col_ = 0;
      ++i;
      continue;
    }
    if (b == '\n') {
      row_ = std::min(row_ + 1, g_.Rows);
      ++i;
      continue;
    }
    if (b < 0x20) {  // other controls have no effect
      ++i;
      continue;
    }
    base::utf8::Decoded d = base::utf8::DecodeRune(data.substr(i));
    Place(d.rune, CharWidth(d.rune));
    i += d.size;
  }
}

void parseState::Apply(char final, std::string_view params) {
  switch (final) {
    case 'H':
    case 'f': {
      Position p = CursorPosition(params, g_.Rows, g_.Cols);
      row_ = p.Row;
      col_ = p.Col;
      break;
    }
    case 'J':
      // Only a whole-screen erase; the partial ones are not written by the
      // serialiser and are left alone.
      if (params.empty() || params == "2") {
        g_.Marks.clear();
        for (std::size_t r = 0; r < g_.Cells.size(); ++r) EraseRow(r, 0);
        g_.Wrapped.assign(g_.Wrapped.size(), false);
      }
      break;
    case 'K':
      // Every form clears to the end of the row.
      if (row_ < g_.Rows) {
        g_.Wrapped[static_cast<std::size_t>(row_)] = false;
        EraseRow(static_cast<std::size_t>(row_), col_);
      }
      break;
    case 'h':
    case 'l':
      if (params == "?1049") {
        g_.Alt = final == 'h';
      } else if (params == "?25") {
        g_.CursorOn = final == 'h';
      }
      break;
    case 'm':
      // Pens replace each other as they stand; nothing is merged.
      if (params.empty() || params == "0") {
        pen_ = 0;
        penSet_ = false;
      } else {
        pending_ = params;
        penSet_ = true;
      }
      break;
    default:
      break;
  }
}

void parseState::AddMark(char32_t r) {
  // Controls and bidirectional embeddings, overrides and isolates are never
  // kept, as in the emulator.
  if (r < 0x20 || (r >= 0x7F && r < 0xA0) || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069)) return;
  const int col = std::min(col_, g_.Cols) - 1;
  if (col < 0) return;
  const auto row = static_cast<std::size_t>(std::min(row_, g_.Rows - 1));
  int at = col;
  if (g_.Cells[row][static_cast<std::size_t>(col)].Spacer && col > 0) --at;  // the left half of a wide character
  std::u32string& m = g_.Marks[Key(row, at)];
  if (m.size() < kMaxMarks) m.push_back(r);
}

void parseState::Place(char32_t r, int w) {
  if (r < 32) return;  // controls have no effect
  if (w <= 0) {
    AddMark(r);
    return;
  }
  // A character that does not fit moves to the next row, unless the row is
  // still empty: a double-width character in a one-column grid fits nowhere,
  // and moving it would only leave an empty row marked as continued.
  if (col_ + w > g_.Cols && col_ > 0) {
    if (row_ >= 0 && row_ + 1 < g_.Rows) g_.Wrapped[static_cast<std::size_t>(row_)] = true;
    row_ = std::min(row_ + 1, g_.Rows);
    col_ = 0;
  }
  // The grid never scrolls: text past the bottom overwrites the last row.
  if (row_ >= g_.Rows) row_ = g_.Rows - 1;
  auto& cells = g_.Cells[static_cast<std::size_t>(row_)];
  Cell& c = cells[static_cast<std::size_t>(col_)];
  const std::uint32_t pen = Pen();
  c = Cell{r, pen, false};
  if (w == 2 && col_ + 1 < g_.Cols) cells[static_cast<std::size_t>(col_ + 1)] = Cell{0, pen, true};
  DropMarks(static_cast<std::size_t>(row_), col_, std::min(col_ + w, g_.Cols));
  col_ += w;
}

void parseState::PlaceText(std::string_view text) {
  const std::uint32_t pen = Pen();
  while (!text.empty()) {
    if (col_ >= g_.Cols) {  // full: the next character wraps, as in Place
      if (row_ + 1 < g_.Rows) g_.Wrapped[static_cast<std::size_t>(row_)] = true;
      row_ = std::min(row_ + 1, g_.Rows);
      col_ = 0;
    }
    if (row_ >= g_.Rows) row_ = g_.Rows - 1;
    Cell* cells = g_.Cells[static_cast<std::size_t>(row_)].data() + col_;
    const std::size_t k = std::min(text.size(), static_cast<std::size_t>(g_.Cols - col_));
    for (std::size_t j = 0; j < k; ++j) cells[j] = Cell{static_cast<unsigned char>(text[j]), pen, false};
    DropMarks(static_cast<std::size_t>(row_), col_, col_ + static_cast<int>(k));
    col_ += static_cast<int>(k);
    text.remove_prefix(k);
  }
}

}  // namespace

std::uint32_t PenTable::Add(std::string_view text) {
  if (ends_.size() > std::numeric_limits<std::uint32_t>::max()) return 0;
  bytes_.append(text);
  ends_.push_back(bytes_.size());
  return static_cast<std::uint32_t>(ends_.size() - 1);
}

Grid Parse(std::string_view data, int cols, int rows) {
  parseState s(std::max(cols, 1), std::max(rows, 1));
  s.Walk(data);
  return std::move(s).Finish();
}

}  // namespace vantel::screen_grid
