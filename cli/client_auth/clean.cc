/*
 * Decodes the text rune by rune and appends what is kept to a new string.
 */
#include "cli/client_auth/clean.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace vantel::client_auth {

std::string Clean(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  base::utf8::ForEachRune(text, [&](char32_t r, std::size_t, std::size_t) {
    // This test comes first because tab and line feed also lie below 0x20 and would be dropped by
    // the next one.
    if (r == '\t' || r == '\n') {
      out.push_back(' ');
    } else if (r < 0x20 || (r >= 0x7F && r <= 0x9F) || r == 0x2028 || r == 0x2029 || base::unicode::IsFormat(r)) {
      return;
    } else {
      base::utf8::AppendRune(out, r);
    }
  });
  return out;
}

}  // namespace vantel::client_auth
