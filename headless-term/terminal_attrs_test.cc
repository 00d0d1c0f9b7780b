// Character attributes, colours, overrides and queries, hyperlinks.
#include <gtest/gtest.h>

#include "headless-term/color.h"
#include "headless-term/terminal.h"
#include "headless-term/terminal_testutil.h"

namespace vantel::term {
namespace {

using testutil::Fixture;

Cell Written(const std::string& sgr) {
  Fixture f(2, 10);
  f.Feed(sgr + "x");
  return *f->Cell(0, 0);
}

TEST(AttrsTest, SgrFlags) {
  struct Case {
    const char* sgr;
    CellFlags want;
  } cases[] = {
      {"\x1b[1m", CellFlagBold},
      {"\x1b[2m", CellFlagDim},
      {"\x1b[3m", CellFlagItalic},
      {"\x1b[4m", CellFlagUnderline},
      {"\x1b[4:1m", CellFlagUnderline},
      {"\x1b[4:2m", CellFlagDoubleUnderline},
      {"\x1b[4:3m", CellFlagCurlyUnderline},
      {"\x1b[4:4m", CellFlagDottedUnderline},
      {"\x1b[4:5m", CellFlagDashedUnderline},
      {"\x1b[4:3m\x1b[4m", CellFlagUnderline},
      {"\x1b[4:3m\x1b[4:0m", 0},
      {"\x1b[4:2m\x1b[24m", 0},
      {"\x1b[5m", CellFlagBlinkSlow},
      {"\x1b[6m", CellFlagBlinkFast},
      {"\x1b[5;6m\x1b[25m", 0},
      {"\x1b[7m", CellFlagReverse},
      {"\x1b[8m", CellFlagHidden},
      {"\x1b[9m", CellFlagStrike},
      {"\x1b[1;2m\x1b[21m", CellFlagDim},
      {"\x1b[1;2m\x1b[22m", 0},
      {"\x1b[3;7;8;9m\x1b[23;27;28;29m", 0},
      {"\x1b[1;4;31m\x1b[22m", CellFlagUnderline},
      {"\x1b[1;3m\x1b[0m", 0},
      {"\x1b[1;3m\x1b[m", 0},
      {"\x1b[1;;3m", CellFlagItalic},  // an empty parameter is 0
      {"\x1b[1;26;53m", CellFlagBold},  // unknown codes are skipped
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(Written(tc.sgr).Flags & ~CellFlagDirty, tc.want) << testing::PrintToString(std::string(tc.sgr));
  }
}

TEST(AttrsTest, SgrColours) {
  struct Case {
    const char* sgr;
    Color fg, bg, ul;
  } cases[] = {
      {"\x1b[31m", Color::Named(1), Color::Named(257), Color()},
      {"\x1b[97;104m", Color::Named(15), Color::Named(12), Color()},
      {"\x1b[31;39m", Color::Named(256), Color::Named(257), Color()},
      {"\x1b[41;49m", Color::Named(256), Color::Named(257), Color()},
      {"\x1b[38;5;3m", Color::Indexed(3), Color::Named(257), Color()},
      {"\x1b[38:5:200m", Color::Indexed(200), Color::Named(257), Color()},
      {"\x1b[38;2;1;2;3m", Color::RGB(1, 2, 3), Color::Named(257), Color()},
      {"\x1b[38:2:1:2:3m", Color::RGB(1, 2, 3), Color::Named(257), Color()},
      {"\x1b[38:2::1:2:3m", Color::RGB(1, 2, 3), Color::Named(257), Color()},
      {"\x1b[48;5;17;38;5;18m", Color::Indexed(18), Color::Indexed(17), Color()},
      {"\x1b[58;2;1;2;3m", Color::Named(256), Color::Named(257), Color::RGB(1, 2, 3)},
      {"\x1b[58:5:9m", Color::Named(256), Color::Named(257), Color::Indexed(9)},
      {"\x1b[58;2;1;2;3m\x1b[59m", Color::Named(256), Color::Named(257), Color()},
      {"\x1b[58;2;1;2;3;41m\x1b[0m", Color::Named(256), Color::Named(257), Color()},
      {"\x1b[38;5;300m", Color::Named(256), Color::Named(257), Color()},
      {"\x1b[38;5m\x1b[32m", Color::Named(2), Color::Named(257), Color()},
      {"\x1b[38;2;1;2;999m", Color::Named(256), Color::Named(257), Color()},
      {"\x1b[38;9;1;31m", Color::Named(256), Color::Named(257), Color()},  // unknown kind spoils the rest
  };
  for (const Case& tc : cases) {
    Cell c = Written(tc.sgr);
    std::string name = testing::PrintToString(std::string(tc.sgr));
    EXPECT_EQ(c.Fg, tc.fg) << name;
    EXPECT_EQ(c.Bg, tc.bg) << name;
    EXPECT_EQ(c.UnderlineColor, tc.ul) << name;
  }
}

TEST(AttrsTest, IndexedAndNamedStayDistinctButResolveAlike) {
  Color indexed = Written("\x1b[38;5;3m").Fg;
  Color named = Written("\x1b[33m").Fg;
  EXPECT_EQ(indexed.kind(), Color::kIndexed);
  EXPECT_EQ(named.kind(), Color::kNamed);
  EXPECT_EQ(ResolveDefaultColor(indexed, true), (RGBA8{0xE5, 0xE5, 0x10, 255}));
  EXPECT_EQ(ResolveDefaultColor(named, true), (RGBA8{0xE5, 0xE5, 0x10, 255}));
}

TEST(AttrsTest, Palette) {
  const auto& p = Palette();
  EXPECT_EQ(p[1], (RGBA8{0xCD, 0x31, 0x31, 255}));
  EXPECT_EQ(p[16], (RGBA8{0, 0, 0, 255}));
  EXPECT_EQ(p[16 + 36 * 1 + 6 * 2 + 3], (RGBA8{51, 102, 153, 255}));
  EXPECT_EQ(p[231], (RGBA8{255, 255, 255, 255}));
  EXPECT_EQ(p[232], (RGBA8{8, 8, 8, 255}));
  EXPECT_EQ(p[255], (RGBA8{238, 238, 238, 255}));
}

TEST(AttrsTest, ResolveNamedColor) {
  EXPECT_EQ(ResolveNamedColor(260, true), (RGBA8{135, 32, 32, 255}));
  EXPECT_EQ(ResolveNamedColor(256, false), kDefaultForeground);
  EXPECT_EQ(ResolveNamedColor(257, true), kDefaultBackground);
  EXPECT_EQ(ResolveNamedColor(258, true), kDefaultCursor);
  EXPECT_EQ(ResolveNamedColor(267, true), Palette()[15]);
  EXPECT_EQ(ResolveNamedColor(268, true), (RGBA8{151, 151, 151, 255}));
  EXPECT_EQ(ResolveNamedColor(999, true), kDefaultForeground);
  EXPECT_EQ(ResolveNamedColor(999, false), kDefaultBackground);
  EXPECT_EQ(ResolveDefaultColor(Color(), false), kDefaultBackground);
  EXPECT_EQ(ResolveDefaultColor(Color::Indexed(300), true), kDefaultForeground);
  EXPECT_EQ(ResolveDefaultColor(Color::RGB(1, 2, 3), true), (RGBA8{1, 2, 3, 255}));
  EXPECT_EQ(Color::Named(1).RGBA(), (RGBA16{0, 0, 0, 0xFFFF}));
  EXPECT_EQ(Color::RGB(0xFF, 0x80, 0).RGBA(), (RGBA16{0xFFFF, 0x8080, 0, 0xFFFF}));
}

TEST(AttrsTest, ColourSpecs) {
  struct Case {
    const char* text;
    std::optional<Color> want;
  } cases[] = {
      {"rgb:ff/00/00", Color::RGB(255, 0, 0)},
      {"rgb:f/8/0", Color::RGB(255, 136, 0)},
      {"rgb:ffff/0000/8080", Color::RGB(255, 0, 128)},
      {"#ff8000", Color::RGB(255, 128, 0)},
      {"#f80", Color::RGB(0xF0, 0x80, 0)},
      {"#fff000000", Color::RGB(255, 0, 0)},
      {"rgb:ff/00", std::nullopt},
      {"rgb:gg/00/00", std::nullopt},
      {"red", std::nullopt},
      {"#12345", std::nullopt},
  };
  for (const Case& tc : cases) EXPECT_EQ(ParseColorSpec(tc.text), tc.want) << tc.text;
}

TEST(AttrsTest, PaletteOverridesAndQueries) {
  Fixture f;
  f.Feed("\x1b]4;1;?\x1b\\");
  EXPECT_EQ(f.TakeReplies(), "\x1b]4;1;rgb:cd/31/31\x1b\\");
  f.Feed("\x1b]4;1;rgb:ff/00/00\x07\x1b]4;1;?\x07");
  EXPECT_EQ(f.TakeReplies(), "\x1b]4;1;rgb:ff/00/00\x07");
  f.Feed("\x1b[31mx");
  EXPECT_EQ(f->Cell(0, 0)->Fg, Color::Named(1)) << "cells are not affected";
  f.Feed("\x1b]104;1\x07\x1b]4;1;?\x07");
  EXPECT_EQ(f.TakeReplies(), "\x1b]4;1;rgb:cd/31/31\x07");
  f.Feed("\x1b]4;2;#010203;3;?\x07");
  EXPECT_EQ(f.TakeReplies(), "\x1b]4;3;rgb:e5/e5/10\x07");
  EXPECT_EQ(f->ColorOverride(2), Color::RGB(1, 2, 3));
  f.Feed("\x1b]104\x07");
  EXPECT_FALSE(f->ColorOverride(2).has_value());
  f.Feed("\x1b]4;256;?\x07");
  EXPECT_EQ(f.TakeReplies(), "");
}

TEST(AttrsTest, DynamicColoursAreAnsweredOnlyAfterASet) {
  Fixture f;
  f.Feed("\x1b]10;?\x07\x1b]11;?\x07\x1b]12;?\x07");
  EXPECT_EQ(f.TakeReplies(), "");
  f.Feed("\x1b]10;rgb:11/22/33;#445566\x07");  // continues with 11
  EXPECT_EQ(f->ColorOverride(256), Color::RGB(0x11, 0x22, 0x33));
  EXPECT_EQ(f->ColorOverride(257), Color::RGB(0x44, 0x55, 0x66));
  f.Feed("\x1b]10;?;?;?\x1b\\");
  EXPECT_EQ(f.TakeReplies(), "\x1b]10;rgb:11/22/33\x1b\\\x1b]11;rgb:44/55/66\x1b\\");
  f.Feed("\x1b]110\x07\x1b]10;?\x07");
  EXPECT_EQ(f.TakeReplies(), "");
}

TEST(AttrsTest, Hyperlinks) {
  Fixture f;
  f.Feed("a\x1b]8;id=x:k=v;http://e.com/a;b\x07" "bc\x1b[0md\x1b]8;;\x07" "e");
  EXPECT_EQ(f->Cell(0, 0)->Hyperlink, 0);
  HyperlinkRef ref = f->Cell(0, 1)->Hyperlink;
  ASSERT_NE(ref, 0);
  EXPECT_EQ(f->Cell(0, 2)->Hyperlink, ref) << "all cells of one link share one record";
  EXPECT_EQ(f->Cell(0, 3)->Hyperlink, ref) << "SGR 0 does not end a link";
  EXPECT_EQ(f->Cell(0, 4)->Hyperlink, 0);
  EXPECT_EQ(f->HyperlinkOf(ref), (Hyperlink{"x", "http://e.com/a;b"}));
  EXPECT_FALSE(f->CurrentHyperlink().has_value());
}

TEST(AttrsTest, HyperlinkTableIsBoundedAndReused) {
  Fixture f(2, 10);
  // Far more distinct links than the table holds; only the ones still on
  // screen are kept when it fills up.
  for (int i = 0; i < 70000; ++i) f.Feed("\x1b]8;;u" + std::to_string(i) + "\x07x\x1b]8;;\x07\r");
  HyperlinkRef ref = f->Cell(0, 0)->Hyperlink;
  ASSERT_NE(ref, 0);
  EXPECT_EQ(f->HyperlinkOf(ref)->URI, "u69999");
  std::string huge(HyperlinkTable::kMaxURIBytes + 1, 'u');
  f.Feed("\x1b]8;;" + huge + "\x07y");
  EXPECT_EQ(f->Cell(0, 0)->Hyperlink, 0) << "a link too long is not recorded";
}

}  // namespace
}  // namespace vantel::term
