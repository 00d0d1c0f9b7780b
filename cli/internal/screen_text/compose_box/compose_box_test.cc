/*
 * Checks the compose box as a terminal would receive it: the escape sequences and text of Render,
 * and the numbers that must agree with them, from Reserved, TotalLines and CaretPos. Some tests
 * compare the whole output; others take one row with RowOf and, where colours don't matter, strip
 * it with Visible. The box is anchored to the last terminal row, so a taller input pushes the top
 * border up while the bottom border stays. Further tests cover the scroll-region helpers and the
 * text clipping that go with the box.
 */
#include "cli/internal/screen_text/compose_box/compose_box.h"

#include <gtest/gtest.h>

#include <utility>
#include <string>

#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::compose_box {
namespace compose_box_test {
namespace {

const std::string kFg = "\x1b[38;2;99;165;230m";
const std::string kBold = "\x1b[1;38;2;99;165;230m";
const std::string kDimFg = "\x1b[38;2;116;120;128m";
const std::string kYellowFg = "\x1b[38;2;255;215;70m";
const std::string kReset = "\x1b[0m";

std::string Rule(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "─";
  return out;
}

std::string At(int row) { return "\x1b[" + std::to_string(row) + ";1H\x1b[2K"; }

// The length of the CSI sequence at s[i] and its final byte; 0 when none
// starts there.
std::pair<std::size_t, char> CSIAt(const std::string& s, std::size_t i) {
  if (s.compare(i, 2, "\x1b[") != 0) return {0, 0};
  // Parameter and intermediate bytes lie below 0x40, so the loop stops at the final byte; the
  // space in "\x1b[3 q" is passed over and q ends it. Bytes of UTF-8 text fail the range test
  // whether char is signed or not.
  std::size_t j = i + 2;
  while (j < s.size() && (s[j] < 0x40 || s[j] > 0x7e)) ++j;
  // A sequence cut off by the end of the string counts as none, so callers step over its ESC as a
  // plain byte.
  if (j >= s.size()) return {0, 0};
  return {j + 1 - i, s[j]};
}

// The bytes Render wrote for one terminal row: from its positioning to the
// next sequence that is not a colour.
std::string RowOf(const std::string& out, int row) {
  const std::string at = At(row);
  const std::size_t p = out.find(at);
  if (p == std::string::npos) return "<missing>";
  const std::size_t from = p + at.size();
  std::size_t i = from;
  while (i < out.size()) {
    const auto [len, final] = CSIAt(out, i);
    // Colours belong to the row, so only another final byte ends it: the H of the next positioning
    // or, after the last row, the q of the caret shape.
    if (len > 0 && final != 'm') break;
    i += len > 0 ? len : 1;
  }
  return out.substr(from, i - from);
}

// s without its colour sequences.
std::string Visible(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto [len, final] = CSIAt(s, i);
    if (len > 0 && final == 'm') {
      i += len;
      continue;
    }
    // Sequences that are not colours are kept, so a stray cursor movement inside a row would still
    // show up in a comparison.
    out += s[i++];
  }
  return out;
}

TEST(ComposeBox, HelloByteForByte) {
  Model m;
  m.Width = 80;
  m.Rows = 24;
  m.Line = "hello";
  m.Cur = 5;
  // One input row reserves six: three rows above the box, two borders and the input row, here rows
  // 19 to 24.
  EXPECT_EQ(Reserved(m), 6);
  // The caret is hidden first and shown again last, after it has been placed. Its column is 8: the
  // prompt and its space fill columns 1 and 2, text starts at 3, and five letters stand before it.
  const std::string want = "\x1b[?25l" + At(19) + At(20) + At(21) + At(22) + kFg + Rule(80) + kReset + At(23) +
                           kBold + "❯" + kReset + " hello" + At(24) + kFg + Rule(80) + kReset +
                           "\x1b[3 q\x1b[23;8H\x1b[?25h";
  EXPECT_EQ(Render(m), want);
  EXPECT_EQ(CaretPos(m), std::make_pair(23, 8));
}

TEST(ComposeBox, FixedInputRowsLayout) {
  Model m;
  m.Width = 80;
  m.Rows = 24;
  m.Line = "hello";
  m.Cur = 0;
  // A fixed input height leaves two rows above the box instead of three, so three input rows
  // reserve 3 + 2 + 2 = 7, and the input rows without text are still cleared.
  m.InputRows = 3;
  m.CursorStyle = 5;
  EXPECT_EQ(Reserved(m), 7);
  const std::string out = Render(m);
  const std::string want = "\x1b[?25l" + At(18) + At(19) + At(20) + kFg + Rule(80) + kReset + At(21) + kBold +
                           "❯" + kReset + " hello" + At(22) + At(23) + At(24) + kFg + Rule(80) + kReset +
                           "\x1b[5 q\x1b[21;3H\x1b[?25h";
  EXPECT_EQ(out, want);
}

TEST(ComposeBox, ReservedTable) {
  struct Case {
    std::string name;
    int width, rows, input_rows;
    std::string line;
    int want;
  };
  std::string long_line;
  for (int i = 0; i < 20; ++i) long_line += "abcdefghij ";
  // A growing box needs its input rows plus 5, a fixed one its input rows plus 4, and the terminal
  // must have more rows than that, or the result is 0. Text wraps at the width less 5: at width
  // 10, "abcde" fills a row and opens a second, giving 7. At width 15 the long line wraps to far
  // more than eight rows, but eight are counted, giving 13.
  const Case cases[] = {
      {"empty line", 80, 24, 0, "", 6},
      {"default reserve geometry", 80, 1024, 0, "", 6},
      {"fits with one row above", 80, 7, 0, "hi", 6},
      {"exactly the box height", 80, 6, 0, "hi", 0},
      {"fixed rows", 80, 24, 3, "hi", 7},
      {"fixed rows too tall", 80, 7, 3, "hi", 0},
      {"fixed rows one to spare", 80, 8, 3, "hi", 7},
      {"two logical lines", 80, 24, 0, "a\nb", 7},
      {"trailing newline opens a row", 80, 24, 0, "a\n", 7},
      {"eight rows at most", 15, 40, 0, long_line, 13},
      {"a line filling the width grows one row", 10, 24, 0, "abcde", 7},
  };
  for (const Case& c : cases) {
    Model m;
    m.Width = c.width;
    m.Rows = c.rows;
    m.InputRows = c.input_rows;
    m.Line = c.line;
    EXPECT_EQ(Reserved(m), c.want) << c.name;
  }
}

TEST(ComposeBox, FallbackWhenTooShort) {
  Model m;
  m.Width = 80;
  m.Rows = 6;
  m.Line = "a very long line that is not cut at all, whatever the width of the terminal";
  // Without room for the box the prompt and the line are written on the current row, uncut, and
  // the caret simply stays after the text. No caret shape is sent unless CursorStyle is set,
  // whereas the full box sends 3 by default.
  EXPECT_EQ(Render(m), "\x1b[?25l\r\x1b[2K" + kBold + "❯" + kReset + " " + m.Line + "\x1b[?25h");
  // {0, 0} means that there is no position to give, as real ones count from 1.
  EXPECT_EQ(CaretPos(m), std::make_pair(0, 0));
  m.CursorStyle = 2;
  EXPECT_EQ(Render(m), "\x1b[?25l\r\x1b[2K" + kBold + "❯" + kReset + " " + m.Line + "\x1b[2 q\x1b[?25h");
  m.Line = "short";
  m.Rows = 6;
  EXPECT_EQ(Reserved(m), 0);
  m.Rows = 7;  // one more row than the box: the full box
  EXPECT_EQ(Reserved(m), 6);
  EXPECT_NE(Render(m).find(At(7)), std::string::npos);
}

TEST(ComposeBox, ViewFollowsCaretOverTwelveRows) {
  Model m;
  m.Width = 10;  // wrap width 5
  m.Rows = 40;
  // Each "wxyz" and the space after it make five cells, one full row. The last word has no space
  // after it, so its four cells open no further row.
  for (int i = 0; i < 12; ++i) m.Line += "wxyz" + std::string(i < 11 ? " " : "");
  m.Cur = static_cast<int>(m.Line.size());
  ASSERT_EQ(TotalLines(m), 12);
  // Twelve wrapped rows are shown through a window of eight: 8 + 5 = 13 reserved rows, of which
  // the input takes 32 to 39 and the bottom border row 40.
  ASSERT_EQ(Reserved(m), 13);
  const std::string out = Render(m);
  // Input rows 32..39 show wrapped rows 4..11: none carries the prompt glyph.
  EXPECT_EQ(out.find("❯"), std::string::npos);
  for (int row = 32; row <= 39; ++row) EXPECT_EQ(RowOf(out, row), "  wxyz") << row;
  // The caret is after the fourth letter of the last row: column 3 + 4 = 7.
  EXPECT_EQ(CaretPos(m), std::make_pair(39, 7));
}

TEST(ComposeBox, WrapAndCaretCases) {
  struct Case {
    std::string name;
    int width;
    std::string line;
    int cur;
    int total;
    std::pair<int, int> caret;
  };
  // On 24 rows the input rows end on row 23, above the bottom border; the
  // caret column is at most the width less 3.
  const Case cases[] = {
      // Wrap width 5: "abcde" fills it, so an empty row follows for the caret.
      {"exact fill, caret at end", 10, "abcde", 5, 2, {23, 3}},
      {"exact fill, caret inside", 10, "abcde", 2, 2, {22, 5}},
      // A word longer than the width is broken hard; a caret at the break
      // shows at the start of the next row.
      {"hard break, caret at break", 10, "abcdefgh", 5, 2, {23, 3}},
      {"hard break, caret before", 10, "abcdefgh", 4, 2, {22, 7}},
      // A soft break at a space: the row never starts with that space.
      {"soft break", 10, "ab cd efg", 9, 2, {23, 6}},
      {"caret on the consumed space", 10, "ab cd efg", 5, 2, {22, 7}},
      {"newline", 80, "ab\ncd", 3, 2, {23, 3}},
      {"caret before the newline", 80, "ab\ncd", 2, 2, {22, 5}},
      {"wide characters by cells", 10, "日本語", 9, 2, {23, 5}},
      {"caret past the end", 80, "ab", 99, 1, {23, 5}},
  };
  // Cur counts bytes: 9 is the end of "日本語". Two of its characters take 4 of the 5 cells, so the
  // third moves down and the caret stands at 3 + 2 = 5. On the consumed space the caret would be
  // at 3 + 5 = 8 and is held at 10 - 3 = 7.
  for (const Case& c : cases) {
    Model m;
    m.Width = c.width;
    m.Rows = 24;
    m.Line = c.line;
    m.Cur = c.cur;
    EXPECT_EQ(TotalLines(m), c.total) << c.name;
    EXPECT_EQ(CaretPos(m), c.caret) << c.name;
  }
  Model soft;
  soft.Width = 10;
  soft.Rows = 24;
  soft.Line = "ab cd efg";
  const std::string out = Render(soft);
  EXPECT_EQ(RowOf(out, 22), kBold + "❯" + kReset + " ab cd");
  // Rows after the first carry two spaces in place of the prompt, which keeps their text in line
  // with the first row.
  EXPECT_EQ(RowOf(out, 23), "  efg");
}

// A model with chips in both borders, so that tests can vary the width alone. Here DaemonUpdate is
// set and ClientUpdate is not, which is why the expected pty version is yellow and the cli version
// dim.
Model Chipped(int width) {
  Model m;
  m.Width = width;
  m.Rows = 24;
  m.Status = "starting…";
  m.Spinner = "✳";
  m.Name = "build";
  m.ShortID = "s1";
  m.ClientVersion = "v0.9.1";
  m.Route = "alice@lap";
  m.User = "alice";
  m.PtyVersion = "v0.9.0";
  m.DaemonUpdate = "v1.0.0";
  return m;
}

TEST(ComposeBox, BordersByteForByte) {
  const Model m = Chipped(60);
  const std::string out = Render(m);
  // The spinner and status take 19 cells and the chips 25 (7 + 1 + 4 + 1 + 12), so 16 rule cells
  // fill the 60.
  const std::string top = kFg + "──" + " " + kYellowFg + " ✳ " + kReset + kFg + " ─" + " starting… " + Rule(16) + kFg +
                          " build " + kFg + "·" + kFg + " s1 " + kFg + "·" + kDimFg + " cli v0.9.1 " + kReset;
  EXPECT_EQ(RowOf(out, 22), top);
  // The route takes 11 cells with its spaces, the separator one and the pty chip 12, which leaves
  // 36 for the rule.
  const std::string bottom = kFg + Rule(36) + " " + "\x1b[38;2;190;170;245malice" + kFg + "@" +
                             "\x1b[38;2;150;215;245mlap" + kFg + " " + kFg + "·" + kDimFg + " pty " + kYellowFg +
                             "v0.9.0 " + kReset;
  EXPECT_EQ(RowOf(out, 24), bottom);
  // One cell more than the 12 of " pty v0.9.0 ", which matches the chip together with its
  // separator.
  EXPECT_EQ(DaemonChipWidth(m), 13);
}

TEST(ComposeBox, NarrowBordersDropInOrder) {
  struct Case {
    int width;
    std::string top;  // visible text of the top border
  };
  // Status (19 cells) goes first, then the chips name first; the version
  // chip alone stays; a width not above it gives a plain rule.
  const Case cases[] = {
      {60, "──  ✳  ─ starting… " + Rule(16) + " build · s1 · cli v0.9.1 "},
      {44, Rule(19) + " build · s1 · cli v0.9.1 "},
      {26, Rule(1) + " build · s1 · cli v0.9.1 "},
      {25, Rule(8) + " s1 · cli v0.9.1 "},
      {24, Rule(7) + " s1 · cli v0.9.1 "},
      {13, Rule(1) + " cli v0.9.1 "},
      {12, Rule(12)},
  };
  for (const Case& c : cases) {
    const std::string out = Render(Chipped(c.width));
    const std::string top = Visible(RowOf(out, 22));
    EXPECT_EQ(top, c.top) << c.width;
    // The cells must add up to the width at every step. At 44 the status (19) and the chips (25)
    // would leave no rule cell, so the status goes; at 25 the chips alone leave none, so the name
    // goes and 17 cells of chips follow 8 of rule.
    EXPECT_EQ(text_width::String(top), c.width) << c.width;
    EXPECT_EQ(text_width::String(Visible(RowOf(out, 24))), c.width) << c.width;
  }
}

TEST(ComposeBox, OfflineTurnsEverythingDim) {
  Model m = Chipped(60);
  m.Offline = true;
  m.Live = "5m";
  m.Uptime = "2h";
  m.History = "80 MB";
  m.HistoryLevel = 2;
  m.ClientUpdate = "v1.0.0";
  const std::string out = Render(m);
  const std::string top = RowOf(out, 22);
  // The normal foreground must be absent from the whole row, so one piece that misses the dim
  // colour fails here.
  EXPECT_EQ(top.find("\x1b[38;2;99;165;230m"), std::string::npos);
  EXPECT_NE(top.find(kDimFg + " 5m" + kDimFg + " / 2h "), std::string::npos);
  EXPECT_NE(top.find(kDimFg + " 80 MB "), std::string::npos);
  EXPECT_NE(top.find(kDimFg + " cli v0.9.1 " + kReset), std::string::npos);
  const std::string bottom = RowOf(out, 24);
  EXPECT_NE(bottom.find(" alice@lap "), std::string::npos);  // no user colouring
  // The version has no colour of its own here, although DaemonUpdate is still set in the model.
  EXPECT_NE(bottom.find(kDimFg + " pty v0.9.0 " + kReset), std::string::npos);
  EXPECT_NE(RowOf(out, 23).find("\x1b[1;38;2;116;120;128m❯"), std::string::npos);
}

TEST(ComposeBox, ChipColours) {
  Model m;
  m.Width = 80;
  m.Rows = 24;
  m.Load = 4;
  m.Live = "5m";
  m.History = "80 MB";
  m.HistoryLevel = 1;
  m.Clock = "12-15 18:00:00 UTC";
  m.StatusSGR = kYellowFg;
  m.Status = "◉ view mode";
  const std::string fg = "\x1b[38;2;235;140;70m";
  const std::string top = RowOf(Render(m), 22);
  // StatusSGR colours only the status text; after the reset the border colour, here the one for
  // Load 4, has to be sent again for the rule that follows.
  EXPECT_NE(top.find(" " + kYellowFg + "◉ view mode" + kReset + fg + " "), std::string::npos);
  EXPECT_NE(top.find("\x1b[38;2;150;225;150m 5m "), std::string::npos);
  EXPECT_NE(top.find("\x1b[38;2;225;180;90m 80 MB "), std::string::npos);
  EXPECT_NE(top.find(fg + " 12-15 18:00:00 UTC " + kReset), std::string::npos);
  m.Load = 9;  // outside 0..5 counts as 0
  // With no route or pty version the bottom border is a bare rule, so its colour shows which load
  // level was used.
  EXPECT_EQ(RowOf(Render(m), 24), kFg + Rule(80) + kReset);
}

TEST(ComposeBox, HintRow) {
  const std::string grey = "\x1b[38;2;186;192;204m";
  struct Case {
    std::string name;
    Model m;
    std::string want;
  };
  // The cases below are copies of this model, each with only the fields that matter to it.
  Model base;
  base.Width = 40;
  base.Rows = 24;
  Model one = base;
  one.Hints = {{"/quit", "end the attach"}};
  Model several = base;
  several.Hints = {{"/quit", "a"}, {"/q", "b"}};
  Model feedback = base;
  feedback.Feedback = "sent";
  feedback.Tip = "never shown";
  Model tip = base;
  tip.Tip = "press Ctrl+] twice to send a literal Ctrl+] to the session";
  const Case cases[] = {
      {"one hint", one, grey + "/quit  — end the attach" + kReset},
      {"several hints", several, grey + "/quit   /q" + kReset},
      {"feedback before tip", feedback, grey + "sent" + kReset},
      {"tip cut to the width", tip, grey + "✦ Tips: press Ctrl+] twice to send a li…" + kReset},
      {"nothing", base, ""},
  };
  // Row 20 is the second of the three rows above the box. A single hint shows its description,
  // several show their names only. The tip is cut to 40 cells: 39 of text, with "✦ Tips: " counted
  // in, and the "…".
  for (const Case& c : cases) EXPECT_EQ(RowOf(Render(c.m), 20), c.want) << c.name;
}

TEST(ComposeBox, NoticeRows) {
  Model m;
  m.Width = 40;
  m.Rows = 24;
  // One more notice than is shown: the first two are drawn and the third is dropped.
  m.NoticeRows = {"N1", "N2", "N3"};
  m.Feedback = "hidden";
  std::string out = Render(m);
  // Of the three rows above the box the top one stays empty, and the notices take the two directly
  // above the border.
  EXPECT_EQ(RowOf(out, 19), "");
  EXPECT_EQ(RowOf(out, 20), "N1");
  EXPECT_EQ(RowOf(out, 21), "N2");
  // Two fixed input rows move the top border to row 21 and leave just rows 19 and 20 above it, so
  // the notices now begin at 19.
  m.InputRows = 2;
  out = Render(m);
  EXPECT_EQ(RowOf(out, 19), "N1");
  EXPECT_EQ(RowOf(out, 20), "N2");
  m.NoticeRows = {"only"};
  out = Render(m);
  // A single notice takes the lower of the two rows, next to the box.
  EXPECT_EQ(RowOf(out, 19), "");
  EXPECT_EQ(RowOf(out, 20), "only");
  m.Hints = {{"/a", "b"}};
  m.NoticeRows = {"N1", "N2"};
  out = Render(m);
  // With a hint present, two notices no longer reach up to row 19.
  EXPECT_EQ(RowOf(out, 19), "");
}

TEST(ComposeBox, TextGlyphTarget) {
  Model m;
  m.Width = 30;
  m.Rows = 24;
  m.TextGlyphs = true;
  m.Target.Ref = "claude";
  m.Target.State = "working";
  m.Status = "live";
  m.Line = "x";
  const std::string out = Render(m);
  // The joined text is longer than the row, so it is cut to 29 cells and "…" takes the thirtieth.
  EXPECT_EQ(RowOf(out, 22), kFg + "-- harness claude -- live -- …" + kReset);
  EXPECT_EQ(RowOf(out, 23), kBold + ">" + kReset + " x");
  // With nothing to show, the bottom border is a lone "--", the same as TextRun gives for an empty
  // list.
  EXPECT_EQ(RowOf(out, 24), kFg + "--" + kReset);
}

TEST(ComposeBox, Reservations) {
  // Five newlines on the last row scroll the screen up to free five rows, and only then is the
  // scroll region cut to 40 - 5 = 35. In the other order the cursor would no longer be on the row
  // where newlines scroll.
  EXPECT_EQ(ReserveScroll(40, 0, 5, 5), "\x1b[40;1H\n\n\n\n\n\x1b[1;35r");
  EXPECT_EQ(ReserveScroll(40, 0, 0, 5), "\x1b[1;35r");
  // With 3 rows already held the newlines are sent from row 40 - 3 = 37, and the region ends at 40
  // - 6 = 34.
  EXPECT_EQ(ReserveScroll(40, 3, 2, 6), "\x1b[37;1H\n\n\x1b[1;34r");
  EXPECT_EQ(ClearHidden(24, 3), "\x1b[?25l\x1b[22;1H\x1b[2K\x1b[23;1H\x1b[2K\x1b[24;1H\x1b[2K");
  // With no reserved rows only the current line is cleared, which fits the one-line fallback of
  // Render.
  EXPECT_EQ(ClearHidden(24, 0), "\x1b[?25l\r\x1b[2K");
  // Growing from 2 to 6 rows takes 4 newlines at row 22 and ends the region at 18. An equal or
  // smaller need, as in the next two lines, sends nothing.
  EXPECT_EQ(Reserve(24, 2, 6), "\x1b[22;1H\n\n\n\n\x1b[1;18r");
  EXPECT_EQ(Reserve(24, 6, 6), "");
  EXPECT_EQ(Reserve(24, 7, 6), "");
}

TEST(ComposeBox, TextUtilities) {
  struct Case {
    std::string text;
    int w;
    std::string want;
  };
  const Case cases[] = {
      {"hello", 0, ""}, {"hello", 5, "hello"}, {"hello", 1, "…"},
      {"hello", 4, "hel…"}, {"日本語", 4, "日…"}, {"日本語", 6, "日本語"},
  };
  // The "…" is counted within the width, and a wide character is not split: at 4 cells 本 would
  // need 2 + 2 + 1 = 5, so the result is 3 cells wide.
  for (const Case& c : cases) EXPECT_EQ(ClipRow(c.text, c.w), c.want) << c.text << " " << c.w;
  EXPECT_EQ(TextRun({}), "--");
  EXPECT_EQ(TextRun({"", ""}), "--");
  // Empty parts are skipped along with their separator, so no doubled "--" appears.
  EXPECT_EQ(TextRun({"a", "", "b"}), "-- a -- b --");
}

TEST(ComposeBox, RenderLeavesTheModelAlone) {
  Model m = Chipped(50);
  m.Line = "keep me";
  const Model copy = m;
  (void)Render(m);
  (void)CaretPos(m);
  EXPECT_EQ(m.Line, copy.Line);
  EXPECT_EQ(m.Status, copy.Status);
}

}  // namespace
}  // namespace compose_box_test
}  // namespace vantel::compose_box
