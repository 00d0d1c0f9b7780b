// The boxed bar at the bottom of the history screens: a title line naming
// the history and the position, rows of key actions packed to the width,
// and a closing line with a hint; the texts that go into it, the title
// fitted to a width by dropping its less important parts first, and how
// many rows the text above the bar may use. Pure functions; widths are
// terminal columns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::history_bar {

// The windowed view's actions, and the same without the jump.
std::vector<std::string> Actions();
std::vector<std::string> PlainActions();
// The search input as the one action: "/ ", the text typed, a block caret.
std::vector<std::string> Input(std::string_view typed);
// "3 of 40+ matches": "+" while more may follow.
std::string Count(int current, int total, bool more);
// The closing line's hint for a loading state: 0 idle, 1 older lines, 2
// other lines.
std::string Hint(int loading);

// The title: "history", the name, "line L / T (P%)", the first that fits of
// ever shorter forms, else the position cut to the width. Without a known
// position: "history" and the name.
std::string Top(std::string_view name, std::int64_t line, std::int64_t total, bool known, int width);
// The search's title: "history", the name and the search text likewise.
std::string SearchTop(std::string_view name, std::string_view search, int width);
// Rounded to the nearest; 0 without a total.
std::int64_t Percent(std::int64_t line, std::int64_t total);
// The actions packed into rows of the width, joined by " · "; at least one
// row.
std::vector<std::string> ActionRows(const std::vector<std::string>& actions, int width);
// The bar's lines, top to bottom, each exactly the width (at least 8).
std::vector<std::string> Render(int width, std::string_view title, const std::vector<std::string>& actions,
                                std::string_view hint);
// The rows left above the bar on a terminal of cols × rows; at least 1.
int Height(int cols, int rows, const std::vector<std::string>& actions);

}  // namespace vantel::history_bar
