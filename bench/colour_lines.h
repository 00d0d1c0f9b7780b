// Colour-heavy terminal output for the benchmarks: lines of short words,
// each in its own colour and attributes, as a colourised listing or a
// syntax-highlighted file gives them.
#pragma once

#include <string>

namespace vantel::bench_rig {

// Appends one line of eight coloured words, ended by CR LF; i counts the
// words written so far and picks each one's word, colour and attributes.
inline void AppendColourLine(std::string& out, unsigned& i) {
  static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  for (int w = 0; w < 8; ++w, ++i) {
    out += "\x1b[";
    out += std::to_string(i % 2);
    out += ";38;5;";
    out += std::to_string(16 + i % 216);
    out += "m";
    out += kWords[i % 8];
    out += "\x1b[0m ";
  }
  out += "\r\n";
}

}  // namespace vantel::bench_rig
