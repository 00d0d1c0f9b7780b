// Finding a byte pair fast: the terminal-output scanners care about a few
// kinds of escape sequence, while colour-heavy output holds some other one
// every few bytes. Skipping to the first pair that matters lets them pass
// everything before it as one span.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantel::base::strings {

// The first i >= from where s[i] is lead and either s[i + 1] is one of next
// or s ends at i + 1 (the lead may yet be followed by one of them in bytes
// still to come); npos when there is none. With more than four bytes in
// next it goes byte by byte.
std::size_t IndexPair(std::string_view s, std::size_t from, char lead, std::string_view next);

}  // namespace vantel::base::strings
