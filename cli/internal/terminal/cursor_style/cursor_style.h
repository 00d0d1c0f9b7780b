// The local terminal's answer to the DECRQSS question for its cursor shape
// (DECSCUSR), asked at start-up so that the shape can be put back. Pure.
#pragma once

#include <string>
#include <string_view>

namespace vantel::cursor_style {

struct Reply {
  int style = 0;  // DECSCUSR 1 to 6 when ok, else 0
  bool ok = false;
  std::string rest;  // the bytes with the match cut out; unchanged without one
};

// Looks for the first valid answer (ESC P 1 $ r digits SP q ESC \) or
// refusal (ESC P 0 $ r ESC \) and cuts it out. Only an answer of exactly one
// digit from 1 to 6 is ok; a refusal or another style is cut out all the
// same, so a caller tells "nothing matched" by rest being the input.
Reply ParseDECRQSS(std::string_view bytes);

}  // namespace vantel::cursor_style
