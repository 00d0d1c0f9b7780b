// Text that came from outside (session names, device labels, messages,
// paths, refusal reasons) made safe to put on the local terminal: no control
// character, no bidirectional override and no replacement character gets
// through, so such text can neither move the cursor, recolour the screen nor
// disguise itself. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vantel::display_text {

// s with every unsafe code point replaced by "?": the C0 controls (tab and
// line feed included), DEL and the C1 controls, the bidirectional embeddings,
// overrides and isolates, and U+FFFD. Each byte of an invalid UTF-8 sequence
// becomes one "?". Text with nothing unsafe comes back as it was.
std::string Clean(std::string_view s);

// s cleaned line by line: each line as Clean makes it, the line feeds
// between them kept (a carriage return ending a line is dropped). For texts of
// several lines, such as a tool's standard error with a remedy line after
// it; every other control character still becomes "?".
std::string CleanLines(std::string_view s);

}  // namespace vantel::display_text
