#include "cli/internal/screen_text/view_style/view_style.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/internal/screen_text/glyph/glyph.h"

namespace vantel::view_style {
namespace view_style_test {
namespace {

const std::string A = "\x1b[38;2;245;200;120m";  // the accent
const std::string D = "\x1b[2m";
const std::string R = "\x1b[0m";

// Makes one glyph set current for a test and puts the previous one back.
struct WithGlyphs {
  glyph::Set saved = glyph::Now();
  explicit WithGlyphs(glyph::Mode m) { glyph::Use(glyph::For(m)); }
  ~WithGlyphs() { glyph::Use(saved); }
};

TEST(ViewStyle, Constants) {
  EXPECT_EQ(kAccent, A);
  EXPECT_EQ(kDim, D);
  EXPECT_EQ(kReset, R);
  EXPECT_EQ(kFaintRule, "\x1b[38;2;74;80;96m");
  EXPECT_EQ(kDashedRule, "\x1b[38;2;54;59;70m");
  EXPECT_EQ(kFocusBackground, "\x1b[48;2;59;65;80m");
  EXPECT_EQ(kActiveTab, "\x1b[48;2;58;46;22m\x1b[38;2;245;200;120m ");
  EXPECT_EQ(kDefaultInputBand, "\x1b[48;2;42;46;54m\x1b[38;2;220;223;228m");
}

TEST(ViewStyle, Strings) {
  WithGlyphs emoji(glyph::ModeEmoji);
  struct Case {
    std::string got, want;
  } cases[] = {
      {Bar("Sessions", {}), A + "Sessions" + R},
      {Bar("Sessions", {"", ""}), A + "Sessions" + R},
      {Bar("Sessions", {Key("quit", "q"), "", Key("open", "\xe2\x8f\x8e")}),
       A + "Sessions" + R + "    " + D + "quit (q) \xc2\xb7 open (\xe2\x8f\x8e)" + R},
      {Key("quit", "q"), "quit (q)"},
      {Marker(true), A + "\xe2\x96\xb8" + R + " "},
      {Marker(false), "  "},
      {Row(true, "\x1b[31m", "box"), A + "\xe2\x96\xb8" + R + " " + A + "box" + R},
      {Row(false, "\x1b[31m", "box"), "  \x1b[31mbox" + R},
      {Row(false, "", "box"), "  box"},
      {Rule(3), D + "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80" + R},
      {Rule(0), D + R},
      {Rule(-2), D + R},
      {RuleFaint(2), "\x1b[38;2;74;80;96m\xe2\x94\x80\xe2\x94\x80" + R},
      {Dashed(2), "\x1b[38;2;54;59;70m\xe2\x95\x8c\xe2\x95\x8c" + R},
      {Focus("row"), "\x1b[48;2;59;65;80mrow" + R},
      {SectionLabel("\xf0\x9f\x93\x8c", "Pinned"), D + " \xf0\x9f\x93\x8c Pinned " + R},
      {SectionLabel("", "Others"), D + " Others " + R},
      {Tab("Live", true), "\x1b[48;2;58;46;22m\x1b[38;2;245;200;120m Live " + R},
      {Tab("Live", false), D + " Live " + R},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
  }
}

TEST(ViewStyle, TextGlyphs) {
  WithGlyphs text(glyph::ModeText);
  EXPECT_EQ(Marker(true), A + ">" + R + " ");
  EXPECT_EQ(Rule(3), D + "---" + R);
  EXPECT_EQ(Dashed(1), "\x1b[38;2;54;59;70m-" + R);
}

TEST(ViewStyle, InputBandFor) {
  struct Case {
    std::string bg, want;
  } cases[] = {
      {"rgb:0000/0000/0000", "\x1b[48;2;28;28;28m"},
      {"rgb:ffff/ffff/ffff", "\x1b[48;2;231;231;231m"},
      {"#2a2e36", "\x1b[48;2;70;74;82m"},
      {"rgb:f0/f0/00", "\x1b[48;2;216;216;0m"},      // light: darker, clamped at 0
      {"rgb:ff/00/00", "\x1b[48;2;255;28;28m"},      // dark by luma: lighter, clamped at 255
      {"#808080", "\x1b[48;2;104;104;104m"},         // luma 128,000 is light
      {"#7f8080", "\x1b[48;2;155;156;156m"},         // just under it is dark
      {"", std::string(kDefaultInputBand)},
      {"black", std::string(kDefaultInputBand)},
  };
  for (const Case& c : cases) EXPECT_EQ(InputBandFor(c.bg), c.want) << c.bg;
}

TEST(ViewStyle, SetInputBandReplacesTheBand) {
  const std::string before = InputBand();
  EXPECT_EQ(before, kDefaultInputBand);
  SetInputBand(InputBandFor("rgb:0000/0000/0000"));
  EXPECT_EQ(InputBand(), "\x1b[48;2;28;28;28m");
  SetInputBand(before);
}

}  // namespace
}  // namespace view_style_test
}  // namespace vantel::view_style
