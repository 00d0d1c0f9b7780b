/*
 * Searches a byte buffer, one ESC at a time, for the first complete cursor-style answer or
 * refusal, and returns the style with the bytes around the match.
 */
#include "cli/internal/terminal/cursor_style/cursor_style.h"

namespace vantel::cursor_style {

namespace {

constexpr std::string_view kAnswer = "\x1bP1$r";
constexpr std::string_view kAnswerEnd = " q\x1b\\";
constexpr std::string_view kRefusal = "\x1bP0$r\x1b\\";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Reply ParseDECRQSS(std::string_view bytes) {
  Reply r;
  for (std::size_t i = bytes.find('\x1b'); i != std::string_view::npos; i = bytes.find('\x1b', i + 1)) {
    const std::string_view at = bytes.substr(i);
    std::size_t len = 0;
    if (at.starts_with(kRefusal)) {
      len = kRefusal.size();
    } else if (at.starts_with(kAnswer)) {
      std::size_t j = kAnswer.size();
      while (j < at.size() && isDigit(at[j])) ++j;
      const std::string_view digits = at.substr(kAnswer.size(), j - kAnswer.size());
      // Going on to the next ESC leaves a broken or unfinished answer in rest and still finds a
      // good one behind it.
      if (digits.empty() || !at.substr(j).starts_with(kAnswerEnd)) continue;
      len = j + kAnswerEnd.size();
      if (digits.size() == 1 && digits[0] >= '1' && digits[0] <= '6') {
        r.style = digits[0] - '0';
        r.ok = true;
      }
    } else {
      continue;
    }
    // For k, a one-digit answer and z, i is 1 and len is 10, so rest becomes kz.
    r.rest.reserve(bytes.size() - len);
    r.rest.append(bytes.substr(0, i));
    r.rest.append(bytes.substr(i + len));
    return r;
  }
  r.rest = std::string(bytes);
  return r;
}

}  // namespace vantel::cursor_style
