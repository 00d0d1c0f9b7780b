// The OSC colour exchanges of the local terminal: its answers to the
// start-up questions for its foreground, background and cursor colours
// (OSC 10, 11, 12), the colour questions a remote program asks so that the
// client can answer them itself (those and OSC 4 palette questions), the
// answers it sends, and X11 colour texts turned into 8-bit RGB. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::term_color {

// The colour texts the terminal gave for OSC 10, 11 and 12, exactly as it
// wrote them; each empty when unknown.
struct Colors {
  std::string FG;
  std::string BG;
  std::string Cursor;
};

// One colour question in scanned bytes.
struct Query {
  int Num = 0;            // 4, 10, 11 or 12
  std::size_t Start = 0;  // offset of its ESC
  std::size_t End = 0;    // just past its terminator
};

struct RGB {
  std::uint8_t R = 0, G = 0, B = 0;
  bool ok = false;
};

// "rgb:r/g/b", "rgba:r/g/b[/a]" (1 to 4 hex digits a part, scaled to 8 bits)
// or "#rrggbb"; prefixes match with their exact case.
RGB ParseRGB(std::string_view text);

struct ColorReply {
  int num = 0;
  std::string color;
  bool found = false;
  std::string rest;  // the bytes with the answer cut out; unchanged when not found
};

// Finds and cuts out the first answer of OSC 10, 11 or 12 (an empty body or
// an echo of the question "?" is no answer and is passed over). An invalid
// or unfinished OSC sequence ends the search: the rest may still be coming.
ColorReply ParseReply(std::string_view bytes);

// The complete colour questions in bytes, in order: OSC 10, 11 or 12 with
// the body "?", and OSC 4 with a palette index and "?".
std::vector<Query> ScanQuery(std::string_view bytes);

// The answer ESC ] num ; color BEL.
std::string Reply(int num, std::string_view color);

}  // namespace vantel::term_color
