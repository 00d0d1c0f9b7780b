// The one-row bar an attach shows for a few seconds when a chat message or
// a message card arrives: a dot, the arrival's kind, its sender, a count of
// further arrivals and, at the right end, the composer command that shows
// it, on an amber background that pulses on 24-bit terminals. Pure: Render
// gives the row's bytes (no cursor movement, no erase); placing and timing
// it is the attach's. Every width is terminal cells (text_width::Rune).
#pragma once

#include <string>
#include <string_view>

#include "base/duration.h"

namespace vantel::glow_notice {

struct Bar {
  std::string Kind;  // "chat", "message", "draft"
  std::string From;  // the sender, already cleaned
  std::string Hint;  // the command that shows the arrival ("/chat"); empty: none
  int More = 0;      // arrivals after the first while the bar is up
  friend bool operator==(const Bar&, const Bar&) = default;
};

// The row of exactly width cells; empty below 8 columns. A sender too long
// for the row is cut with "…"; when not even two cells remain for it, the
// hint goes to make room.
std::string Render(const Bar& bar, int width, int step);

// The background of fade step 0 (255, 215, 70) to 5 (184, 149, 46); the
// step is first clamped to that range.
std::string Background(int step);

// The fade step a bar up for elapsed shows on a 24-bit terminal: one step
// every 200 ms, 0 up to 5 and back down to 0, every 2.4 s; 0 for a negative
// elapsed time.
int FadeStep(base::Duration elapsed);

// The text when it fits; empty for a width of 0 or less; otherwise its
// longest start at most width − 1 cells wide and "…" (cell_cut::CutRight).
std::string Cut(std::string_view text, int width);
// The text when it fits, Cut to the width when that is above 1, else empty.
std::string FitFrom(std::string_view text, int width);

}  // namespace vantel::glow_notice
