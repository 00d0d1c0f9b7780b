// One paint of the side panel: tab box, body, gap and tail.
#include "cli/internal/messages/msg_panel/msg_panel.h"

#include <algorithm>

#include "cli/internal/messages/msg_panel/msg_panel_internal.h"

namespace vantel::msg_panel {
namespace internal {
namespace {

std::string Badge(int n) { return " " + std::to_string(n) + " "; }

std::vector<std::string> TabBox(int width, const Model& model) {
  const std::string rule = Repeat("─", width - 2);
  const std::string inbox = Badge(model.inbox_count), chat = Badge(model.chat_count);
  // The segments view inbox and chat, so the badges must be named strings that live until the
  // strip is painted.
  const Segs strip = {
      {inbox, kBadge},
      {" inbox ", model.tab == 0 ? kActiveTab : kAction},
      {" │ ", kFrame},
      {chat, kBadge},
      {" chat ", model.tab == 1 ? kActiveTab : kAction},
  };
  // The borders and their blanks take 4 cells, and 2 more keep the note off the tabs. With
  // one-digit counts the strip is 22 cells, so at width 80 the note may take 52.
  const std::string note = Cut(model.note, std::max(width - SegsWidth(strip) - 6, 0));
  const int note_w = WidthOf(note);
  std::string tabs = Styled(kFrame, "│") + " " + Paint(strip, width - note_w - 4);
  if (!note.empty()) tabs += Styled(kDim, note);
  tabs += " " + Styled(kFrame, "│");
  return {Styled(kFrame, "╭" + rule + "╮"), std::move(tabs), Styled(kFrame, "╰" + rule + "╯"),
          std::string(static_cast<size_t>(width), ' ')};
}

}  // namespace

// Gives one to four rows, the key row last. Layout sizes the body from this count, so it needs the
// tail before the body.
std::vector<std::string> TailRows(int width, const Model& model) {
  std::vector<std::string> rows;
  if (!model.status.empty()) rows.push_back(Paint({{model.status, kDim}}, width));
  if (model.has_input) {
    rows.push_back(LabelLine(model.input, width, model.focus));
    rows.push_back(InputLine(model.input, width, model.focus));
  }
  rows.push_back(KeyLine(model.keys, model.pane_keys, width, model.focus));
  return rows;
}

// Box and gap take 5 rows, and the gap is given only if 3 body rows remain. With one tail row,
// height 9 gets a gap and height 8 does not.
int GapRows(int height, int tail_rows) { return height - tail_rows - 5 >= 3 ? 1 : 0; }

}  // namespace internal

Frame Layout(int width, int height, const Model& model) {
  if (width < 20 || height <= 0) return {{}, model.offset};
  std::vector<std::string> top = internal::TabBox(width, model);
  std::vector<std::string> tail = internal::TailRows(width, model);
  const int gap = internal::GapRows(height, static_cast<int>(tail.size()));
  const int room = height - 4 - gap - static_cast<int>(tail.size());
  Frame f;
  // The gap is 0 here, since a gap implies 3 rows of room. Box and tail together exceed height, so
  // the last height rows exist and the box loses its top: 4 + 4 rows at height 6 drop two.
  if (room < 0) {
    top.insert(top.end(), tail.begin(), tail.end());
    f.rows.assign(top.end() - height, top.end());
    f.offset = model.offset;
    return f;
  }
  f.rows = std::move(top);
  f.offset = model.offset;
  // With a room of 0 the body is skipped and the caller's offset goes back unchanged.
  if (room >= 1) {
    internal::Body body = internal::BodyRows(width, model);
    if (body.rows.empty() && !model.empty.empty()) body.rows.push_back({internal::BodyRow::kEmpty, -1, 0, 0});
    const internal::Window w = internal::Place(body, room, model);
    auto rows = internal::WindowRows(body, w, width, room, model);
    f.rows.insert(f.rows.end(), rows.begin(), rows.end());
    f.offset = w.offset;
  }
  if (gap > 0) f.rows.push_back(std::string(static_cast<size_t>(width), ' '));
  f.rows.insert(f.rows.end(), tail.begin(), tail.end());
  return f;
}

}  // namespace vantel::msg_panel
