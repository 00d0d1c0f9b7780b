// The escape-sequence rules shared by Parse and BreakWraps.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantel::screen_grid {

inline constexpr char kEsc = '\x1b';

// The extent of the sequence that starts with the escape byte at data[p].
struct Extent {
  std::size_t End;  // one past the sequence's last byte
  bool Complete;    // false: the data ended inside it (End is data.size())
};

// The length rule for any sequence but a control sequence: string sequences
// (OSC, DCS, SOS, PM, APC) run to a BEL, to just before the next escape byte
// or to the end; a single byte in 0x30-0x7E ends an escape; intermediates are
// skipped up to their final byte; any other byte is not part of it.
Extent EscapeExtent(std::string_view data, std::size_t p);

// A control sequence "ESC [" starting at data[p] (data[p + 1] is '[').
struct Control {
  enum Kind { kFinal, kEscape, kEnd } How;
  // kFinal: the index of the final byte (0x40-0x7E); kEscape: the index of
  // the escape byte met before any final byte; kEnd: data.size().
  std::size_t At;
};
Control ScanControl(std::string_view data, std::size_t p);

struct Position {
  int Row, Col;  // zero-based
};

// The cursor position of the parameters of CSI H or f: at most two numbers
// split at the first semicolon, each missing, unreadable or below 1 counting
// as 1, limited to rowLimit - 1 and colLimit - 1.
Position CursorPosition(std::string_view params, int rowLimit, int colLimit);

}  // namespace vantel::screen_grid
