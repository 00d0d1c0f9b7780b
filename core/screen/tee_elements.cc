// The characters of a row as the transcript counts them, the pieces of a row
// not yet recorded, and the test whether two rows hold the same line.
#include <cstddef>

#include "core/screen/cell_convert.h"
#include "core/screen/tee_scrollback.h"

namespace vantel::screen {

rowElems rowElements(std::span<const term::Cell> row, bool wrapped) {
  rowElems out;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const term::Cell& c = row[i];
    if (c.Char == 0 || (c.Flags & term::CellFlagWideSpacer) != 0 || c.wrapPad) continue;
    out.Runes.push_back(c.Char);
    out.Cells.push_back(static_cast<int>(i));
  }
  if (!wrapped) {
    // The blanks the emulator leaves after a line's end are not its text.
    while (!out.Runes.empty() && out.Runes.back() == U' ') {
      out.Runes.pop_back();
      out.Cells.pop_back();
    }
    // An empty line still counts as one character.
    if (out.Runes.empty()) {
      out.Runes.push_back(U'\n');
      out.Cells.push_back(-1);
    }
  }
  return out;
}

std::vector<teePiece> unrecordedRuns(std::span<const term::Cell> row, const std::vector<int>& cells,
                                     const std::vector<bool>& flags) {
  std::vector<teePiece> out;
  const int n = static_cast<int>(row.size());
  std::size_t i = 0;
  while (i < cells.size()) {
    if (i < flags.size() && flags[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j + 1 < cells.size() && !(j + 1 < flags.size() && flags[j + 1])) ++j;
    if (cells[i] < 0) {
      out.push_back({0, n});
    } else {
      int end = cells[j] + 1;
      // The empty cells and right halves that belong to the last character.
      while (end < n && (row[static_cast<std::size_t>(end)].Char == 0 ||
                         (row[static_cast<std::size_t>(end)].Flags & term::CellFlagWideSpacer) != 0)) {
        ++end;
      }
      out.push_back({cells[i], end});
    }
    i = j + 1;
  }
  return out;
}

bool sameLine(std::span<const term::Cell> a, std::span<const term::Cell> b) {
  if (a.size() != b.size()) return false;
  Cell x, y;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ConvertCell(a[i], x);
    ConvertCell(b[i], y);
    if (!(x == y)) return false;
  }
  return true;
}

std::vector<bool> alignToEnd(const std::vector<bool>& flags, std::size_t n) {
  if (flags.size() >= n) return std::vector<bool>(flags.end() - static_cast<std::ptrdiff_t>(n), flags.end());
  std::vector<bool> out(n - flags.size(), false);
  out.insert(out.end(), flags.begin(), flags.end());
  return out;
}

}  // namespace vantel::screen
