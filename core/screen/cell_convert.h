// The emulator's cells as the model's own small cells: shared by the model's
// reads and the transcript tee, which compares and hands on rows in the
// model's terms.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/screen/screen.h"
#include "headless-term/cell.h"
#include "headless-term/color.h"

namespace vantel::screen {

inline Color ConvertColor(const term::Color& c) {
  Color out;
  const int v = c.Index();  // a named colour's name is the same field
  switch (c.kind()) {
    case term::Color::kNamed:
      if (v < 16) out = Color{kColorNamed, static_cast<std::uint8_t>(v), 0, 0, 0};
      break;
    case term::Color::kIndexed:
      if (v < 256) out = Color{v < 16 ? kColorNamed : kColorIndexed, static_cast<std::uint8_t>(v), 0, 0, 0};
      break;
    case term::Color::kRGB:
      // The emulator keeps 8-bit channels: the upper halves of the 16-bit
      // channels its RGBA query widens them to.
      out = Color{kColorRGB, 0, c.R(), c.G(), c.B()};
      break;
    case term::Color::kNone:
      break;
  }
  return out;
}

// Writes into the destination field by field: building a Cell and copying
// it whole makes the compiler stage it on the stack and read it back wider
// than it was written, a stall on every cell. Every field is written, so a
// row read into again keeps nothing of the row before.
inline void ConvertCell(const term::Cell& c, Cell& out) {
  out.Rune = static_cast<std::int32_t>(c.Char);
  out.FG = ConvertColor(c.Fg);
  out.BG = ConvertColor(c.Bg);
  const term::CellFlags f = c.Flags;
  out.Attrs.Bold = (f & term::CellFlagBold) != 0;
  out.Attrs.Faint = (f & term::CellFlagDim) != 0;
  out.Attrs.Italic = (f & term::CellFlagItalic) != 0;
  // The model has one underline: the single style; the other four give none.
  out.Attrs.Underline = (f & term::CellFlagUnderline) != 0;
  out.Attrs.Blink = (f & (term::CellFlagBlinkSlow | term::CellFlagBlinkFast)) != 0;
  out.Attrs.Reverse = (f & term::CellFlagReverse) != 0;
  out.Attrs.Strike = (f & term::CellFlagStrike) != 0;
  out.WideSpacer = (f & term::CellFlagWideSpacer) != 0;
  out.Marks = kNoMarks;
}

// One row of converted cells. The emulator leaves the other half of a
// double-width character in place when one half is overwritten or erased; a
// terminal shows such an orphaned half as a blank, and so does the model, or
// a redraw of the row would put everything after it one column off.
// marks_of(i) gives the marks of a cell whose hasMarks bit is set; null
// for rows whose marks were not kept (the scrollback's).
template <class MarksOf>
inline void ConvertRow(const term::Cell* cells, std::size_t n, Row& row, const MarksOf* marks_of) {
  row.resize(n);
  bool marks = false;
  for (std::size_t i = 0; i < n; ++i) {
    ConvertCell(cells[i], row[i]);
    marks |= cells[i].hasMarks;
    const term::CellFlags f = cells[i].Flags;
    if ((f & term::CellFlagWideSpacer) != 0) {
      if (i == 0 || (cells[i - 1].Flags & term::CellFlagWide) == 0) {
        row[i].WideSpacer = false;
        row[i].Rune = U' ';
      }
    } else if ((f & term::CellFlagWide) != 0 && i + 1 < n && (cells[i + 1].Flags & term::CellFlagWideSpacer) == 0) {
      row[i].Rune = U' ';
    }
  }
  if (!marks || marks_of == nullptr) return;
  for (std::size_t i = 0; i < n; ++i) {
    // A wide character blanked above loses its marks with its rune.
    if (cells[i].hasMarks && row[i].Rune == static_cast<std::int32_t>(cells[i].Char)) {
      row[i].Marks = InternMarks((*marks_of)(i));
    }
  }
}

}  // namespace vantel::screen
