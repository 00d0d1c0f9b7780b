// Text cut to a number of terminal cells, each character counted with
// text_width::Rune (0, 1 or 2 cells), and a line of styled segments painted
// to exactly a width. Cuts fall between characters, never inside one, so a
// double-width character that does not fit is left out whole. Pure; safe
// from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantel::cell_cut {

// The text when it fits in width cells; empty for a width of 0 or less;
// otherwise its longest start at most width − 1 cells wide and "…".
std::string CutRight(std::string_view text, int width);
// The longest start of the text at most width cells wide, with no mark.
std::string CutCells(std::string_view text, int width);
// The text when it fits in width cells; empty for a width of 0 or less;
// otherwise "…" and its longest end at most width − 1 cells wide.
std::string CutLeft(std::string_view text, int width);
// The longest end of the text at most width cells wide, with no mark.
std::string TailCells(std::string_view text, int width);

// One styled run of a painted line: an escape sequence (or nothing) and its
// text.
struct Seg {
  std::string style;
  std::string text;
};

// One line of exactly width cells: the prefix (a background, or nothing),
// each segment's style, text (cut with CutRight to the cells left) and
// ESC[22;39m while cells remain, the later segments dropped, spaces to the
// width and ESC[0m. A background prefix so covers the whole line.
std::string PaintSegs(std::string_view prefix, const std::vector<Seg>& segs, int width);

}  // namespace vantel::cell_cut
