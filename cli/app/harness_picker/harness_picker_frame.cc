// The picker's frame: title and legend, the filter line, the list window or
// the notice, and the bottom lines (a rule, then the confirmation, the flash
// or the footer).
#include <algorithm>

#include "base/strings.h"
#include "cli/app/harness_picker/harness_picker.h"
#include "cli/app/harness_picker/harness_picker_style.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"

namespace vantel::app::harness_picker {
namespace {

using style::kAmber;
using style::kDim;
using style::kGrey;
using style::kReset;
using style::kReverse;
using style::kReverseOff;
using style::kYellow;

constexpr std::string_view kConfirmLegend = "←/→ select · ⏎ runs · y/n · esc no";
constexpr std::string_view kNarrowConfirmLegend = "←/→ · ⏎ · y/n · esc";
constexpr std::string_view kReadLegend = "harness.read · ↑↓ PgUp/PgDn · q back to the picker";

std::string In(std::string_view colour, std::string_view text) {
  std::string out;
  out.reserve(colour.size() + text.size() + kReset.size());
  out += colour;
  out += text;
  out += kReset;
  return out;
}

int Cells(std::string_view s) { return text_width::String(s); }

std::string Daemon() { return std::string(build_channel::Names().Daemon); }

// A version as the too-old sentence names it: v in front of a bare number.
std::string VersionText(std::string_view v) {
  if (!v.empty() && v.front() >= '0' && v.front() <= '9') return "v" + std::string(v);
  return std::string(v);
}

// One line of the list: a blank, a project heading, or a row.
struct ListItem {
  enum Kind { kBlank, kHeading, kRow } kind;
  std::size_t row;
};

// The list's lines as items (cheap: nothing drawn yet) and the cursor's.
std::pair<std::vector<ListItem>, int> ListPlan(const std::vector<harness_row::Row>& visible, std::string_view cursor) {
  std::vector<ListItem> items;
  items.reserve(visible.size() + visible.size() / 4 + 2);
  const int selected = HarnessPicker::RowIndex(visible, cursor);
  int cursor_line = -1;
  for (std::size_t i = 0; i < visible.size(); ++i) {
    if (i == 0 || visible[i].project != visible[i - 1].project) {
      if (i != 0) items.push_back({ListItem::kBlank, i});
      items.push_back({ListItem::kHeading, i});
    }
    if (static_cast<int>(i) == selected) cursor_line = static_cast<int>(items.size());
    items.push_back({ListItem::kRow, i});
  }
  return {std::move(items), cursor_line};
}

std::string ListLine(const ListItem& item, const std::vector<harness_row::Row>& visible,
                     const harness_row::Layout& layout, int width, int selected, std::string_view query) {
  const harness_row::Row& r = visible[item.row];
  switch (item.kind) {
    case ListItem::kBlank:
      return {};
    case ListItem::kHeading:
      return harness_row::Heading(r.project, width);
    case ListItem::kRow:
      break;
  }
  return harness_row::Line(layout, r, static_cast<int>(item.row) == selected, query);
}

}  // namespace

std::string RuleLine(int width) {
  std::string rule(kGrey);
  const std::string& glyph = glyph::Now().Rule;
  rule.reserve(kGrey.size() + glyph.size() * static_cast<std::size_t>(std::max(width, 0)) + kReset.size());
  for (int i = 0; i < width; ++i) rule += glyph;
  rule += kReset;
  return rule;
}

int NoticeWidth(int width, bool narrow) { return narrow ? std::min(width, Cells(kNarrowLegend)) : width; }

std::vector<std::string> WrapNotice(std::string_view text, int width) {
  std::vector<std::string> filled;
  std::string line;
  for (const std::string& word : base::strings::Fields(text)) {
    const int indent = filled.empty() ? 2 : 4;
    if (line.empty()) {
      line = word;
    } else if (indent + Cells(line) + 1 + Cells(word) > width) {
      filled.push_back(std::move(line));
      line = word;
    } else {
      line += " " + word;
    }
  }
  if (!line.empty()) filled.push_back(std::move(line));
  std::vector<std::string> out;
  out.reserve(filled.size());
  for (std::size_t i = 0; i < filled.size(); ++i) out.push_back(std::string(i == 0 ? 2 : 4, ' ') + In(kYellow, filled[i]));
  return out;
}

int NarrowRefRoom(std::string_view key, int width) {
  const std::size_t slash = key.rfind('/');
  const std::string_view tail = slash == std::string_view::npos ? key : key.substr(slash);
  return std::min(width - 5, std::max(width / 2, 1 + Cells(tail)));
}

std::string ReadTitle(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? std::string_view() : key.substr(slash + 1);
  const std::string_view project = slash == std::string_view::npos ? key : key.substr(0, slash);
  return In(kAmber, display_text::Clean(name) + " · " + display_text::Clean(project)) + "    " + In(kDim, kReadLegend);
}

bool HarnessPicker::Narrow(const harness_row::Layout& layout, int width) const {
  return width < Cells(kLegend) || (layout.compact && notice.kind == harness_text::kNoticeNone);
}

std::vector<std::string> HarnessPicker::TopLines(const std::vector<harness_row::Row>& visible,
                                                 const harness_row::Layout& layout, bool narrow) const {
  const std::string title = In(kAmber, "harnesses · " + chrome.name);
  if (notice.kind != harness_text::kNoticeNone) {
    return {narrow ? title : title + "    " + In(kDim, "esc close"), ""};
  }
  std::vector<std::string> out = {title, In(kDim, narrow ? kNarrowLegend : kLegend), ""};
  if (filtering) {
    out.push_back(FilterLine(static_cast<int>(visible.size()), narrow));
    out.emplace_back();
  }
  out.push_back(harness_row::Header(layout));
  return out;
}

std::string HarnessPicker::FilterLine(int visible, bool narrow) const {
  std::string counts = "   " + std::to_string(visible) + " of " + std::to_string(rows.size());
  if (!narrow) counts += " · esc clears";
  return In(kAmber, "/ ") + display_text::Clean(query) + std::string(kReverse) + " " + std::string(kReverseOff) +
         std::string(kReset) + In(kDim, counts);
}

std::pair<std::vector<std::string>, int> HarnessPicker::ListLines(const std::vector<harness_row::Row>& visible,
                                                                  const harness_row::Layout& layout,
                                                                  int width) const {
  const auto [items, cursor_line] = ListPlan(visible, cursor);
  const int selected = HarnessPicker::RowIndex(visible, cursor);
  std::vector<std::string> lines;
  lines.reserve(items.size());
  for (const ListItem& item : items) lines.push_back(ListLine(item, visible, layout, width, selected, query));
  return {std::move(lines), cursor_line};
}

std::vector<std::string> HarnessPicker::ListBody(const std::vector<harness_row::Row>& visible,
                                                 const harness_row::Layout& layout, int width, int room) const {
  // Only the lines in the window are drawn: a frame of a thousand rows
  // draws a screenful.
  const auto [items, cursor_line] = ListPlan(visible, cursor);
  const int n = static_cast<int>(items.size());
  int first = 0;
  int count = n;
  if (room >= 1 && room < n) {
    first = std::max(0, std::min(n - room, cursor_line - room + 1));
    count = room;
  }
  const int selected = HarnessPicker::RowIndex(visible, cursor);
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(count));
  for (int i = first; i < first + count; ++i) {
    lines.push_back(ListLine(items[static_cast<std::size_t>(i)], visible, layout, width, selected, query));
  }
  return lines;
}

std::vector<std::string> HarnessPicker::NoticeLines(int width, bool narrow) const {
  std::vector<std::string> out;
  switch (notice.kind) {
    case harness_text::kNoticeEmpty:
      out.push_back("  " + In(kDim, "no harnesses on this gateway"));
      if (!narrow) {
        out.push_back("  " + In(kDim, "start one with " + std::string(verb_kit::ProgramName()) +
                                          " harness start <project>/<name> -- <argv…>"));
      }
      break;
    case harness_text::kNoticeTooOld: {
      out = WrapNotice("! this " + Daemon() + " predates harness verbs", NoticeWidth(width, narrow));
      if (!narrow) {
        // An unknown version leaves the sentence without one.
        const std::string version = notice.text.empty() ? std::string() : " " + VersionText(notice.text);
        out.push_back("  " + In(kDim, chrome.name + " runs " + Daemon() + version + "; harnesses need a " + Daemon() +
                                          " with the harness verbs"));
      }
      break;
    }
    case harness_text::kNoticeFailed:
      out = WrapNotice("! " + notice.text, NoticeWidth(width, narrow));
      break;
    default:
      break;
  }
  return out;
}

std::string HarnessPicker::Footer(int width, bool narrow) const {
  if (chrome.route_line.empty()) return "  " + (chrome.route_text.empty() ? chrome.name : chrome.route_text);
  const std::string latency = chrome.latency.empty() ? std::string() : " · " + chrome.latency;
  std::string text = "  relay → gateway: " + chrome.route_line + latency;
  if (narrow || Cells(text) > width) text = "  relay → " + chrome.name + latency;
  return text;
}

std::vector<std::string> HarnessPicker::ConfirmLines(int width) const {
  const std::string& key = confirm->key;
  const int chosen = confirm->panel.selected;
  auto option = [chosen](int i, std::string_view text) {
    if (i != chosen) return In(kDim, text);
    return std::string(kReverse) + "[" + std::string(text) + "]" + std::string(kReverseOff) + std::string(kReset);
  };
  const std::string options = option(0, "n keep it") + "  " + option(1, "y end it");
  const std::string line = In(kYellow, "end " + key + "?") + "  " + options;
  if (Cells(harness_row::Plain(line)) <= width) return {line, In(kDim, kConfirmLegend)};
  return {In(kYellow, "end " + harness_row::CutLeft(key, NarrowRefRoom(key, width)) + "?"), options,
          In(kDim, kNarrowConfirmLegend)};
}

std::vector<std::string> HarnessPicker::BottomLines(int width, bool narrow) const {
  std::vector<std::string> out = {RuleLine(width)};
  if (confirm) {
    for (std::string& l : ConfirmLines(width)) out.push_back(std::move(l));
  } else if (!flash.empty()) {
    out.push_back(In(flash.front() == '!' ? kYellow : kDim, flash));
  } else {
    out.push_back(In(kDim, Footer(width, narrow)));
  }
  return out;
}

std::vector<std::string> HarnessPicker::Frame(int width, int height) const {
  std::vector<harness_row::Row> filtered;
  if (!query.empty()) filtered = harness_row::Filter(rows, query);
  const std::vector<harness_row::Row>& visible = query.empty() ? rows : filtered;
  const harness_row::Layout layout = harness_row::LayoutFor(visible, width);
  const bool narrow = Narrow(layout, width);
  std::vector<std::string> lines = TopLines(visible, layout, narrow);
  const std::vector<std::string> bottom = BottomLines(width, narrow);
  const int bottom_rows = static_cast<int>(bottom.size());
  const int room = height - static_cast<int>(lines.size()) - bottom_rows;
  std::vector<std::string> body =
      notice.kind != harness_text::kNoticeNone ? NoticeLines(width, narrow) : ListBody(visible, layout, width, room);
  for (std::string& l : body) lines.push_back(std::move(l));
  const std::size_t upper = static_cast<std::size_t>(std::max(height - bottom_rows, 0));
  lines.resize(upper);  // cut when too long, padded with empty lines when short
  for (const std::string& l : bottom) lines.push_back(l);
  if (static_cast<int>(lines.size()) > height) lines.resize(static_cast<std::size_t>(std::max(height, 0)));
  for (std::string& l : lines) l = harness_row::Clip(l, width);
  return lines;
}

}  // namespace vantel::app::harness_picker
