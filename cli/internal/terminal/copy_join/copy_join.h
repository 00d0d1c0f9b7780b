// Copy joining: a copy of several terminal rows has one line break per row,
// also where a long line only wrapped because the screen was too narrow. This
// finds the copied lines among the rows the attach drew, decides for each break
// whether the program or the terminal's width made it, and removes the width's.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/internal/terminal/drawn_rows/drawn_rows.h"

namespace vantel::copy_join {

// One logical line rebuilt from drawn rows.
struct Line {
  std::string Text;        // trailing spaces removed
  int Width = 0;           // width all its rows were drawn at; 0 unknown or mixed
  bool Plain = false;      // no background, no reverse, no coloured visible text
  int LastEnd = 0;         // last row: column just past its last visible cell
  bool LastWide = false;   // that last visible cell is a wide character
  bool FirstWide = false;  // the first visible cell of the first row is wide
  bool Wrapped = false;    // one of its rows continued on the next
  bool operator==(const Line&) const = default;
};

enum Outcome : int {
  kJoined = 0,
  kNoBreakRemoved = 1,
  kNotFound = 2,
  kUnknownWidth = 3,
  kAmbiguous = 4,
  kSingle = 5,
  kEmpty = 6,
  kOff = 7,
  kUnavailable = 8,
};

// The outcome's name ("joined", "off", ...); "unknown" for any other value.
std::string_view String(Outcome o);

// Groups drawn rows into logical lines: a line ends at the first row that
// does not continue, or at the last row.
std::vector<Line> LinesFromRows(const std::vector<drawn_rows::Row>& rows);

// The copied text with the width's breaks removed, and how it went. The text
// is empty for every outcome but kJoined.
std::pair<std::string, Outcome> Join(std::string_view copied, const std::vector<Line>& lines);

// The cell width copy joining counts for a code point: 2 for the wide East
// Asian blocks and the common emoji blocks, 1 for everything else.
int CellWidth(char32_t r);

}  // namespace vantel::copy_join
