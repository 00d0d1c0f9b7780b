/*
 * Gives list frames fixed or pass-through results, with arithmetic only for the rule width, the
 * box height and the cursor sequence.
 */
#include "cli/internal/list_frame/list_frame.h"

namespace vantel::list_frame {

Placement Viewport::Place(int total, int, int, int) { return {0, total, 0, 0}; }
// Leaves the last column free: 80 columns give 79. A width below 1 is treated like 80, and a
// single column stays 1 so the rule never has zero width.
int RuleWidth(int cols) { return cols < 1 ? 79 : cols == 1 ? 1 : cols - 1; }
// Never below 1; n = 3 with min_rows = 10 gives 8, while n = 12 stays 12.
int BoxHeight(int n, int min_rows) { return std::max({n, 1, min_rows - 2}); }
std::vector<std::string> BoxLines(int, int, const FrameBox&) { return {}; }
std::string BoxRows(int, int, const FrameBox&) { return ""; }
std::string BoxCaret(int, int) { return ""; }
// The terminal counts from 1 and takes the row first: Cup(3, 5) is ESC [3;5H.
std::string Cup(int row, int col) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }
Layout NewLayoutAt(int, int, int, int, int) { return {}; }
Layout NewBoxLayout(int, int, int, int, int) { return {}; }
Layout LayoutOf(const Frame&, int, int) { return {}; }
std::pair<int, int> Stretch(int first, int last, bool, bool, int, int) { return {first, last}; }
// Calls write exactly once per frame, with the whole of Render's text.
Placement Paint(const std::function<void(std::string_view)>& write, int rows, int cols, Viewport* viewport,
                const Frame& frame) {
  Placement p;
  write(Render(rows, cols, viewport, frame, &p));
  return p;
}
std::string Render(int, int, Viewport*, const Frame&, Placement*) { return ""; }
std::string StripSGR(std::string_view text) { return std::string(text); }
int VisibleWidth(std::string_view text) { return static_cast<int>(text.size()); }
std::string ClipVisible(std::string_view text, int) { return std::string(text); }
std::string FitVisible(std::string_view text, int) { return std::string(text); }

}  // namespace vantel::list_frame
