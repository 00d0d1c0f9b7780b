// The number of terminal columns the client's own text takes when it lays
// out a screen: status dots, names, boxes. This is the client's rule, a short
// chain of comparisons; the emulator counts remote output with its own full
// Unicode tables, and the two are kept apart on purpose.
#pragma once

#include <string_view>

namespace vantel::text_width {

// The display width of one code point: 0, 1 or 2.
int Rune(char32_t r);

// The sum of Rune over the code points of s; each invalid UTF-8 byte counts
// as U+FFFD (width 1).
int String(std::string_view s);

}  // namespace vantel::text_width
