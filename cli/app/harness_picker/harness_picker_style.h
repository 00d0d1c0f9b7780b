// The picker's colours (24-bit foregrounds, each run ended by a reset) and
// key bytes, shared by its files.
#pragma once

#include <string_view>

namespace vantel::app::harness_picker::style {

inline constexpr std::string_view kAmber = "\x1b[38;2;245;200;120m";   // titles, the filter prompt
inline constexpr std::string_view kYellow = "\x1b[38;2;255;215;70m";   // notices, refusals, the question
inline constexpr std::string_view kGrey = "\x1b[38;2;74;80;96m";       // the rule
inline constexpr std::string_view kDim = "\x1b[2m";
inline constexpr std::string_view kReverse = "\x1b[7m";
inline constexpr std::string_view kReverseOff = "\x1b[27m";
inline constexpr std::string_view kReset = "\x1b[0m";

inline constexpr unsigned char kEsc = 0x1b;
inline constexpr unsigned char kCtrlC = 0x03;

}  // namespace vantel::app::harness_picker::style
