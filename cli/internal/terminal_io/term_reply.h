// The terminal's answers to the start-up questions, and the colour questions
// a remote program asks: OSC 10/11/12 answers and queries, OSC 4 palette
// queries, and the DECRQSS answer for the cursor style.
//
// A private copy for the probes until the shared term_color and cursor_style
// components exist; the rules are theirs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::terminal_io::reply {

struct ColorReply {
  int num = 0;
  std::string color;
  bool found = false;
  std::string rest;  // the bytes with the reply cut out (unchanged when not found)
};

// Finds and cuts out the first answer of OSC 10, 11 or 12 (an echo of the
// question "?" is no answer). An invalid or unfinished OSC stops the search.
ColorReply ParseReply(std::string_view bytes);

struct Query {
  int Num = 0;  // 4, 10, 11 or 12
  std::size_t Start = 0;
  std::size_t End = 0;  // exclusive
};

// The complete colour questions in bytes: OSC 10/11/12 with "?" and OSC 4
// with an index and "?".
std::vector<Query> ScanQuery(std::string_view bytes);

// ESC ] num ; color BEL
std::string Reply(int num, std::string_view color);

struct StyleReply {
  int style = 0;      // 1 to 6 for a valid answer
  bool ok = false;
  bool matched = false;  // an answer or a refusal was found and cut out
  std::string rest;
};

// The first DECRQSS answer for DECSCUSR (ESC P 1 $ r digits SP q ESC \) or
// refusal (ESC P 0 $ r ESC \), cut out of bytes.
StyleReply ParseDECRQSS(std::string_view bytes);

}  // namespace vantel::terminal_io::reply
