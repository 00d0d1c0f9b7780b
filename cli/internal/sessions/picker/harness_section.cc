// The harness section below the sessions in switch mode, and the line that
// names the harness shown in place of the current session.
#include <algorithm>

#include "base/strings.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/sessions/picker/picker_internal.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::picker {
namespace {

// Terminal sequences for 24-bit foreground colours, given as red;green;blue. Each coloured run
// below ends with kReset so the colour does not spill into later text.
constexpr std::string_view kAmber = "\x1b[38;2;255;215;70m";
constexpr std::string_view kViolet = "\x1b[38;2;185;156;240m";
constexpr std::string_view kReset = "\x1b[0m";

// The daemon's harness texts, made safe to draw.
harness_row::Row Cleaned(harness_row::Row r) {
  // Only the fields listed here are cleaned, so a new text field that gets drawn has to be added
  // to the list.
  for (std::string* s : {&r.project, &r.name, &r.state, &r.attention, &r.live, &r.writer}) *s = display_text::Clean(*s);
  return r;
}

}  // namespace

// Returns the lines and the index of the selected one among them, or -1 when no harness is
// selected. A heading is written whenever the project differs from the row before, so rows of one
// project must be adjacent to share a heading.
std::pair<std::vector<std::string>, int> RenderHarnesses(Model& m, int row_width, int heading_width) {
  auto rows = m.VisibleHarnesses();
  for (auto& r : rows) r = Cleaned(std::move(r));
  if (rows.empty()) return {HarnessNoticeLines(m.harness_notice.wide, m.harness_notice.narrow, row_width, heading_width), -1};
  const int v = static_cast<int>(m.Visible().size());
  // Harness rows follow the auth rows, the new-session row and the shown entries. With no auth row
  // and 3 entries, cursor 4 gives 4 - 3 - 0 - 1 = 0, the first harness. OnHarness clamps the
  // cursor before it is read here.
  const int selected = m.OnHarness() ? m.cursor() - v - m.AuthRows() - 1 : -1;
  const auto layout = harness_row::LayoutFor(rows, row_width);
  std::vector<std::string> lines{harness_row::Header(layout)};
  int selected_line = -1;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i == 0 || rows[i].project != rows[i - 1].project) {
      if (i != 0) lines.emplace_back();
      for (auto& l : HarnessHeading(rows[i].project, heading_width)) lines.push_back(std::move(l));
    }
    const bool sel = static_cast<int>(i) == selected;
    // Taken before the push, so the size is the index this row is about to get, headings and blank
    // lines included.
    if (sel) selected_line = static_cast<int>(lines.size());
    lines.push_back(harness_row::Line(layout, rows[i], sel, m.query()));
  }
  lines.emplace_back();
  return {lines, selected_line};
}

std::vector<std::string> HarnessHeading(std::string_view project, int width) {
  const std::string icon = glyph::Now().Remote;
  const int w = text_width::String(icon);
  // The project gets what is left after the icon and one more column; with a one-column icon and
  // width 30, that is 28.
  return SectionHeadingLines(icon, harness_row::CutLeft(project, width - w - 1), width);
}

std::vector<std::string> HarnessNoticeLines(std::string_view wide, std::string_view narrow, int width,
                                            int heading_width) {
  const std::string w = display_text::Clean(wide);
  const std::string n = display_text::Clean(narrow);
  if (w.empty()) return {};
  // The 4 is the width of the lead that WrapNoticeRow puts before the text. A wide text of 40
  // columns needs 44, so at 43 the narrow one is used if there is one. A width of 0 or less keeps
  // the wide text.
  const std::string& text = (!n.empty() && width > 0 && width < text_width::String(w) + 4) ? n : w;
  auto lines = HarnessHeading("harnesses", heading_width);
  for (auto& l : WrapNoticeRow(text, width)) lines.push_back(std::move(l));
  lines.emplace_back();
  return lines;
}

// Fills lines greedily, word by word, and collapses runs of white space. A word too long for the
// width gets a line of its own and is not split. Text without words gives no lines.
std::vector<std::string> WrapNoticeRow(std::string_view text, int width) {
  std::vector<std::string> raw;
  std::string line;
  for (const auto& word : base::strings::Fields(text)) {
    if (line.empty()) {
      line = word;
      continue;
    }
    // At width 20, a line of 10 columns takes a 5-column word (4 + 10 + 1 + 5 = 20), but a
    // 6-column word starts a new line.
    if (width > 0 && width < 4 + text_width::String(line) + 1 + text_width::String(word)) {
      raw.push_back(std::move(line));
      line = word;
      continue;
    }
    line += " " + word;
  }
  if (!line.empty()) raw.push_back(std::move(line));
  std::vector<std::string> out;
  for (size_t i = 0; i < raw.size(); ++i) {
    // Both leads are four columns wide, so continuation lines align with the first.
    const std::string lead =
        i == 0 ? "  " + std::string(kAmber) + "! " + std::string(kReset) : std::string(4, ' ');
    out.push_back(lead + std::string(kAmber) + raw[i] + std::string(kReset));
  }
  return out;
}

std::string ShownLine(const Model& m, const Entry& e) {
  if (m.shown_harness.empty() || !m.IsCurrent(e)) return {};
  const std::string name = display_text::Clean(m.shown_harness);
  std::string text = "showing harness " + name + " · ⏎ returns";
  // The 14 is the indent added on return. When the full text does not fit, the name is cut to what
  // follows its last slash: "p/alpine" gives "harness …/alpine · ⏎ back".
  if (m.cols > 0 && m.cols < 14 + text_width::String(text)) {
    const auto slash = name.rfind('/');
    text = "harness …/" + (slash == std::string::npos ? name : name.substr(slash + 1)) + " · ⏎ back";
  }
  return std::string(14, ' ') + std::string(kViolet) + text + std::string(kReset);
}

}  // namespace vantel::picker
