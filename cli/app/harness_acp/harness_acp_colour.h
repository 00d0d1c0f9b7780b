// The cells of the ACP view's drawing: a piece of a line measured by its
// plain text and written as its shown text, and the colours they take.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantel::app::harness_acp {

inline constexpr std::string_view kDim = "\x1b[38;2;110;118;129m";
inline constexpr std::string_view kAmber = "\x1b[38;2;255;215;70m";
inline constexpr std::string_view kGreen = "\x1b[38;2;127;209;139m";
inline constexpr std::string_view kRed = "\x1b[38;2;229;83;75m";
inline constexpr std::string_view kViolet = "\x1b[38;2;185;156;240m";
inline constexpr std::string_view kBold = "\x1b[1m";
inline constexpr std::string_view kReverse = "\x1b[7m";
inline constexpr std::string_view kReset = "\x1b[0m";
// Where continuation rows, tool rows, receipts and dim lines begin.
inline constexpr std::string_view kIndent = "          ";

struct Cell {
  std::string plain;  // what is measured
  std::string shown;  // what is written
  friend bool operator==(const Cell&, const Cell&) = default;
};

// The text in the colour (the colour, the text, the reset); plain when the
// text is empty or text_only is set.
Cell Coloured(std::string_view colour, std::string_view text, bool text_only);
// A cell with no colour.
Cell PlainCell(std::string_view text);
// The cells one after another.
Cell JoinCells(const std::vector<Cell>& cells);
// The 10 blanks of the indent, dim.
Cell IndentCell(bool text_only);

}  // namespace vantel::app::harness_acp
