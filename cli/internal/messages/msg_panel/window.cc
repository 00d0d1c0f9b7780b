// Which body rows a paint shows, and what the arrow keys do to it: a tall
// item is scrolled through a row at a time before the selection moves on.
#include <algorithm>

#include "cli/internal/messages/msg_panel/msg_panel_internal.h"

namespace vantel::msg_panel {
namespace internal {
namespace {

// Both ends are inclusive row indexes; -1 in first means that the item has no row.
struct Span {
  int first = -1, last = -1;
};

// Rows between the first and last match count as part of the span, whatever item they carry. A
// negative selection matches nothing, even rows whose own item is the same negative number.
Span ItemSpan(const Body& body, int selected) {
  Span s;
  for (int r = 0; r < static_cast<int>(body.rows.size()); ++r) {
    if (body.rows[r].item != selected || selected < 0) continue;
    if (s.first < 0) s.first = r;
    s.last = r;
  }
  return s;
}

// The offset is read back after Place has run, so the window carries the offset that the viewport
// ended with.
Window PlaceFrom(int total, int height, int offset, int first, int last) {
  list_frame::Viewport v{offset};
  Window w;
  w.place = v.Place(total, height, first, last);
  w.offset = v.offset;
  return w;
}

// The window that starts at row r as far as the rows allow.
Window WindowAt(const Body& body, int height, int r) {
  const int total = static_cast<int>(body.rows.size());
  r = std::clamp(r, 0, std::max(total - 1, 0));
  return PlaceFrom(total, height, r, r, r);
}

bool IsTall(const Body& body, int height, Span s) { return s.last >= WindowAt(body, height, s.first).place.end; }

std::string MoreRow(std::string_view arrow, int n, int width) {
  const std::string text = std::string(arrow) + " " + std::to_string(n) + " more";
  return Paint({{text, kDim}}, width);
}

}  // namespace

// A tall item keeps the current window for as long as at least one of its rows is showing, so that
// the position reached by Step survives the next paint. In the other cases the viewport is asked
// to place the whole span, or a single row at the list's end (tab 1) or start when nothing is
// selected.
Window Place(const Body& body, int height, const Model& model) {
  const int total = static_cast<int>(body.rows.size());
  const Span s = ItemSpan(body, model.selected);
  if (s.first < 0) {
    const int row = model.tab == 1 ? total - 1 : 0;
    return PlaceFrom(total, height, model.offset, row, row);
  }
  if (IsTall(body, height, s)) {
    Window now = WindowAt(body, height, model.offset);
    if (now.place.start <= s.last && s.first < now.place.end) return now;
  }
  return PlaceFrom(total, height, model.offset, s.first, s.last);
}

std::vector<std::string> WindowRows(const Body& body, const Window& w, int width, int height, const Model& model) {
  std::vector<std::string> rows;
  rows.reserve(static_cast<size_t>(height));
  const std::string blank(static_cast<size_t>(width), ' ');
  if (w.place.above > 0) rows.push_back(MoreRow("↑", w.place.above, width));
  for (int r = w.place.start; r < w.place.end; ++r) rows.push_back(PaintRow(body, body.rows[r], width, model));
  // The blanks go in before the marker, so that it lands on the last row of the pane even when the
  // body rows leave a gap.
  if (w.place.below > 0) {
    while (static_cast<int>(rows.size()) < height - 1) rows.push_back(blank);
    rows.push_back(MoreRow("↓", w.place.below, width));
  }
  while (static_cast<int>(rows.size()) < height) rows.push_back(blank);
  return rows;
}

namespace {

// The body rows and their room, when the pane has a body at all.
bool WindowInput(int width, int height, const Model& model, Body* body, int* room) {
  if (width < 20) return false;
  const int tail = static_cast<int>(TailRows(width, model).size());
  *room = height - GapRows(height, tail) - tail - 4;
  if (*room <= 0) return false;
  *body = BodyRows(width, model);
  return true;
}

}  // namespace
}  // namespace internal

// The flag is true when there is nothing further to scroll inside the item in that direction. For
// a tall item on rows 3 to 12 and a window ending at 8, a step down gives offset + 1 and false;
// once the end is 13, the last row shows and the flag is true.
StepResult Step(int width, int height, int delta, const Model& model) {
  internal::Body body;
  int room = 0;
  if (!internal::WindowInput(width, height, model, &body, &room)) return {model.offset, true};
  const internal::Span s = internal::ItemSpan(body, model.selected);
  const internal::Window w = internal::Place(body, room, model);
  if (s.first < 0 || !internal::IsTall(body, room, s) || (delta > 0 && s.last < w.place.end) ||
      (delta < 0 && s.first >= w.place.start))
    return {w.offset, true};
  // Just the sign of delta counts: a larger delta still moves by one row.
  return {w.offset + (delta < 0 ? -1 : 1), false};
}

// Moving down keeps the offset that Place chose. Otherwise a tall item is entered at its bottom,
// so that scrolling up passes through it from the end.
int Enter(int width, int height, int delta, const Model& model) {
  internal::Body body;
  int room = 0;
  if (!internal::WindowInput(width, height, model, &body, &room)) return model.offset;
  const internal::Span s = internal::ItemSpan(body, model.selected);
  const internal::Window w = internal::Place(body, room, model);
  if (s.first < 0 || delta > 0 || !internal::IsTall(body, room, s)) return w.offset;
  // Takes the first start row whose window reaches the item's last row. It is searched for rather
  // than computed from the height, because the "more" rows take up part of that height.
  for (int r = s.first; r <= s.last; ++r) {
    const internal::Window at = internal::WindowAt(body, room, r);
    if (s.last < at.place.end) return at.offset;
  }
  return s.first;
}

}  // namespace vantel::msg_panel
