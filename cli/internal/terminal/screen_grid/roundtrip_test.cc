// The grid reads back what the screen serialiser writes: random output is fed
// to a real screen model, the model is serialised, and the bytes parsed at the
// model's size must give every cell's text, pen and spacer, the wrap flags,
// the buffer and the cursor of the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "cli/internal/terminal/screen_grid/grid.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "core/screen/screen.h"
#include "headless-term/width.h"

namespace vantel::screen_grid {
namespace roundtrip_test {
namespace {

// Double-width characters on which the emulator and the client's own width
// rule agree; elsewhere the two disagree on purpose and the serialised text
// would land in other columns.
const std::vector<char32_t>& WideRunes() {
  static const std::vector<char32_t> runes = [] {
    std::vector<char32_t> out;
    for (auto [lo, hi] : {std::pair<char32_t, char32_t>{0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0x1F300, 0x1F64F}}) {
      for (char32_t r = lo; r <= hi; ++r) {
        if (term::RuneWidth(r) == 2 && text_width::Rune(r) == 2) out.push_back(r);
      }
    }
    return out;
  }();
  return runes;
}

// The SGR parameter text the serialiser writes for a model cell's style.
std::string WantPen(const screen::Cell& c) {
  std::vector<std::string> p;
  if (c.Attrs.Bold) p.push_back("1");
  if (c.Attrs.Faint) p.push_back("2");
  if (c.Attrs.Italic) p.push_back("3");
  if (c.Attrs.Underline) p.push_back("4");
  if (c.Attrs.Blink) p.push_back("5");
  if (c.Attrs.Reverse) p.push_back("7");
  if (c.Attrs.Strike) p.push_back("9");
  auto color = [&](const screen::Color& k, int base) {
    switch (k.Kind) {
      case screen::kColorNamed:
        p.push_back(std::to_string(k.Index < 8 ? base + k.Index : base + 60 + k.Index - 8));
        break;
      case screen::kColorIndexed:
        p.push_back(std::to_string(base + 8) + ";5;" + std::to_string(k.Index));
        break;
      case screen::kColorRGB:
        p.push_back(std::to_string(base + 8) + ";2;" + std::to_string(k.R) + ";" + std::to_string(k.G) + ";" +
                    std::to_string(k.B));
        break;
      default:
        break;
    }
  };
  color(c.FG, 30);
  color(c.BG, 40);
  std::string s;
  for (const auto& x : p) s += (s.empty() ? "" : ";") + x;
  return s;
}

// Bytes with controls and non-ASCII escaped, for failure messages.
std::string Escaped(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : s) {
    if (b == 0x1b) {
      out += "\\e";
    } else if (b == '\\') {
      out += "\\\\";
    } else if (b >= 0x20 && b < 0x7f) {
      out.push_back(static_cast<char>(b));
    } else {
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

std::string CodePoint(char32_t r) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(r));
  return buf;
}

class Stream {
 public:
  explicit Stream(std::uint64_t seed) : rng_(seed) {}

  int Below(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

  std::string Make(int cols, int rows) {
    std::string out;
    for (int n = Below(120) + 1; n > 0; --n) Fragment(out, cols, rows);
    return out;
  }

 private:
  void Fragment(std::string& out, int cols, int rows) {
    int k = Below(100);
    if (k < 35) {
      // Runs long enough to fill and wrap rows.
      for (int n = Below(2 * cols + 2) + 1; n > 0; --n) out.push_back(static_cast<char>(0x20 + Below(0x5F)));
    } else if (k < 45) {
      const auto& wide = WideRunes();
      for (int n = Below(cols / 2 + 2) + 1; n > 0; --n) {
        base::utf8::AppendRune(out, wide[static_cast<std::size_t>(Below(static_cast<int>(wide.size())))]);
      }
    } else if (k < 65) {
      out += "\x1b[" + Sgr() + "m";
    } else if (k < 73) {
      out += Below(2) ? "\r\n" : (Below(2) ? "\n" : "\r");
    } else if (k < 80) {
      // Positions inside the screen mostly, sometimes past it or defaulted.
      int r = Below(rows + 3), c = Below(cols + 3);
      out += "\x1b[" + (r ? std::to_string(r) : "") + ";" + (c ? std::to_string(c) : "") + "H";
    } else if (k < 84) {
      static const char* const kErase[] = {"J", "0J", "1J", "2J"};
      out += std::string("\x1b[") + kErase[Below(4)];
    } else if (k < 90) {
      static const char* const kErase[] = {"K", "0K", "1K", "2K"};
      out += std::string("\x1b[") + kErase[Below(4)];
    } else if (k < 93) {
      // Zero-width code points both width tables agree on.
      static const char32_t kMarks[] = {0x0301, 0x0323, 0x0E34, 0x200D, 0xFE0F};
      for (int n = Below(3) + 1; n > 0; --n) base::utf8::AppendRune(out, kMarks[Below(5)]);
    } else if (k < 96) {
      out += Below(2) ? "\x1b[?25h" : "\x1b[?25l";
    } else {
      out += Below(2) ? "\x1b[?1049h" : "\x1b[?1049l";
    }
  }

  std::string Sgr() {
    std::string s;
    for (int n = Below(3) + 1; n > 0; --n) {
      if (!s.empty()) s += ";";
      int k = Below(10);
      if (k == 0) {
        s += "0";
      } else if (k < 3) {
        static const int kAttrs[] = {1, 2, 3, 4, 5, 7, 9};
        s += std::to_string(kAttrs[Below(7)]);
      } else if (k < 6) {
        static const int kBase[] = {30, 90, 40, 100};
        s += std::to_string(kBase[Below(4)] + Below(8));
      } else if (k < 8) {
        s += (Below(2) ? "38;5;" : "48;5;") + std::to_string(Below(256));
      } else {
        s += (Below(2) ? "38;2;" : "48;2;") + std::to_string(Below(256)) + ";" + std::to_string(Below(256)) + ";" +
             std::to_string(Below(256));
      }
    }
    return s;
  }

  std::mt19937_64 rng_;
};

// Compares one model with the grid parsed from its serialised bytes; returns
// the mismatches found, at most a few.
std::vector<std::string> Compare(const screen::Model& model, const Grid& g) {
  std::vector<std::string> bad;
  auto [cols, rows] = model.Size();
  auto note = [&](std::string what) {
    if (bad.size() < 5) bad.push_back(std::move(what));
  };
  if (g.Cols != cols || g.Rows != rows) {
    note("size " + std::to_string(g.Cols) + "x" + std::to_string(g.Rows));
    return bad;
  }
  if (g.Alt != model.InAltScreen()) note("alt screen: got " + std::to_string(g.Alt));
  auto [crow, ccol, visible] = model.Cursor();
  if (g.CursorRow != crow || g.CursorCol != std::min(ccol, cols - 1) || g.CursorOn != visible) {
    note("cursor: want " + std::to_string(crow) + "," + std::to_string(ccol) + (visible ? " on" : " off") + ", got " +
         std::to_string(g.CursorRow) + "," + std::to_string(g.CursorCol) + (g.CursorOn ? " on" : " off"));
  }
  std::vector<screen::Row> screen = model.Screen();
  // A row the serialiser writes as nothing: every cell blank (a spacer, or
  // an empty or space cell in the default style without marks) and no wrap
  // of its own.
  auto writesNothing = [&](int r) {
    if (r + 1 < rows && model.Wrapped(r)) return false;
    for (const screen::Cell& c : screen[static_cast<std::size_t>(r)]) {
      bool blank = c.WideSpacer ||
                   ((c.Rune == 0 || c.Rune == U' ') && WantPen(c).empty() && c.Marks == screen::kNoMarks);
      if (!blank) return false;
    }
    return true;
  };
  for (int r = 0; r < rows; ++r) {
    const auto ri = static_cast<std::size_t>(r);
    // The last row never continues: nothing follows it in the grid. Nor does
    // a row followed by one written as nothing: a soft wrap shows in the
    // bytes only as the next character running on from the row's end, so
    // with no next character the row is followed by a plain line break and
    // cannot be told from a row that ends there.
    bool wantWrap = r + 1 < rows && model.Wrapped(r) && !writesNothing(r + 1);
    if (g.Wrapped[ri] != wantWrap) note("row " + std::to_string(r) + " wrapped: want " + std::to_string(wantWrap));
    for (int c = 0; c < cols; ++c) {
      const auto ci = static_cast<std::size_t>(c);
      const screen::Cell& m = screen[ri][ci];
      const Cell& got = g.Cells[ri][ci];
      std::string where = "cell " + std::to_string(r) + "," + std::to_string(c) + ": ";
      if (got.Spacer != m.WideSpacer) {
        note(where + "spacer: want " + std::to_string(m.WideSpacer));
        continue;
      }
      // A spacer is not written itself, so its own style never reaches the
      // bytes (the emulator keeps the colours on it but not every
      // attribute); the grid gives it the pen of its character.
      if (m.WideSpacer) continue;
      auto blank = [](char32_t x) { return x == 0 ? U' ' : x; };
      if (blank(got.Rune) != blank(static_cast<char32_t>(m.Rune))) {
        note(where + "rune: want " + CodePoint(static_cast<char32_t>(m.Rune)) + ", got " + CodePoint(got.Rune));
      }
      if (g.MarksAt(r, c) != m.MarksText()) {
        note(where + "marks: want " + std::to_string(m.MarksText().size()) + ", got " +
             std::to_string(g.MarksAt(r, c).size()));
      }
      if (std::string want = WantPen(m); g.PenText(got) != want) {
        note(where + "pen: want \"" + want + "\", got \"" + std::string(g.PenText(got)) + "\"");
      }
    }
  }
  return bad;
}

// Feeds input to a cols x rows model and reports every difference between
// it and the grid of its serialised bytes.
void ExpectRoundTrip(const std::string& label, const std::string& input, int cols, int rows) {
  auto model = screen::NewVTWithTranscript(cols, rows, nullptr);
  model->Feed(input);
  const std::string bytes = screen::serialize(*model, 0, true);
  std::vector<std::string> bad = Compare(*model, Parse(bytes, cols, rows));
  if (bad.empty()) return;
  std::string msg = label + " (" + std::to_string(cols) + "x" + std::to_string(rows) + ")";
  for (const auto& b : bad) msg += "\n  " + b;
  // Long streams are cut short in the message; the label replays them.
  auto shown = [](std::string_view b) { return Escaped(b.substr(0, 800)) + (b.size() > 800 ? "..." : ""); };
  msg += "\n  input: " + shown(input) + "\n  serialised: " + shown(bytes);
  ADD_FAILURE() << msg;
}

TEST(RoundTripTest, Shapes) {
  const std::string wide = "\xe4\xb8\xad";
  struct Case {
    const char* name;
    std::string input;
    int cols, rows;
  } cases[] = {
      {"text at the top left", "hi", 80, 24},
      {"full row ended by a line break", "abcd\r\nef", 4, 3},
      {"soft wrap", "abcdefghij", 4, 3},
      {"soft wrap after a wide character", "ab" + wide + "cd", 4, 3},
      {"wide character that does not fit", "abc" + wide + "d", 4, 3},
      {"wide character on one column", wide + wide + "a", 1, 4},
      {"styled trailing space", "a\x1b[44m \x1b[0m", 4, 2},
      {"pens of every kind", "\x1b[1;2;3;4;5;7;9;91;104ma\x1b[0;38;5;200;48;2;1;2;3mb\x1b[38;5;3mc", 6, 1},
      {"alternate screen, cursor hidden", "x\x1b[?1049hyz\x1b[?25l", 5, 2},
      {"cursor in the pending-wrap position", "abcd", 4, 2},
      {"erased to the end of a row", "abcdef\x1b[1;2H\x1b[K", 4, 2},
      {"scrolled past the bottom", "a\r\nb\r\nc\r\nd", 3, 2},
      // The rows stay in place; the wrap of row 0 cannot show (see Compare).
      {"soft wrap then a blank row", "abcd    \r\nxy", 4, 3},
      {"soft wrap then a blank wrapped row", "abcd    x", 4, 3},
      // A defect of the emulator: it keeps the other half of a double-width
      // character when one half is overwritten or erased, and the serialiser
      // then writes the rest of the row a column off.
      {"narrow character on a right half", wide + wide + "\x1b[1;2Hx", 6, 1},
      {"wide character on a right half", wide + wide + "\x1b[1;2H" + wide, 6, 1},
      {"left half erased", wide + wide + "\x1b[1;3H\x1b[1K" + "x", 6, 1},
      {"marks", "e\u0301 \x1b[31m\u0e01\u0e34\x1b[0m " + wide + "\u0301a\u200d\ufe0f", 8, 2},
      {"marks in the last column", "abcd\u0301ef", 4, 2},
      {"a mark on a space", "a \u0301", 4, 1},
  };
  for (const auto& c : cases) ExpectRoundTrip(c.name, c.input, c.cols, c.rows);
}

TEST(RoundTripTest, RandomScreens) {
  ASSERT_GT(WideRunes().size(), 20000u);
  // Seeds 1 to 500: a failure names its seed, which replays it alone.
  for (std::uint64_t seed = 1; seed <= 500; ++seed) {
    Stream s(seed);
    const int cols = s.Below(120) + 1, rows = s.Below(50) + 1;
    ExpectRoundTrip("seed " + std::to_string(seed), s.Make(cols, rows), cols, rows);
  }
}

}  // namespace
}  // namespace roundtrip_test
}  // namespace vantel::screen_grid
