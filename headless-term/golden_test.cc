// Golden screens: output recorded from real programs in tmux at 80x24 (see
// testdata/record.sh) is fed to the emulator, and the rows, the cursor, the
// alternate-screen state and the attributes of every visible character must
// match what tmux showed.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "base/testing.h"
#include "base/utf8.h"
#include "headless-term/terminal.h"

namespace vantel::term {
namespace golden_test {
namespace {

// Each name is both the stem of the .raw, .screen and .cursor files under testdata and the suffix
// of the generated test's name, so it must be unique and use only letters, digits and underscores.
const char* const kScenarios[] = {
    "ls_color",      "vi_open",   "vi_quit",      "dialog_box",   "seq_scroll", "sgr_colours",
    "wide_chars",    "scroll_region", "alt_screen", "line_drawing", "insert_delete",
};

// What a character looks like: its colours and the attributes tmux shows.
struct Look {
  // Colours are kept as text so that both sides compare in one form: "default", a palette number
  // such as "9", or "rgb 1,2,3".
  std::string fg = "default", bg = "default";
  bool bold = false, dim = false, italic = false, underline = false, blink = false, reverse = false,
       strike = false;
  bool operator==(const Look&) const = default;
};

// Looks are compared through this string, so a failed check prints the differing attributes in
// words.
std::string Describe(const Look& l) {
  std::string s = "fg=" + l.fg + " bg=" + l.bg;
  if (l.bold) s += " bold";
  if (l.dim) s += " dim";
  if (l.italic) s += " italic";
  if (l.underline) s += " underline";
  if (l.blink) s += " blink";
  if (l.reverse) s += " reverse";
  if (l.strike) s += " strike";
  return s;
}

// One entry per character, not per column: a wide character takes two columns on the screen but
// gives a single Glyph on both sides.
struct Glyph {
  char32_t ch;
  Look look;
};

using Screen = std::vector<std::vector<Glyph>>;

std::string Text(const std::vector<Glyph>& row) {
  std::string s;
  for (const Glyph& g : row) base::utf8::AppendRune(s, g.ch);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Applied to both screens, so trailing blanks never count, even coloured ones. Empty rows between
// filled ones stay, which keeps row indices equal to screen rows.
void Trim(Screen& s) {
  for (auto& row : s) {
    while (!row.empty() && row.back().ch == U' ') row.pop_back();
  }
  while (!s.empty() && s.back().empty()) s.pop_back();
}

// Applies one SGR sequence as tmux writes it in capture-pane -e output.
void ApplySgr(Look& l, const std::vector<int>& p) {
  // Codes apply from left to right onto the look already in force, so "0;1;31" first resets
  // everything and then gives bold with fg "1". Codes without a branch change nothing.
  for (std::size_t i = 0; i < p.size(); ++i) {
    int c = p[i];
    if (c == 0) {
      l = Look{};
    } else if (c == 1) {
      l.bold = true;
    } else if (c == 2) {
      l.dim = true;
    } else if (c == 3) {
      l.italic = true;
    } else if (c == 4) {
      l.underline = true;
    } else if (c == 5 || c == 6) {
      l.blink = true;
    } else if (c == 7) {
      l.reverse = true;
    } else if (c == 9) {
      l.strike = true;
    } else if (c == 22) {
      // Code 22 is the one reset for both bold and dim; neither has an off code of its own.
      l.bold = l.dim = false;
    } else if (c == 23) {
      l.italic = false;
    } else if (c == 24) {
      l.underline = false;
    } else if (c == 25) {
      l.blink = false;
    } else if (c == 27) {
      l.reverse = false;
    } else if (c == 29) {
      l.strike = false;
    } else if ((c >= 30 && c <= 37) || (c >= 90 && c <= 97)) {
      // Bright colours continue the palette after the eight normal ones: 31 gives "1" and 91 gives
      // 91 - 90 + 8 = "9", the same names that the 38;5;n form yields.
      l.fg = std::to_string(c >= 90 ? c - 90 + 8 : c - 30);
    } else if ((c >= 40 && c <= 47) || (c >= 100 && c <= 107)) {
      l.bg = std::to_string(c >= 100 ? c - 100 + 8 : c - 40);
    } else if (c == 39) {
      l.fg = "default";
    } else if (c == 49) {
      l.bg = "default";
    } else if ((c == 38 || c == 48) && i + 1 < p.size()) {
      std::string v;
      if (p[i + 1] == 5 && i + 2 < p.size()) {
        v = std::to_string(p[i + 2]);
        // The operands must be skipped here, or the loop would read them as codes of their own: in
        // 38;5;208 the 5 would switch on blink.
        i += 2;
      } else if (p[i + 1] == 2 && i + 4 < p.size()) {
        v = "rgb " + std::to_string(p[i + 2]) + "," + std::to_string(p[i + 3]) + "," + std::to_string(p[i + 4]);
        i += 4;
      }
      (c == 38 ? l.fg : l.bg) = v;
    }
  }
}

// Maps the letters that stand for box-drawing characters while the line-drawing set is shifted in.
// Any other character passes through unchanged.
char32_t AcsGlyph(char32_t r) {
  switch (r) {
    case U'j': return U'┘';
    case U'k': return U'┐';
    case U'l': return U'┌';
    case U'm': return U'└';
    case U'n': return U'┼';
    case U'q': return U'─';
    case U't': return U'├';
    case U'u': return U'┤';
    case U'v': return U'┴';
    case U'w': return U'┬';
    case U'x': return U'│';
    default: return r;
  }
}

// Reads tmux's capture: rows with SGR sequences and SO/SI around
// line-drawing cells.
Screen ParseCapture(const std::string& cap) {
  // Starting with one row keeps s.back() valid from the first character. A final newline adds an
  // empty row, which Trim drops again.
  Screen s(1);
  // The look and the line-drawing state live outside the loop and carry over from row to row,
  // since a newline in the capture resets neither.
  Look look;
  bool acs = false;
  std::size_t i = 0;
  while (i < cap.size()) {
    unsigned char b = static_cast<unsigned char>(cap[i]);
    if (b == 0x1b && i + 1 < cap.size() && cap[i + 1] == '[') {
      std::size_t j = i + 2;
      // The leading 0 makes a bare ESC [ m act as a reset, and a separator pushes another 0 for
      // the digits that follow, so "1;31" builds {1, 31}.
      std::vector<int> params{0};
      while (j < cap.size() && (std::isdigit(static_cast<unsigned char>(cap[j])) || cap[j] == ';' || cap[j] == ':')) {
        if (cap[j] == ';' || cap[j] == ':') {
          params.push_back(0);
        } else {
          params.back() = params.back() * 10 + (cap[j] - '0');
        }
        ++j;
      }
      if (j < cap.size() && cap[j] == 'm') ApplySgr(look, params);
      // Steps past the final byte whatever it is; a sequence that does not end in 'm' is consumed
      // without effect.
      i = j + 1;
      continue;
    }
    if (b == 0x0e || b == 0x0f) {
      acs = b == 0x0e;
      ++i;
      continue;
    }
    if (b == '\n') {
      s.emplace_back();
      ++i;
      continue;
    }
    base::utf8::Decoded d = base::utf8::DecodeRune(std::string_view(cap).substr(i));
    s.back().push_back(Glyph{acs ? AcsGlyph(d.rune) : d.rune, look});
    i += d.size;
  }
  Trim(s);
  return s;
}

// Named and indexed colours share one numbering, so named colour 1 and index 1 both give "1", as
// ApplySgr does for 31 and 38;5;1. Named values from 16 up read as "default".
std::string ColorName(Color c, int default_name) {
  switch (c.kind()) {
    case Color::kNone: return "default";
    case Color::kNamed: return c.Name() < 16 ? std::to_string(c.Name()) : "default";
    case Color::kIndexed: return std::to_string(c.Index());
    case Color::kRGB:
      return "rgb " + std::to_string(c.R()) + "," + std::to_string(c.G()) + "," + std::to_string(c.B());
  }
  return "?";
}

Screen OurScreen(const Terminal& t) {
  Screen s;
  for (int r = 0; r < t.Rows(); ++r) {
    std::vector<Glyph> row;
    for (int c = 0; c < t.Cols(); ++c) {
      const Cell* cell = t.Cell(r, c);
      // The second column of a wide character holds no character of its own; leaving it out keeps
      // the glyphs in step with the capture, where the character appears once.
      if (cell->Flags & CellFlagWideSpacer) continue;
      Look l;
      l.fg = ColorName(cell->Fg, kNamedForeground);
      l.bg = ColorName(cell->Bg, kNamedBackground);
      l.bold = cell->Flags & CellFlagBold;
      l.dim = cell->Flags & CellFlagDim;
      l.italic = cell->Flags & CellFlagItalic;
      // Any bit of the mask counts as underlined, because Look has a single flag for it; the two
      // blink speeds are merged in the same way below.
      l.underline = cell->Flags & kUnderlineMask;
      l.blink = cell->Flags & (CellFlagBlinkSlow | CellFlagBlinkFast);
      l.reverse = cell->Flags & CellFlagReverse;
      l.strike = cell->Flags & CellFlagStrike;
      // A cell whose Char is 0 is read as a space, so Trim can remove it and it compares equal to
      // a blank in the capture.
      row.push_back(Glyph{cell->Char == 0 ? U' ' : cell->Char, l});
    }
    s.push_back(std::move(row));
  }
  Trim(s);
  return s;
}

std::string Data(const std::string& name, const char* ext) {
  std::string path = testing::SourceDir() + "/headless-term/testdata/" + name + ext;
  std::string s = testing::ReadFileOrEmpty(path);
  // An empty .screen is accepted because a blank screen is a valid result; the other files must
  // have content. The check is an EXPECT, so the test carries on with the empty string.
  EXPECT_FALSE(s.empty() && std::string(ext) != ".screen") << "missing " << path;
  return s;
}

class GoldenTest : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenTest, MatchesTmux) {
  const std::string name = GetParam();
  Screen want = ParseCapture(Data(name, ".screen"));
  std::istringstream cur(Data(name, ".cursor"));
  int want_row = -1, want_col = -1;
  std::string alt;
  cur >> want_row >> want_col >> alt;

  auto t = Terminal::New({WithSize(24, 80)});
  (void)t->Write(Data(name, ".raw"));
  Screen got = OurScreen(*t);

  // This has to be an ASSERT, since the loop below indexes got with the row numbers of want.
  ASSERT_EQ(got.size(), want.size()) << name << ": number of rows with content";
  for (std::size_t r = 0; r < want.size(); ++r) {
    ASSERT_EQ(Text(got[r]), Text(want[r])) << name << " row " << r;
    for (std::size_t c = 0; c < want[r].size() && c < got[r].size(); ++c) {
      if (want[r][c].ch == U' ') continue;  // tmux does not always restate a blank's look
      EXPECT_EQ(Describe(got[r][c].look), Describe(want[r][c].look)) << name << " row " << r << " char " << c;
    }
  }
  auto [row, col] = t->CursorPos();
  EXPECT_EQ(row, want_row) << name;
  // A column past the right edge is compared as the last one: with 80 columns, 80 counts as 79.
  EXPECT_EQ(std::min(col, t->Cols() - 1), want_col) << name;
  EXPECT_EQ(t->IsAlternateScreen(), alt == "alternate") << name;
}

INSTANTIATE_TEST_SUITE_P(Recorded, GoldenTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The developer tool prints the same rows and cursor.
TEST(GoldenToolTest, VtFeedPrintsRowsAndCursor) {
  std::string tool = testing::BinaryDir() + "/headless-term/tools/vt-feed";
  std::string raw = testing::SourceDir() + "/headless-term/testdata/wide_chars.raw";
  std::string cmd = "'" + tool + "' --rows 24 --cols 80 '" + raw + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The output has been read to its end before this call, so the tool is not cut off while
  // writing; pclose then waits for it and returns its wait status.
  int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;

  auto t = Terminal::New({WithSize(24, 80)});
  (void)t->Write(Data("wide_chars", ".raw"));
  std::string want;
  // Scans up from the bottom of the 24 rows. On a blank screen it ends at -1, and only the cursor
  // line is expected.
  int last = 23;
  while (last >= 0 && t->LineContent(last).empty()) --last;
  for (int r = 0; r <= last; ++r) want += t->LineContent(r) + "\n";
  auto [row, col] = t->CursorPos();
  want += "cursor " + std::to_string(row) + " " + std::to_string(col) + "\n";
  EXPECT_EQ(out, want);
  // The expected text above comes from the emulator itself, so this fixed string ties the result
  // to known content.
  EXPECT_NE(out.find("中a文X"), std::string::npos);
}

}  // namespace
}  // namespace golden_test
}  // namespace vantel::term
