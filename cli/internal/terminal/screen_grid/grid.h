// A small reader and writer of screen images in the byte form the screen
// serialiser produces: Parse reads such bytes into a fixed-size Grid without
// a terminal emulator, Render cuts a viewport out of a grid as rows of exactly
// the viewport's width, CursorInView places the grid's cursor in that
// viewport, and BreakWraps inserts explicit line breaks so that a stream drawn
// for a wide terminal stays readable on a narrower one.
//
// Character widths are those of CharWidth.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantel::screen_grid {

// One character position of a parsed screen.
struct Cell {
  char32_t Rune = 0;  // 0: empty
  // The cell's pen: its index in the grid's Pens, which holds the SGR
  // parameter text in force when the cell was written. 0 is the empty pen
  // (plain text).
  std::uint32_t Pen = 0;
  // The right half of a double-width character written in the cell before.
  bool Spacer = false;
  // Pens compare by index, so cells compare within one grid.
  bool operator==(const Cell&) const = default;
};

// The SGR parameter texts (such as "1;31") of a grid's cells, as they stood
// in the bytes, in one buffer. A screen has thousands of cells and far fewer
// pen changes, and a string per cell, or per pen, made a full-screen parse
// several times slower. The same text may sit at two indices.
class PenTable {
 public:
  // A new index for text; 0 (the empty pen) once the indices run out.
  std::uint32_t Add(std::string_view text);
  // The text of index i; empty for 0 and for an index out of range.
  std::string_view Text(std::uint32_t i) const {
    if (i == 0 || i >= ends_.size()) return {};
    return std::string_view(bytes_).substr(ends_[i - 1], ends_[i] - ends_[i - 1]);
  }
  // The number of indices, the empty pen included.
  std::size_t Size() const { return ends_.size(); }

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_{0};  // pen i is bytes_[ends_[i - 1], ends_[i])
};

// A parsed screen: Rows rows of Cols cells.
struct Grid {
  int Cols = 0, Rows = 0;  // at least 1 after Parse
  std::vector<std::vector<Cell>> Cells;
  // Per row: text ran past the last column and continued on the next row.
  std::vector<bool> Wrapped;
  int CursorRow = 0, CursorCol = 0;  // zero-based, always inside the grid
  bool CursorOn = true;
  bool Alt = false;  // the bytes switched to the alternate screen
  PenTable Pens;
  // The zero-width code points (combining marks and the like) written after
  // a cell's rune, by row * Cols + column; few cells have any, so they live
  // beside the cells rather than in them.
  std::unordered_map<std::size_t, std::u32string> Marks;

  // The pen text of a cell of this grid; empty for plain text.
  std::string_view PenText(const Cell& c) const { return Pens.Text(c.Pen); }
  // The marks of the cell at (row, col); empty for most cells.
  std::u32string_view MarksAt(int row, int col) const {
    if (Marks.empty() || row < 0 || col < 0 || col >= Cols) return {};
    auto it = Marks.find(static_cast<std::size_t>(row) * static_cast<std::size_t>(Cols) + static_cast<std::size_t>(col));
    return it == Marks.end() ? std::u32string_view() : std::u32string_view(it->second);
  }
};

// The columns a character of a serialised screen takes. What takes none is
// the emulator's call, since the serialiser writes the emulator's zero-width
// marks right after their rune; every other width is the client's own rule
// (text_width::Rune).
int CharWidth(char32_t r);

// Reads data into a cols x rows grid (each raised to 1 when smaller). Nothing
// fails: bytes that end inside a sequence stop the walk there, malformed
// UTF-8 reads as U+FFFD one byte at a time, and the grid never scrolls (text
// past the bottom overwrites the last row). A character that does not fit in
// the rest of a row continues at the start of the next one, except at the
// start of a row: a double-width character in a one-column grid stays there,
// without its spacer. Zero-width characters join the cell before the column,
// as the serialiser writes them after their rune; with nothing before them on
// the row they are dropped, and writing or erasing a cell drops its marks.
Grid Parse(std::string_view data, int cols, int rows);

// Exactly height rows (at least 1) of the viewport at (top, left), each a
// string of exactly width display columns (at least 1) that begins and ends
// with an SGR reset. The viewport is moved back inside the grid where it can
// be; cells outside the grid render as blanks. Pens are compared by text, so
// a hand-built grid may hold the same text at several indices.
std::vector<std::string> Render(int top, int left, int height, int width, const Grid& grid);
// The one row Render gives for the viewport (row, left, 1, width), appended
// to out: a painter writing many rows into one buffer copies none of them.
void RenderRowTo(int row, int left, int width, const Grid& grid, std::string& out);

struct ViewCursor {
  int Row = 0, Col = 0;  // relative to the viewport
  bool Visible = false;  // shown and inside the viewport
};

// Where the grid's cursor falls in the viewport, clamped as Render does.
ViewCursor CursorInView(int top, int left, int height, int width, const Grid& grid);

// data with "\r\n" inserted before every character that would run past width
// columns (never at the start of a line); escape sequences are copied as they
// stand and take no room, and only CR and cursor positions (CSI H and f) move
// the column counted. data unchanged when width <= 0.
std::string BreakWraps(std::string_view data, int width);

}  // namespace vantel::screen_grid
