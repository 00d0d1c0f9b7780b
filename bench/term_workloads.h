// The emulator benchmarks' workloads: terminal output of each kind, generated
// from fixed seeds to about a given size, so that every engine and every run
// sees the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/files.h"

namespace vantel::bench {

inline std::string DenseAscii(int cols, std::size_t bytes) {
  std::string s;
  std::string line;
  for (int c = 0; c < cols; ++c) line += static_cast<char>('!' + (c * 7) % 94);
  line += "\r\n";
  s.reserve(bytes + line.size());
  while (s.size() < bytes) s += line;
  return s;
}

inline std::string DenseSgr(int cols, std::size_t bytes) {
  std::string s;
  int n = 0;
  while (s.size() < bytes) {
    for (int c = 0; c < cols; ++c, ++n) {
      s += "\x1b[38;5;" + std::to_string(n % 256) + ";48;5;" + std::to_string((n * 7) % 256) + "m";
      s += static_cast<char>('a' + n % 26);
    }
    s += "\x1b[m\r\n";
  }
  return s;
}

// Colour-heavy output as syntax highlighters and prompts write it: an
// attribute change every one to three characters, mixing 256-colour and
// 24-bit colours (semicolon form), bold, underline and resets. With repaint
// the lines redraw the screen from the top, as a full-screen program does,
// so that scrolling costs nothing and the attribute path is what is measured.
inline std::string DenseSgrMixed(int rows, int cols, bool repaint, std::size_t bytes) {
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&x](std::uint32_t n) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<std::uint32_t>(x % n);
  };
  auto rgb = [&] {
    return std::to_string(next(256)) + ";" + std::to_string(next(256)) + ";" + std::to_string(next(256));
  };
  std::string s;
  for (int row = 0; s.size() < bytes; row = (row + 1) % rows) {
    if (repaint && row == 0) s += "\x1b[H";
    for (int c = 0; c < cols;) {
      std::string sgr;
      switch (next(9)) {
        case 0: sgr = "38;5;" + std::to_string(next(256)); break;
        case 1: sgr = "48;5;" + std::to_string(next(256)); break;
        case 2: sgr = "38;2;" + rgb(); break;
        case 3: sgr = "48;2;" + rgb(); break;
        case 4: sgr = "1;38;5;" + std::to_string(next(256)); break;
        case 5: sgr = "4;38;2;" + rgb(); break;
        case 6: sgr = next(2) ? "1" : "22"; break;
        case 7: sgr = next(2) ? "4" : "24"; break;
        default: sgr = "0;38;5;" + std::to_string(next(256)) + ";48;2;" + rgb(); break;
      }
      s += "\x1b[" + sgr + "m";
      for (int k = static_cast<int>(next(3)) + 1; k > 0 && c < cols; --k, ++c) {
        s += static_cast<char>('!' + next(94));
      }
    }
    s += "\x1b[m";
    if (!repaint || row < rows - 1) s += "\r\n";
  }
  return s;
}

inline std::string ScrollRegion(int rows, int cols, std::size_t bytes) {
  std::string s = "\x1b[2;" + std::to_string(rows - 1) + "r\x1b[" + std::to_string(rows - 1) + ";1H";
  std::string text(static_cast<std::size_t>(cols / 2), 'r');
  while (s.size() < bytes) s += "\n\r" + text;
  return s;
}

inline std::string AltScreenAddressed(int rows, int cols, std::size_t bytes) {
  std::string s = "\x1b[?1049h";
  unsigned x = 12345;
  while (s.size() < bytes) {
    x = x * 1103515245 + 12345;
    int r = static_cast<int>((x >> 8) % static_cast<unsigned>(rows)) + 1;
    int c = static_cast<int>((x >> 16) % static_cast<unsigned>(cols - 8)) + 1;
    s += "\x1b[" + std::to_string(r) + ";" + std::to_string(c) + "H\x1b[1;3" + std::to_string(x % 8) + "mcell" +
         std::to_string(x % 100);
  }
  return s + "\x1b[?1049l";
}

// CJK, emoji (a flag among them) and combining marks, lines a little short
// of the width.
inline std::string Unicode(int cols, std::size_t bytes) {
  const char* pieces[] = {"中文字符", "😀", "e\xcc\x81", "한국어", "💡🚀", "a\xcc\x88o\xcc\x88", "日本語テキスト", "🇯🇵"};
  std::string s;
  int i = 0;
  while (s.size() < bytes) {
    std::string line;
    int width = 0;
    while (width < cols - 4) {
      line += pieces[i % 8];
      width += (i % 8 == 2 || i % 8 == 5) ? 2 : 4;
      ++i;
    }
    s += line + "\r\n";
  }
  return s;
}

// What `seq` prints: numbered lines ending in a bare line feed.
inline std::string SeqLines(std::size_t bytes) {
  std::string s;
  for (int i = 1; s.size() < bytes; ++i) s += std::to_string(i) + "\n";
  return s;
}

// The recorded session (bench/testdata/session.rec) replayed until the size
// is reached; empty when the file cannot be read.
inline std::string Session(std::size_t bytes) {
  auto rec = base::ReadFile(VANTEL_BENCH_TESTDATA "/session.rec");
  if (!rec.ok() || rec->empty()) return {};
  std::string s;
  while (s.size() < bytes) s += *rec;
  return s;
}

struct TermWorkload {
  const char* name;
  std::string (*make)(int rows, int cols, std::size_t bytes);
};

// The workloads the peer benchmark runs, in the order it prints them.
inline const std::vector<TermWorkload>& TermWorkloads() {
  static const std::vector<TermWorkload> w = {
      {"ascii", [](int, int c, std::size_t b) { return DenseAscii(c, b); }},
      {"sgr", [](int, int c, std::size_t b) { return DenseSgr(c, b); }},
      {"sgr_mixed", [](int r, int c, std::size_t b) { return DenseSgrMixed(r, c, false, b); }},
      {"scroll_region", [](int r, int c, std::size_t b) { return ScrollRegion(r, c, b); }},
      {"alt_addressed", [](int r, int c, std::size_t b) { return AltScreenAddressed(r, c, b); }},
      {"unicode", [](int, int c, std::size_t b) { return Unicode(c, b); }},
      {"seq", [](int, int, std::size_t b) { return SeqLines(b); }},
      {"session", [](int, int, std::size_t b) { return Session(b); }},
  };
  return w;
}

}  // namespace vantel::bench
