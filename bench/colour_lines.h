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

// Rows of `cols` cells of letters, the pen changing every `pen_every`
// cells, each row ended by CR LF; with `wide`, a double-width character
// stands where the generator picks one (about one cell in 23). seed picks
// the letters and pens.
inline std::string ColouredRows(int rows, int cols, unsigned seed, int pen_every, bool wide) {
  static const char* const kPens[] = {"0;31", "1;32", "0;38;5;208", "0;4;36", "0;33;44", "0"};
  std::string out;
  unsigned k = seed;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols;) {
      k = k * 1103515245u + 12345u;
      if (c % pen_every == 0) out += std::string("\x1b[") + kPens[k % 6] + "m";
      if (wide && k % 23 == 0 && c + 2 <= cols) {
        out += "\xe4\xb8\xad";
        c += 2;
      } else {
        out.push_back(static_cast<char>('a' + k % 26));
        ++c;
      }
    }
    out += "\x1b[0m\r\n";
  }
  return out;
}

}  // namespace vantel::bench_rig
