/*
 * Turns a title, a list of actions and a hint into framed lines of equal width, and makes the
 * texts that go in. A title from Top or SearchTop and a hint from Hint are passed to Render, while
 * Height tells how many rows stay free. Render and Height both pack the actions with ActionRows at
 * the same inner width; if only one of them changed, the height would no longer follow the lines
 * drawn. Lengths are counted in columns and not bytes, since the frame characters and arrows take
 * several bytes each.
 */
#include "cli/internal/history/history_bar/history_bar.h"

#include <algorithm>
#include <initializer_list>

#include "base/format.h"
#include "cli/internal/screen_text/gap_divider/gap_divider.h"
#include "cli/internal/screen_text/reconnect_box/reconnect_box.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::history_bar {
namespace {

constexpr std::string_view kFrame = "\x1b[38;2;116;120;128m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kJoin = " · ";

int Width(std::string_view s) { return text_width::String(s); }

std::string Rule(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "─";
  return out;
}

std::string JoinParts(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    // Skipping empty parts avoids a doubled separator when a session has no name.
    if (p.empty()) continue;
    if (!out.empty()) out += kJoin;
    out += p;
  }
  return out;
}

// The first candidate that fits, else the last cut to the width.
std::string FirstFitting(const std::vector<std::string>& candidates, int width) {
  // Candidates must run from longest to shortest, and the list must not be empty, as the last one
  // is the fallback.
  for (const std::string& c : candidates) {
    if (Width(c) <= width) return c;
  }
  return reconnect_box::Clip(candidates.back(), width);
}

// At 8 columns the title and hint still get 2 and an action row gets 4, so no length in Render
// goes below zero.
int ClampWidth(int width) { return std::max(width, 8); }
int InnerRoom(int width) { return width - 4; }

std::string Framed(std::string_view s) { return std::string(kFrame) + std::string(s) + std::string(kReset); }

}  // namespace

std::vector<std::string> Actions() {
  return {"line (↑↓)", "page (PgUp/PgDn)", "top/end (g/G)", "jump (1-9)", "find (f, /)", "q"};
}

std::vector<std::string> PlainActions() {
  std::vector<std::string> a = Actions();
  // The text must equal the entry in Actions exactly: without a match, erase would be given end(),
  // which is undefined.
  a.erase(std::find(a.begin(), a.end(), "jump (1-9)"));
  return a;
}

std::vector<std::string> Input(std::string_view typed) { return {"/ " + std::string(typed) + "█"}; }

std::string Count(int current, int total, bool more) {
  return base::Sprintf("%d of %d%s matches", current, total, more ? "+" : "");
}

std::string Hint(int loading) {
  switch (loading) {
    case 1:
      return "loading older… · q quit";
    case 2:
      return "loading… · q quit";
    default:
      return "q quit";
  }
}

std::int64_t Percent(std::int64_t line, std::int64_t total) {
  // Adding half the total before dividing rounds to the nearest: for 2 of 3, (200 + 1) / 3 is 67.
  return total > 0 ? (line * 100 + total / 2) / total : 0;
}

std::string Top(std::string_view name, std::int64_t line, std::int64_t total, bool known, int width) {
  if (!known) return FirstFitting({JoinParts({"history", name}), "history"}, width);
  const std::string position = "line " + gap_divider::Thousands(line) + " / " + gap_divider::Thousands(total);
  const std::string full = base::Sprintf("%s (%d%%)", position, Percent(line, total));
  return FirstFitting(
      {JoinParts({"history", name, full}), JoinParts({"history", full}), full, position}, width);
}

std::string SearchTop(std::string_view name, std::string_view search, int width) {
  return FirstFitting({JoinParts({"history", name, search}), JoinParts({"history", search}), std::string(search)},
                      width);
}

std::vector<std::string> ActionRows(const std::vector<std::string>& actions, int width) {
  std::vector<std::string> rows;
  std::string current;
  for (const std::string& a : actions) {
    // Cutting each action first keeps every row within the width, which the padding in Render
    // relies on.
    const std::string cut = reconnect_box::Clip(a, width);
    if (current.empty()) {
      current = cut;
    } else if (Width(current) + Width(kJoin) + Width(cut) <= width) {
      current += kJoin;
      current += cut;
    } else {
      rows.push_back(std::move(current));
      current = cut;
    }
  }
  // Runs even when nothing was collected, so an empty list gives one empty row.
  rows.push_back(std::move(current));
  return rows;
}

std::vector<std::string> Render(int width, std::string_view title, const std::vector<std::string>& actions,
                                std::string_view hint) {
  const int w = ClampWidth(width);
  std::vector<std::string> lines;
  // The corner, dash, spaces and far corner take 5 columns; the sixth keeps at least one dash
  // after the title.
  const std::string t = reconnect_box::Clip(title, w - 6);
  const int tw = Width(t);
  lines.push_back(Framed("╭─ ") + t + Framed(" " + Rule(w - tw - 5) + "╮"));
  for (const std::string& row : ActionRows(actions, InnerRoom(w))) {
    const int aw = Width(row);
    // The two borders and their inner spaces make up the 4. A row is at most w - 4 wide, so the
    // count cast to size_t is never negative.
    lines.push_back(Framed("│") + " " + row + std::string(static_cast<std::size_t>(w - aw - 4), ' ') + " " +
                    Framed("│"));
  }
  const std::string h = reconnect_box::Clip(hint, w - 6);
  const int hw = Width(h);
  lines.push_back(Framed("╰" + Rule(w - hw - 5) + " ") + h + Framed(" ─╯"));
  return lines;
}

int Height(int cols, int rows, const std::vector<std::string>& actions) {
  // The 4 stands for the bar's top and bottom lines and two further rows: 24 rows with one action
  // row leave 19.
  const int left = rows - static_cast<int>(ActionRows(actions, InnerRoom(ClampWidth(cols))).size()) - 4;
  return left <= 0 ? 1 : left;
}

}  // namespace vantel::history_bar
