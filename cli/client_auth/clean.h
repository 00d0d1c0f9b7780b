// Clean: outside text made safe to draw on a terminal. A minimal form kept
// private to the login until the terminal-text library provides its own:
// invalid UTF-8 becomes U+FFFD; control characters (C0, DEL, C1), line and
// paragraph separators and format characters are dropped, except that tab
// and line feed become a blank.
#pragma once

#include <string>
#include <string_view>

namespace vantel::client_auth {

std::string Clean(std::string_view text);

}  // namespace vantel::client_auth
