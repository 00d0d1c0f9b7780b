// Completion of the composer's slash commands: the table of commands the hint
// row offers, prefix matching, the longest-common-prefix completion and the
// Tab cycle through several matches; and the history size text of the box.
// Aliases (/q, /cmds, /redraw, /cls, /h) and /take, /relays have no row: they
// work when typed but are neither hinted nor completed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::compose_suggest {

struct Command {
  std::string Name;  // the slash word with its "/"
  std::string Hint;  // the text shown beside it
  bool Hidden = false;  // completes, but is not offered as a hint
};

// The completion table, in the order hints show.
std::span<const Command> Commands();

// The rows to show as hints for a line: table rows whose name starts with the
// trimmed line (byte-wise, case-sensitive), hidden rows left out. A line
// without a leading "/" or with an argument matches nothing.
std::vector<Command> Match(std::string_view line);

// The line extended to the longest common prefix of its matches; ok is false
// when nothing matches, and the line comes back unchanged when it already is
// that prefix.
struct Completion {
  std::string text;
  bool ok = false;
};
Completion Complete(std::string_view line);

// The Tab cycle the key loop keeps between presses.
struct TabState {
  std::string base;  // the typed prefix being cycled
  bool active = false;
  int index = 0;  // the row shown
};

struct TabResult {
  std::string line;
  TabState state;
  bool changed = false;
};

// One Tab press on `line`: completes to the common prefix first; when the
// line already is the prefix of several rows, starts (or continues) a cycle
// through them, back to the first after the last.
TabResult Tab(std::string_view line, const TabState& state);

// The scrollback size chip: empty for 0 or less, whole kb (at least 1) below
// 1 MiB, else megabytes with two decimals ("1.00mb").
std::string FormatHistorySize(std::int64_t bytes);

}  // namespace vantel::compose_suggest
