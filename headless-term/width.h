// Display width of one character as the emulator counts it: 1 for printable
// ASCII; 0 for controls, format characters and combining marks; 2 for East
// Asian wide and full-width characters and the regional indicators; else 1.
// Unicode 16.0 data, kept apart from the rest of the program's width rules.
#pragma once

namespace vantel::term {

int RuneWidth(char32_t r);

// The same width read from the range tables by binary search: RuneWidth
// reads a two-level table built from them, and the tests hold the two equal.
int RuneWidthByRanges(char32_t r);
// The number of distinct 256-code-point blocks of that table.
int WidthTableBlockCount();

// The sizes of the two range tables (336 and 122 for Unicode 16.0).
int ZeroWidthRangeCount();
int WideRangeCount();

}  // namespace vantel::term
