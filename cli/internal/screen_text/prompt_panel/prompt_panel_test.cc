#include "cli/internal/screen_text/prompt_panel/prompt_panel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/internal/screen_text/compose_box/compose_box_testutil.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::prompt_panel {
namespace prompt_panel_test {
namespace {

using compose_box::testutil::Screen;

const std::string kAmber = "\x1b[38;2;232;162;60m";
const std::string kGold = "\x1b[38;2;255;215;70m";
const std::string kReset = "\x1b[0m";

std::string Line(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "─";
  return out;
}

Model Question(int width, int bottom) {
  Model m;
  m.Title = "let laptop write?";
  m.Options = {{"y", "accept"}, {"n", "refuse"}};
  m.Selected = 1;
  m.Hint = "y/n · ←→ move · ⏎ choose";
  m.ShortHint = "y/n";
  m.Width = width;
  m.Bottom = bottom;
  return m;
}

void ExpectGolden(const std::string& golden, const std::string& got) {
  compose_box::testutil::ExpectGolden("cli/internal/screen_text/prompt_panel", golden, got);
}

// The edge cases as the emulator shows them: the width where the box starts,
// the bottom row where it stops fitting, and a clipped title whose countdown
// takes its short form.
TEST(PromptPanelGolden, EdgeCases) {
  std::string got;
  for (const int width : {19, 20}) {
    Model m = Question(width, 6);
    m.Options = {{"y", "ok"}};
    m.Selected = 0;
    m.Title = "go?";
    got += "== width " + std::to_string(width) + "\n" + Screen(Paint(m), 6, width);
  }
  // One body line and one answer row: n = 2.
  for (const int bottom : {5, 6}) {
    Model m = Question(40, bottom);
    m.Body = {"laptop asks to write"};
    got += "== bottom " + std::to_string(bottom) + "\n" + Screen(Paint(m), bottom, 40);
  }
  Model m = Question(40, 5);
  m.Title = "a question far too long to fit the border of this panel";
  m.Right = "accepts in 5s";
  m.ShortRight = "5s";
  m.Spinner = "⠋";
  got += "== clipped title\n" + Screen(Paint(m), 5, 40);
  ExpectGolden("edge_cases.screen", got);
}

TEST(PromptPanel, NarrowFallsBackToOneLine) {
  Model m = Question(19, 10);
  m.Right = "accepts in 5s";
  EXPECT_EQ(Reserved(m), 0);
  EXPECT_EQ(Rows(m), 1);
  EXPECT_EQ(Render(m), "");
  EXPECT_EQ(Paint(m), "\x1b[10;1H\x1b[2K" + kAmber + "let laptop write? …" + kReset);
  m.Bottom = 0;
  EXPECT_EQ(Rows(m), 0);
  EXPECT_EQ(Paint(m), "");
  m.Bottom = 3;
  m.Width = 0;
  EXPECT_EQ(Fallback(m), "\x1b[3;1H\x1b[2K" + kAmber + "…" + kReset);
  m.Width = 20;  // the two answers take a row each at this width
  m.Bottom = 5;
  EXPECT_EQ(Reserved(m), 0);
  m.Bottom = 6;
  EXPECT_EQ(Reserved(m), 5);
}

TEST(PromptPanel, AnswerRowBytes) {
  const Model m = Question(40, 10);
  const std::string out = Render(m);
  const std::string first = " \x1b[2my accept" + kReset + " ";
  const std::string second = "\x1b[7m[n refuse]" + kReset;
  const std::string row = kAmber + "│ " + kReset + first + " " + second + std::string(40 - 21 - 3, ' ') + kAmber +
                          "│" + kReset;
  EXPECT_NE(out.find("\x1b[9;1H\x1b[2K" + row), std::string::npos) << out;
  EXPECT_EQ(Reserved(m), 4);
  EXPECT_EQ(out.substr(0, 6), "\x1b[?25l");
  EXPECT_NE(out.find("\x1b[7;1H\x1b[2K\x1b[8;1H"), std::string::npos);  // the spacer row stays empty
}

TEST(PromptPanel, BodyLinesFitOrAreLeftOut) {
  Model m = Question(30, 20);
  const std::string fits(26, 'x');
  m.Body = {fits, fits + "y", "short"};
  EXPECT_EQ(Reserved(m), 3 + 2 + 1);
  const std::string out = Render(m);
  EXPECT_NE(out.find(kAmber + "│ " + kReset + fits + " " + kAmber + "│" + kReset), std::string::npos);
  EXPECT_EQ(out.find(fits + "y"), std::string::npos);
}

TEST(PromptPanel, AnswersWrapButNoRowIsEmpty) {
  Model m = Question(30, 20);
  m.Selected = -1;
  m.Options = {{"a", "first answer"}, {"b", "second"}, {"c", "an answer much wider than the panel itself"}, {"d", "x"}};
  // Cells 16, 10, 26 (clipped to 24 + 2) and 5 in a content width of 26:
  // every answer on a row of its own, the wide one clipped but kept.
  EXPECT_EQ(Reserved(m), 3 + 4);
  const std::string out = Render(m);
  EXPECT_NE(out.find("\x1b[2mc an answer much wider …" + kReset), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[19;1H\x1b[2K" + kAmber + "│ " + kReset + " \x1b[2md x" + kReset), std::string::npos);
  // Two narrow answers share a row.
  m.Options = {{"a", "b"}, {"c", "d"}};
  EXPECT_EQ(Reserved(m), 3 + 1);
}

TEST(PromptPanel, TitleClipsAndRightShortens) {
  Model m = Question(40, 10);
  m.Title = std::string(40, 't');
  m.Right = "accepts in 10s";
  m.ShortRight = "10s";
  const std::string out = Render(m);
  const std::size_t top = out.find("\x1b[8;1H\x1b[2K") + 10;
  const std::string row = out.substr(top, out.find("\x1b[9;1H") - top);
  // Room with the short right: 40 - 0 - 7 - 5 = 28; the fill keeps one line.
  const std::string want = kAmber + "╭─ " + "\x1b[1m" + std::string(27, 't') + "…" + kReset + kAmber + " " + Line(1) +
                           " " + kGold + "10s" + kReset + kAmber + " " + "─╮" + kReset;
  EXPECT_EQ(row, want);
  // A title that fits keeps the long right text, dim when asked.
  m.Title = "ok?";
  m.RightDim = true;
  EXPECT_NE(Render(m).find(" \x1b[2maccepts in 10s" + kReset), std::string::npos);
}

TEST(PromptPanel, HintFallsBackToShortThenToLine) {
  Model m = Question(24, 10);
  m.Hint = "a hint far too long for this";
  m.ShortHint = "y/n";
  EXPECT_NE(Render(m).find(kAmber + "╰" + Line(24 - 5 - 3) + kReset + "\x1b[2m y/n " + kReset + kAmber + "─╯"),
            std::string::npos);
  m.ShortHint = "also far too long for it";
  EXPECT_NE(Render(m).find(kAmber + "╰" + Line(22) + "╯" + kReset), std::string::npos);
}

class FixedBand : public Band {
 public:
  std::string Render(int width) const override { return std::string(static_cast<std::size_t>(width), '='); }
};

TEST(PromptPanel, BandStandsForThePanel) {
  Model m = Question(40, 10);
  m.Body = {"ignored"};
  m.band = std::make_shared<FixedBand>();
  EXPECT_EQ(Reserved(m), 1);
  EXPECT_EQ(Rows(m), 1);
  const std::string want = "\x1b[?25l\x1b[10;1H\x1b[2K" + std::string(40, '=');
  EXPECT_EQ(Render(m), want);
  EXPECT_EQ(Fallback(m), want);
  EXPECT_EQ(Paint(m), want);
  m.Width = 5;  // narrower than any box: the band still takes its row
  EXPECT_EQ(Paint(m), "\x1b[?25l\x1b[10;1H\x1b[2K=====");
  m.Bottom = 0;
  EXPECT_EQ(Reserved(m), 0);
  EXPECT_EQ(Paint(m), "");
}

// Every row of a drawn panel is exactly the terminal's width.
TEST(PromptPanel, RowsSpanTheWidth) {
  for (const int width : {20, 27, 40, 80}) {
    Model m = Question(width, 24);
    m.Spinner = "⠋";
    m.Right = "accepts in 5s";
    m.ShortRight = "5s";
    m.Body = {"one", "two"};
    const std::string screen = Screen(Render(m), 24, width);
    for (const std::string& row : {std::string("╭"), std::string("│"), std::string("╰")}) {
      std::size_t p = 0;
      while ((p = screen.find("|" + row, p)) != std::string::npos) {
        const std::size_t end = screen.find('\n', p);
        EXPECT_EQ(text_width::String(screen.substr(p + 1, end - p - 1)), width) << screen;
        p = end;
      }
    }
  }
}

}  // namespace
}  // namespace prompt_panel_test
}  // namespace vantel::prompt_panel
