// The program's boxed full-screen lists: a fixed top (two lines and a framed
// box with a coloured title), fixed header rows, a scrollable body that
// keeps a cursor span in view behind dim "more" markers, and a footer at the
// bottom, painted over the whole terminal in one write.
//
// Rows and columns are 1-based terminal positions; widths are display cells
// of the text with its CSI sequences removed. Everything is a pure function
// of its arguments except Viewport::Place, which moves the caller's
// viewport, and Paint, which also writes.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantel::list_frame {

// One coloured run of a box title; an empty fg takes the title colour.
struct TitleSpan {
  std::string text;
  std::string fg;
};

// Box tones.
inline constexpr int kPlain = 0;
inline constexpr int kAccent = 1;
inline constexpr int kAlert = 2;

// The framed panel of a frame, also drawn alone by BoxRows.
struct FrameBox {
  std::vector<TitleSpan> title_spans;
  std::string title_text;
  std::string badge;
  std::string badge_fg;  // empty: dim
  std::vector<std::string> panel_lines;
  std::string bottom_label;  // always dim
  int tone = kPlain;         // any other value draws as plain
};

// One full-screen list, passed by value.
struct Frame {
  std::string top_line;  // row 1
  std::string sub_line;  // row 2
  FrameBox panel;        // from row 3
  int panel_min_rows = 0;  // box height with both edges; 0: none
  std::vector<std::string> head_rows;
  std::vector<std::string> body_lines;
  int cursor_first = 0, cursor_last = 0;  // the span kept in view
  std::vector<std::string> foot_lines;    // only the last ones that fit show
  int foot_slots = 0;                     // clamped to 0..5
};

struct Layout {
  int screen_rows = 0;  // below 1: unknown
  int screen_cols = 80;
  int header_count = 0;
  int body_top = 0;
  int body_count = 0;
  int footer_top = 0;  // 0: no footer row reserved
  int footer_count = 0;
  bool Unbounded() const { return screen_rows < 1; }
  friend bool operator==(const Layout&, const Layout&) = default;
};

// What a placement shows: body lines [start, end), with `above` hidden
// above and `below` hidden below.
struct Placement {
  int start = 0, end = 0, above = 0, below = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// The scroll state of one list, kept by its screen between paints.
struct Viewport {
  int offset = 0;
  // Scrolls so that body lines first..last stay inside `visible` rows.
  Placement Place(int total, int visible, int first, int last);
};

// The width of a box or rule: 79 for an unknown width, 1 for 1, else one
// less than the width (the last column is never written).
int RuleWidth(int cols);
// The inner line count of a box.
int BoxHeight(int line_count, int min_rows);
// The box as n + 2 strings, each `width` cells wide when width ≥ 5.
std::vector<std::string> BoxLines(int width, int min_rows, const FrameBox& box);
// The box drawn at rows 3 onward, autowrap off around it.
std::string BoxRows(int cols, int min_rows, const FrameBox& box);
// Places the shown caret on inner line `line`, text column `col` of a box
// drawn from row 3.
std::string BoxCaret(int line, int col);
// "ESC[<row>;<col>H".
std::string Cup(int row, int col);

Layout NewLayoutAt(int top, int rows, int cols, int header_rows, int footer_rows);
// The layout under a box of n inner lines.
Layout NewBoxLayout(int n, int rows, int cols, int header_rows, int footer_rows);
Layout LayoutOf(const Frame& frame, int rows, int cols);

// Widens a cursor span so that the lines above the first entry or below the
// last come into view when they fit.
std::pair<int, int> Stretch(int first, int last, bool at_top, bool at_bottom, int body_rows, int total);

// Draws the frame over the whole screen in one call of write. A null
// viewport scrolls from offset 0 and keeps nothing.
Placement Paint(const std::function<void(std::string_view)>& write, int rows, int cols, Viewport* viewport,
                const Frame& frame);
// The bytes Paint writes, and its placement.
std::string Render(int rows, int cols, Viewport* viewport, const Frame& frame, Placement* placement = nullptr);

// Visible text: CSI sequences removed; cut to a width (with a reset after a
// cut); cut and padded with spaces to a width.
std::string StripSGR(std::string_view text);
int VisibleWidth(std::string_view text);
std::string ClipVisible(std::string_view text, int max);
std::string FitVisible(std::string_view text, int width);

}  // namespace vantel::list_frame
