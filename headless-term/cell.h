// One character position of the screen, kept small (24 bytes): colours are
// tagged 32-bit values and the hyperlink and image are table indexes.
#pragma once

#include <cstdint>
#include <string>

#include "headless-term/color.h"

namespace vantel::term {

using CellFlags = std::uint16_t;

inline constexpr CellFlags CellFlagBold = 0x0001;
inline constexpr CellFlags CellFlagDim = 0x0002;
inline constexpr CellFlags CellFlagItalic = 0x0004;
inline constexpr CellFlags CellFlagUnderline = 0x0008;
inline constexpr CellFlags CellFlagDoubleUnderline = 0x0010;
inline constexpr CellFlags CellFlagCurlyUnderline = 0x0020;
inline constexpr CellFlags CellFlagDottedUnderline = 0x0040;
inline constexpr CellFlags CellFlagDashedUnderline = 0x0080;
inline constexpr CellFlags CellFlagBlinkSlow = 0x0100;
inline constexpr CellFlags CellFlagBlinkFast = 0x0200;
inline constexpr CellFlags CellFlagReverse = 0x0400;
inline constexpr CellFlags CellFlagHidden = 0x0800;
inline constexpr CellFlags CellFlagStrike = 0x1000;
inline constexpr CellFlags CellFlagWide = 0x2000;
inline constexpr CellFlags CellFlagWideSpacer = 0x4000;
inline constexpr CellFlags CellFlagDirty = 0x8000;

// The five underline styles; at most one is set.
inline constexpr CellFlags kUnderlineMask = 0x00F8;

// The character of a cell covered by an image.
inline constexpr char32_t kImageCellChar = 0x10EEEE;

// A hyperlink record; cells refer to it by index in the terminal's table.
struct Hyperlink {
  std::string ID;
  std::string URI;
  bool operator==(const Hyperlink&) const = default;
};

// Index of a hyperlink in the terminal's table; 0 is none.
using HyperlinkRef = std::uint16_t;
// Index of an image slice; 0 is none.
using ImageRef = std::uint32_t;

struct Cell {
  char32_t Char = U' ';  // a character 0 reads as a space
  Color Fg = Color::Named(kNamedForeground);
  Color Bg = Color::Named(kNamedBackground);
  Color UnderlineColor;  // none unless set
  CellFlags Flags = 0;
  HyperlinkRef Hyperlink = 0;
  ImageRef Image : 24 = 0;
  // A pad at the end of a row left by a wide character that went on to the
  // next row (set only while reflow is on).
  bool wrapPad : 1 = false;
  // Zero-width code points follow the character; the buffer keeps them in a
  // side store (Buffer::Marks). Set only by the buffer.
  bool hasMarks : 1 = false;

  // Makes the cell blank: space, default colours, no flags, link or image.
  void Reset() { *this = Cell(); }
  bool operator==(const Cell& o) const {
    return Char == o.Char && Fg == o.Fg && Bg == o.Bg && UnderlineColor == o.UnderlineColor &&
           Flags == o.Flags && Hyperlink == o.Hyperlink && Image == o.Image && wrapPad == o.wrapPad &&
           hasMarks == o.hasMarks;
  }
};
static_assert(sizeof(Cell) <= 24, "keep Cell small: a 200x50 screen must stay far below 1 MB");

// The colours and flags given to the characters written next.
struct CellTemplate {
  struct Cell Cell;
};

}  // namespace vantel::term
