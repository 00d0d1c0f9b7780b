// The Harnesses tab. Its full view (the quota rows, their detail and the
// refresh) comes with the interactive picker; until then the tab shows the
// picker's top, its tab line and one row per harness kind, so moving onto the
// tab never leaves a stale screen behind.
#include "cli/internal/display_text/display_text.h"
#include "cli/internal/picker/picker_internal.h"

namespace vantel::picker {

void RenderQuota(const std::function<void(std::string_view)>& write, Model& m, int64_t now, const Palette& p) {
  (void)now;
  list_frame::Frame frame;
  frame.top_line = TabBar(m, p);
  frame.panel = SessionBox(m, p);
  frame.head_rows = {TabLine(m, p), ""};
  const auto& q = m.quota();
  if (!q.failure.empty()) frame.body_lines.push_back("  " + p.dim + display_text::Clean(q.failure) + p.reset);
  for (size_t i = 0; i < q.resp.harnesses.size(); ++i) {
    const auto& h = q.resp.harnesses[i];
    frame.body_lines.push_back((static_cast<int>(i) == q.cursor ? p.accent + "▸" + p.reset + " " : std::string("  ")) +
                               display_text::Clean(h.kind) + "  " + p.dim + display_text::Clean(h.state) + p.reset);
  }
  frame.cursor_first = frame.cursor_last = q.cursor;
  frame.foot_slots = 5;
  list_frame::Paint(write, m.footer_rows, m.cols, &m.view, frame);
}

}  // namespace vantel::picker
