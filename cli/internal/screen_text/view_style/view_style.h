// The shared visual vocabulary of the program's full-screen views (pickers,
// lists, boxes): the title bar with key hints, the selection marker and
// selected rows, rules, tabs, section labels, the focus band, and the
// composer's input band, whose background follows the terminal's own. All of
// it is 24-bit colour escapes around text; the glyphs come from the current
// glyph set.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantel::view_style {

// Titles, markers and selected rows.
inline constexpr std::string_view kAccent = "\x1b[38;2;245;200;120m";
inline constexpr std::string_view kDim = "\x1b[2m";
inline constexpr std::string_view kReset = "\x1b[0m";
inline constexpr std::string_view kFaintRule = "\x1b[38;2;74;80;96m";
inline constexpr std::string_view kDashedRule = "\x1b[38;2;54;59;70m";
inline constexpr std::string_view kFocusBackground = "\x1b[48;2;59;65;80m";
// A finished change and a refused one.
inline constexpr std::string_view kGreen = "\x1b[38;2;150;225;150m";
inline constexpr std::string_view kRed = "\x1b[38;2;242;139;130m";
// Background 58, 46, 22, the accent, and a blank.
inline constexpr std::string_view kActiveTab = "\x1b[48;2;58;46;22m\x1b[38;2;245;200;120m ";
// The input band until start-up has seen the terminal's background.
inline constexpr std::string_view kDefaultInputBand = "\x1b[48;2;42;46;54m\x1b[38;2;220;223;228m";

// The escape sequence that styles the composer's input band.
std::string InputBand();
// Set once at start-up from InputBandFor(the probed background).
void SetInputBand(std::string band);

// The accent title, then the non-empty keys joined by " · " in dim after
// four blanks (nothing after the title when there are none).
std::string Bar(std::string_view title, const std::vector<std::string>& keys);
// "quit (q)".
std::string Key(std::string_view name, std::string_view key);
// The accent cursor glyph and a blank when selected, two blanks otherwise.
std::string Marker(bool selected);
// Marker(selected), then text in the accent when selected, else in style
// (bare when style is empty).
std::string Row(bool selected, std::string_view style, std::string_view text);
// n rule glyphs in dim, in the faint rule colour, and n dash glyphs in the
// dashed rule colour.
std::string Rule(int n);
std::string RuleFaint(int n);
std::string Dashed(int n);
// text on the focus background.
std::string Focus(std::string_view text);
// " icon label " in dim (no icon and its blank when icon is empty).
std::string SectionLabel(std::string_view icon, std::string_view label);
std::string Tab(std::string_view label, bool active);
// A background a little lighter than a dark terminal background (darker than
// a light one); the default band when the colour text cannot be read.
std::string InputBandFor(std::string_view background);

}  // namespace vantel::view_style
