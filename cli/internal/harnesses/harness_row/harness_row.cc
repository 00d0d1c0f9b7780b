#include "cli/internal/harnesses/harness_row/harness_row.h"

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"
#include "cli/internal/screen_text/cell_cut/cell_cut.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/screen_text/list_frame/list_frame.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::harness_row {
namespace {

constexpr std::string_view kSelected = "\x1b[38;2;245;200;120m";
constexpr std::string_view kRunning = "\x1b[38;2;127;209;139m";
constexpr std::string_view kAmber = "\x1b[38;2;255;215;70m";
constexpr std::string_view kShown = "\x1b[38;2;185;156;240m";
constexpr std::string_view kHeadingRule = "\x1b[38;2;74;80;96m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

constexpr std::array<int, 4> kWideMin = {12, 14, 9, 4};
constexpr std::array<std::string_view, 4> kWideHeaders = {"NAME", "STATE", "ATTENTION", "LIVE"};
constexpr std::array<std::string_view, 4> kCompactHeaders = {"NAME", "STATE", "ATTN", "LIVE"};

int Width(std::string_view s) { return text_width::String(s); }

// Unicode lower-casing rune by rune; a lowered text of another byte length
// cannot be used to find offsets in the original.
std::string Lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  base::utf8::ForEachRune(s, [&](char32_t r, size_t, size_t) { base::utf8::AppendRune(out, base::unicode::ToLower(r)); });
  return out;
}

std::array<std::string_view, 4> Cells(const Row& r) { return {r.name, r.state, r.attention, r.live}; }

bool HasAttention(const Row& r) { return !r.attention.empty() && r.attention != "—"; }

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

std::string Row::Ref() const { return project + "/" + name; }

std::vector<Row> Filter(const std::vector<Row>& rows, std::string_view query) {
  if (query.empty()) return rows;
  const std::string q = Lower(query);
  std::vector<Row> out;
  for (const auto& r : rows) {
    if (Lower(r.name).find(q) != std::string::npos) out.push_back(r);
  }
  return out;
}

void Sort(std::vector<Row>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.project != b.project) return a.project > b.project;
    return a.name < b.name;
  });
}

Layout LayoutFor(const std::vector<Row>& rows, int width) {
  Layout wide{false, kWideMin};
  Layout compact{true, {}};
  for (size_t i = 0; i < 4; ++i) compact.widths[i] = Width(kCompactHeaders[i]);
  int writer = 6;
  int shown = 0;
  for (const auto& r : rows) {
    const auto cells = Cells(r);
    for (size_t i = 0; i < 4; ++i) {
      const int w = Width(cells[i]);
      wide.widths[i] = std::max(wide.widths[i], w);
      compact.widths[i] = std::max(compact.widths[i], w);
    }
    writer = std::max(writer, Width(r.writer));
    if (r.shown) shown = 7;
  }
  int total = writer + shown + 2;
  for (size_t i = 0; i < 4; ++i) {
    wide.widths[i] += 2;
    compact.widths[i] += 1;
    total += wide.widths[i];
  }
  return width < total ? compact : wide;
}

std::string Header(const Layout& layout) {
  std::string out = std::string(kDim) + "  ";
  const auto& headers = layout.compact ? kCompactHeaders : kWideHeaders;
  for (size_t i = 0; i < 4; ++i) {
    if (layout.compact && i == 3) {
      out += headers[i];
    } else {
      out += Pad(headers[i], layout.widths[i]);
    }
  }
  if (!layout.compact) out += "WRITER";
  out += kReset;
  return out;
}

std::string Line(const Layout& layout, const Row& row, bool selected, std::string_view query) {
  std::array<std::string_view, 4> colours = {"", kDim, kDim, kDim};
  std::string_view writer_colour = kDim;
  if (row.running) colours[1] = kRunning;
  if (HasAttention(row)) colours[2] = kAmber;
  if (selected) {
    colours = {kSelected, kSelected, kSelected, kSelected};
    writer_colour = kSelected;
  }
  std::string out;
  if (selected) {
    out += std::string(kSelected) + glyph::Now().Cursor + std::string(kReset) + " ";
  } else {
    out += "  ";
  }
  const auto cells = Cells(row);
  for (size_t i = 0; i < 4; ++i) {
    std::string text = Pad(cells[i], layout.widths[i]);
    if (i == 0) text = MarkMatch(text, query, colours[0]);
    out += std::string(colours[i]) + text + std::string(kReset);
  }
  if (!layout.compact) out += std::string(writer_colour) + row.writer + std::string(kReset);
  if (row.shown) out += std::string(kShown) + (layout.compact ? " *" : "  shown") + std::string(kReset);
  return out;
}

std::string Heading(std::string_view project, int width) {
  std::string text(project);
  if (width < Width(project) + 3 && width - 3 > 1) text = "…" + cell_cut::TailCells(project, width - 4);
  const int rule = std::max(width - Width(text) - 2, 0);
  return std::string(kDim) + " " + text + " " + std::string(kReset) + std::string(kHeadingRule) +
         Repeat(glyph::Now().Rule, rule) + std::string(kReset);
}

std::string CutLeft(std::string_view text, int n) {
  if (n <= 0) return std::string(text);
  return cell_cut::CutLeft(text, n);
}

std::string Plain(std::string_view text) { return list_frame::StripSGR(text); }

std::string Clip(std::string_view text, int n) { return list_frame::ClipVisible(text, n); }

std::string Pad(std::string_view text, int width) {
  std::string out(text);
  const int w = Width(text);
  if (w < width) out.append(static_cast<size_t>(width - w), ' ');
  return out;
}

std::string MarkMatch(std::string_view cell, std::string_view query, std::string_view resume) {
  if (query.empty()) return std::string(cell);
  const std::string lc = Lower(cell);
  if (lc.size() != cell.size()) return std::string(cell);
  const size_t at = lc.find(Lower(query));
  if (at == std::string::npos) return std::string(cell);
  return std::string(cell.substr(0, at)) + std::string(kAmber) + std::string(cell.substr(at, query.size())) +
         std::string(kReset) + std::string(resume) + std::string(cell.substr(at + query.size()));
}

}  // namespace vantel::harness_row
