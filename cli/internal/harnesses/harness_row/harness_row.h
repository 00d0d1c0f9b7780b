// Harnesses (headless agent runs) drawn as aligned, coloured one-line rows
// grouped under project headings, as the session picker's switch mode and the
// harness screens show them, and the small tools those screens use to fit
// styled text to a width. Every width is display cells (text_width::Rune).
// Pure; safe from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::harness_row {

// One harness line, filled by the caller.
struct Row {
  std::string project;    // rows are grouped by it
  std::string name;       // within the project
  std::string state;
  std::string attention;  // empty or "—": none
  std::string live;       // age of the last output
  std::string writer;     // who holds write
  bool running = false;   // the state is drawn green
  bool needs_you = false; // the caller's; not read here
  bool shown = false;     // shown in place of the current session

  // "<project>/<name>": how the pickers tell rows apart.
  std::string Ref() const;
  friend bool operator==(const Row&, const Row&) = default;
};

// The column plan of a set of rows: compact headers and no writer column,
// and the widths of the name, state, attention and live columns.
struct Layout {
  bool compact = false;
  std::array<int, 4> widths{};
  friend bool operator==(const Layout&, const Layout&) = default;
};

// The rows whose name contains the query, ignoring case, in order; an empty
// query keeps every row.
std::vector<Row> Filter(const std::vector<Row>& rows, std::string_view query);
// Newest project first (byte order descending), names ascending inside a
// project; stable.
void Sort(std::vector<Row>& rows);

// The wide plan when it fits the width, else the compact one.
Layout LayoutFor(const std::vector<Row>& rows, int width);
// The dim column header line.
std::string Header(const Layout& layout);
// One row line; the query's first match in the name is marked.
std::string Line(const Layout& layout, const Row& row, bool selected, std::string_view query);
// The project name (cut from the left when narrow) and a rule to the width.
std::string Heading(std::string_view project, int width);

// The text cut from the left behind "…" when it is wider than n; unchanged
// for n of 0 or less (cell_cut::CutLeft otherwise).
std::string CutLeft(std::string_view text, int n);
// The text without its CSI sequences.
std::string Plain(std::string_view text);
// The text cut to n visible cells, colour sequences kept, a reset after a cut.
std::string Clip(std::string_view text, int n);
// The text and spaces up to the width.
std::string Pad(std::string_view text, int width);
// The cell with the query's first case-insensitive match in the match colour,
// then `resume` and the rest.
std::string MarkMatch(std::string_view cell, std::string_view query, std::string_view resume);

}  // namespace vantel::harness_row
