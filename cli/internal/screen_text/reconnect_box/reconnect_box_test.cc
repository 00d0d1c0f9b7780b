#include "cli/internal/screen_text/reconnect_box/reconnect_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::reconnect_box {
namespace reconnect_box_test {
namespace {

std::string Rep(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

std::vector<std::string> Plain(const Model& m) {
  std::vector<std::string> out;
  for (const std::string& row : Lines(m)) out.push_back(StripSGR(row));
  return out;
}

Model ThreeOptions(int width) {
  Model m;
  m.Status = "reconnecting…";
  m.Spinner = "✻";
  m.Options = {{U't', "transport"}, {U'd', "detach"}, {U'q', "quit"}};
  m.Width = width;
  m.Height = 24;
  return m;
}

TEST(ReconnectBox, WorkedExamples) {
  const Model at40 = ThreeOptions(40);
  EXPECT_EQ(Reserved(at40), 4);
  EXPECT_EQ(Plain(at40), (std::vector<std::string>{
                             "",
                             "╭─ ✻ reconnecting… ────────────────────╮",
                             "│  t transport   d detach   q quit     │",
                             "╰──────────────────────────── ←/→ · ⏎ ─╯",
                         }));

  const Model at60 = ThreeOptions(60);
  EXPECT_EQ(Reserved(at60), 4);
  EXPECT_EQ(Plain(at60), (std::vector<std::string>{
                             "",
                             "╭─ ✻ reconnecting… " + Rep("─", 40) + "╮",
                             "│  t transport   d detach   q quit" + std::string(25, ' ') + "│",
                             "╰──── ←/→ select · ⏎ or letter runs · typing starts draft ─╯",
                         }));

  Model at30 = ThreeOptions(30);
  at30.Detail = "not paired";
  at30.Options.push_back({U'p', "re-pair"});
  at30.Selected = 1;
  EXPECT_EQ(Reserved(at30), 5);
  EXPECT_EQ(Plain(at30), (std::vector<std::string>{
                             "",
                             "╭─ ✻ reconnecting… — not p… ─╮",
                             "│  t transport  [d detach]   │",
                             "│  q quit   p re-pair        │",
                             "╰────────────────── ←/→ · ⏎ ─╯",
                         }));
}

TEST(ReconnectBox, RenderBytes) {
  // The 40-column example as the terminal receives it, every colour and
  // cursor move included.
  const std::string grey = "\x1b[38;2;116;120;128m";
  const std::string yellow = "\x1b[38;2;255;215;70m";
  const std::string dim = "\x1b[2m";
  const std::string reset = "\x1b[0m";
  const std::string want =
      "\x1b[?25l"
      "\x1b[21;1H\x1b[2K"
      "\x1b[22;1H\x1b[2K" +
      grey + "╭─ " + yellow + "✻" + reset + grey + " " + reset + "reconnecting…" + grey + " " + Rep("─", 20) + "╮" +
      reset +
      "\x1b[23;1H\x1b[2K" + grey + "│ " + reset + " " + dim + "t transport" + reset + "   " + dim + "d detach" + reset +
      "   " + dim + "q quit" + reset + "     " + grey + "│" + reset +
      "\x1b[24;1H\x1b[2K" + grey + "╰" + Rep("─", 28) + reset + dim + " ←/→ · ⏎ " + reset + grey + "─╯" + reset;
  EXPECT_EQ(Render(ThreeOptions(40)), want);

  // The highlighted option in reverse video, brackets inside the run.
  Model m = ThreeOptions(40);
  m.Selected = 2;
  EXPECT_NE(Render(m).find("\x1b[7m[q quit]\x1b[0m"), std::string::npos);
}

TEST(ReconnectBox, ReservedLimits) {
  struct Case {
    int width;
    int height;
    int want;
  };
  const Case cases[] = {
      {19, 24, 0},  // too narrow, whatever the height
      {19, 200, 0},
      {20, 6, 5},   // 20 columns can draw; the two options take a row each
      {20, 5, 0},
      {80, 5, 4},   // one row of options: 4 rows and one left above
      {80, 4, 0},   // the box never takes the whole height
      {80, 0, 0},
  };
  for (const Case& c : cases) {
    Model m;
    m.Status = "reconnecting…";
    m.Options = {{U'd', "detach"}, {U'q', "quit"}};
    m.Width = c.width;
    m.Height = c.height;
    EXPECT_EQ(Reserved(m), c.want) << c.width << "x" << c.height;
    EXPECT_EQ(Render(m).empty(), c.want == 0) << c.width << "x" << c.height;
  }
  // No options: top and bottom border alone.
  Model none;
  none.Status = "starting…";
  none.Width = 40;
  none.Height = 4;
  EXPECT_EQ(Reserved(none), 3);
}

TEST(ReconnectBox, OptionRowsAndCells) {
  // An option wider than the content is cut and gets a row of its own.
  Model m;
  m.Status = "reconnecting…";
  m.Options = {{U'd', "detach"}, {U'x', "a label much too long to fit the box"}, {U'q', "quit"}};
  m.Width = 24;
  m.Height = 24;
  const std::vector<std::string> rows = Plain(m);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[2], "│  d detach            │");
  EXPECT_EQ(rows[3], "│  x a label much too… │");
  EXPECT_EQ(rows[4], "│  q quit              │");
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(Width(rows[i]), 24) << rows[i];

  // Nothing highlighted: every option dim with a space on each side.
  Model plain = ThreeOptions(40);
  plain.Selected = -1;
  const std::string line = Lines(plain)[2];
  EXPECT_EQ(line.find("\x1b[7m"), std::string::npos);
  EXPECT_NE(line.find(" \x1b[2mt transport\x1b[0m "), std::string::npos);
  plain.Selected = 7;  // not an index: none either
  EXPECT_EQ(Lines(plain)[2], line);
}

TEST(ReconnectBox, Borders) {
  // No status: a plain top border.
  Model m = ThreeOptions(30);
  m.Status.clear();
  EXPECT_EQ(Plain(m)[1], "╭" + Rep("─", 28) + "╮");
  // No spinner: a single space leads the title.
  m = ThreeOptions(30);
  m.Spinner.clear();
  EXPECT_EQ(Plain(m)[1], "╭─ reconnecting… " + Rep("─", 12) + "╮");

  // A hint too long for the border falls back to the short one, then to a
  // plain line.
  struct Case {
    int width;
    std::string hint;
    std::string shortHint;
    std::string want;
  };
  const Case cases[] = {
      {30, "a very long hint that does not fit", "y · n", "╰" + Rep("─", 20) + " y · n ─╯"},
      {30, "a very long hint that does not fit", "", "╰" + Rep("─", 28) + "╯"},
      {30, "answer y or n", "y · n", "╰" + Rep("─", 12) + " answer y or n ─╯"},
      {20, "long long long long", "still too long here", "╰" + Rep("─", 18) + "╯"},
  };
  for (const Case& c : cases) {
    Model h = ThreeOptions(c.width);
    h.Options = {{U'y', "yes"}, {U'n', "no"}};
    h.Hint = c.hint;
    h.ShortHint = c.shortHint;
    EXPECT_EQ(Plain(h).back(), c.want) << c.hint;
  }
  // Drafting changes the default hint.
  Model d = ThreeOptions(70);
  d.Drafting = true;
  EXPECT_NE(Plain(d).back().find("←/→ select · ⏎ or ⌥letter runs · typing edits draft"), std::string::npos);
}

TEST(ReconnectBox, WideGlyphs) {
  // Double-width text in the status and an option: every row still fills
  // exactly the width.
  Model m;
  m.Status = "接続中…";
  m.Spinner = "✻";
  m.Options = {{U'd', "切断"}, {U'q', "終了"}};
  m.Width = 32;
  m.Height = 10;
  for (const std::string& row : Lines(m)) {
    if (row.empty()) continue;
    EXPECT_EQ(Width(row), 32) << StripSGR(row);
  }
  EXPECT_EQ(Plain(m)[1], "╭─ ✻ 接続中… " + Rep("─", 18) + "╮");
  EXPECT_EQ(Plain(m)[2], "│  d 切断   q 終了             │");
}

TEST(ReconnectBox, Clip) {
  struct Case {
    std::string s;
    int width;
    std::string want;
  };
  const Case cases[] = {
      {"abcdef", 4, "abc…"},  {"abcdef", 6, "abcdef"}, {"abcdef", 9, "abcdef"}, {"abcdef", 0, ""},
      {"abcdef", -3, ""},     {"abcdef", 1, "…"},      {"ab漢字", 4, "ab…"},     // 漢 would straddle
      {"ab漢字", 5, "ab漢…"}, {"ab漢字", 6, "ab漢字"}, {"", 3, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Clip(c.s, c.width), c.want) << c.s << " to " << c.width;
}

TEST(ReconnectBox, StripSGRAndWidth) {
  struct Case {
    std::string s;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\x1b[2mdim\x1b[0m text", "dim text"},
      {"\x1b[38;2;1;2;3mx\x1b[0m", "x"},
      {"ab\x1b[1;2cd", "ab"},       // no m after ESC [: the rest is dropped
      {"a\x1b" "b", "a\x1b" "b"},   // a lone ESC stays
      {"\x1b]0;t\x07z", "\x1b]0;t\x07z"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripSGR(c.s), c.want);
  EXPECT_EQ(Width("\x1b[7m[漢字]\x1b[0m"), 6);
  EXPECT_EQ(Width("╭─…"), 3);
}

TEST(ReconnectBox, SpinnerFrames) {
  EXPECT_EQ(SpinnerFrame(0), "·");
  EXPECT_EQ(SpinnerFrame(4), "✻");
  EXPECT_EQ(SpinnerFrame(5), "✽");
  EXPECT_EQ(SpinnerFrame(14), "✻");
  EXPECT_EQ(SpinnerFrame(19), "✢");
}

}  // namespace
}  // namespace reconnect_box_test
}  // namespace vantel::reconnect_box
