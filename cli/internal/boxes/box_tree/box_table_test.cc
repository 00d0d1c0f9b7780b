/*
 * Checks the box table from its smallest parts up to whole screens. The early tests call the
 * clipping, cell and measuring functions on hand-made rows; the later ones build a tree from JSON
 * configuration, render it and look for exact escape sequences in the lines. The glyph set is
 * shared state that the table code reads while drawing, so each fixture puts the emoji set back
 * when a test ends. The golden tests feed headings and rows to a terminal emulator and compare the
 * resulting screen with a stored file, which an environment variable can have rewritten instead.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/boxes/box_tree/box_tree.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "headless-term/screen_text_testutil.h"

namespace vantel::box_tree {
namespace box_table_test {
namespace {

using client_config::Config;

// Colours are spelled out as bytes and not taken from view_style, so a changed style shows up as a
// failure here.
const std::string kAmber = "\x1b[38;2;245;200;120m";
const std::string kBg = "\x1b[48;2;59;65;80m";
const std::string kDim = "\x1b[2m";
const std::string kReset = "\x1b[0m";
const std::string kEllipsis = "\xE2\x80\xA6";

Config ConfigOf(const std::string& json) {
  Config c;
  // The result converts to true on an error. Bad JSON marks the test as failed, but the test goes
  // on with whatever was read.
  EXPECT_FALSE(c.UnmarshalJSON(json)) << json;
  return c;
}

// An ssh box without hosts, so its routes cell reads "+ add host" unless a test sets HostCount. An
// empty user also means the box has no users.
Row BoxRow(std::string id, std::string name, std::string user = "") {
  Row r;
  r.BoxID = std::move(id);
  r.Kind = RowKind::kBox;
  r.Name = std::move(name);
  r.User = std::move(user);
  r.HasUsers = !r.User.empty();
  r.Transport = "ssh";
  return r;
}

Row UserRow(std::string id, std::string user) {
  Row r;
  r.BoxID = std::move(id);
  r.Kind = RowKind::kUser;
  r.User = std::move(user);
  return r;
}

// Uses the text glyphs, such as "*" for the pin, so that expected lines can be written in plain
// ASCII.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override { glyph::Use(glyph::For(glyph::ModeText)); }
  void TearDown() override { glyph::Use(glyph::For(glyph::ModeEmoji)); }
};

// Each double-width character below takes two columns. At width 5 two of them and the ellipsis
// fill the cell exactly; at width 4 the second no longer fits, and the result is 3 wide.
TEST_F(TableTest, ClipAndPadCountDisplayColumns) {
  struct Case {
    std::string text;
    int width;
    std::string clipped;
  } cases[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdef", 4, "abc" + kEllipsis},
      {"abcdef", 0, "abcdef"},
      {"abcdef", -2, "abcdef"},
      // Wide characters: the kept part and the ellipsis never pass the width.
      {"\xE7\x95\x8C\xE7\x95\x8C\xE7\x95\x8C", 5, "\xE7\x95\x8C\xE7\x95\x8C" + kEllipsis},
      {"\xE7\x95\x8C\xE7\x95\x8C\xE7\x95\x8C", 4, "\xE7\x95\x8C" + kEllipsis},
      {"a\xE7\x95\x8C", 2, "a" + kEllipsis},
  };
  for (const Case& c : cases) {
    const std::string got = ClipCell(c.text, c.width);
    EXPECT_EQ(got, c.clipped) << c.text << " " << c.width;
    // Widths of 0 and below mean no limit, so the bound is not checked for them.
    if (c.width > 0) {
      EXPECT_LE(CellWidth(got), c.width);
    }
  }
  // Escape sequences take no columns: the painted "ab" is 2 wide, and padding it to 4 adds two
  // spaces.
  EXPECT_EQ(CellWidth(kAmber + "ab" + kReset), 2);
  EXPECT_EQ(PadCell(kDim + "ab" + kReset, 4), kDim + "ab" + kReset + "  ");
  EXPECT_EQ(PadCell("abcdef", 3), "abcdef");
}

// Two limits apply in turn: RowCells cuts by code points whatever the page, then drawing clips to
// the measured column.
TEST_F(TableTest, LongNamesAreCutByCodePointsThenClippedByColumns) {
  Row r = BoxRow("1", std::string(50, 'n'), std::string(30, 'u'));
  Cells c = RowCells(r);
  EXPECT_EQ(c[0], std::string(39, 'n') + kEllipsis);
  EXPECT_EQ(c[1], std::string(23, 'u') + kEllipsis);
  // 40 and 24 code points still fit whole.
  EXPECT_EQ(RowCells(BoxRow("1", std::string(40, 'n'), std::string(24, 'u')))[0], std::string(40, 'n'));
  EXPECT_EQ(RowCells(BoxRow("1", std::string(40, 'n'), std::string(24, 'u')))[1], std::string(24, 'u'));
  // Drawn on an 80-column page the name is clipped to the BOX column.
  const std::vector<Row> rows = {r};
  // The cut cells measure 40 and 24, which makes a table of 118. Removing 38 columns for the
  // 80-column page takes BOX down to 16 and USER to 10.
  const Widths w = MeasureColumns(rows, 80);
  EXPECT_EQ(w[0], 16);
  // Row 5 does not exist, so nothing is focused or selected and the line starts with plain text.
  // The 16 columns of BOX hold 15 letters and the ellipsis.
  const std::string line = RenderTree(rows, {.Row = 5, .Col = 1}, 80)[0];
  EXPECT_EQ(line.rfind(" " + std::string(15, 'n') + kEllipsis + "  ", 0), 0u) << line;
  // A name from outside is made safe to draw.
  EXPECT_EQ(RowCells(BoxRow("1", "evil\x1b[31m"))[0], "evil?[31m");
  // A box without a name shows a dash, so the cell is not blank.
  EXPECT_EQ(RowCells(BoxRow("1", ""))[0], "\xE2\x80\x94");
}

TEST_F(TableTest, CellsByRowKind) {
  // Kind is left at its default, which is a section.
  Row section;
  section.Name = "Remote";
  EXPECT_EQ(RowCells(section), (Cells{"Remote", "", "", "", "", ""}));
  Row box = BoxRow("1", "web", "amy");
  box.Count = 3;
  box.Ext = "2";
  EXPECT_EQ(RowCells(box), (Cells{"web", "amy", "3", "ssh", "+ add host", "2"}));
  Row bare = BoxRow("1", "web");
  EXPECT_EQ(RowCells(bare), (Cells{"web", "+ add user", "", "ssh", "+ add host", ""}));
  // Neither a transport nor the offer to add a host appears for the local box, although BoxRow
  // sets its transport to ssh.
  Row local = BoxRow("1", "me", "me");
  local.Local = true;
  EXPECT_EQ(RowCells(local), (Cells{"me", "me", "", "", "", ""}));
  Row user = UserRow("1", "bo");
  // A count of 0 leaves the session cell empty and is not drawn as "0".
  user.Count = 0;
  EXPECT_EQ(RowCells(user), (Cells{"", "bo", "", "", "", ""}));
  EXPECT_EQ(RowCells(UserRow("1", ""))[1], "\xE2\x80\x94");
}

// The routes cell counts the routes of the box's transport and names the
// pinned one; a box over ssh without a host offers to add one.
TEST_F(TableTest, TheRoutesCell) {
  struct Case {
    const char* name;
    std::string transport;
    int relays, hosts;
    std::string relay, host;
    std::string want;
  } cases[] = {
      {"a relay box names its pinned relay", "quillane", 3, 0, "wss://r2.test", "", "(3) \xC2\xB7 wss://r2.test"},
      {"a relay box with hosts still counts relays", "quillane", 1, 2, "r1", "h1:22", "(1) \xC2\xB7 r1"},
      {"an ssh box names its pinned host", "ssh", 2, 2, "r1", "10.0.0.5:2222", "(2) \xC2\xB7 10.0.0.5:2222"},
      {"an ssh box without a host", "ssh", 0, 0, "", "", "+ add host"},
      {"a host name from outside is made safe", "ssh", 0, 1, "", "h\x1b[31m", "(1) \xC2\xB7 h?[31m"},
  };
  for (const Case& c : cases) {
    Row r = BoxRow("1", "b");
    r.Transport = c.transport;
    r.RelayCount = c.relays;
    r.HostCount = c.hosts;
    r.PinnedRelay = c.relay;
    r.PinnedHost = c.host;
    EXPECT_EQ(RoutesCell(r), c.want) << c.name;
    // Index 4 is the RELAYS / HOSTS column; the row's cell must carry the same text as the direct
    // call.
    EXPECT_EQ(RowCells(r)[4], c.want) << c.name;
  }
}

// The columns other than BOX and USER stay at their minimums here, 37 in all, and the gaps add 17.
// So lengths 30 and 20 need 104: a page of 100 takes 4 from BOX. Lengths 20 and 20 need 94, and on
// a page of 93 the tie costs BOX one column.
TEST_F(TableTest, ColumnsWidenToTheirCellsThenNarrowToThePage) {
  struct Case {
    std::string name;
    int box_len, user_len;
    int width;
    Widths want;
  } cases[] = {
      {"minimums on 80", 3, 3, 80, {16, 10, 4, 9, 14, 10}},
      {"a page of 0 is 80", 3, 3, 0, {16, 10, 4, 9, 14, 10}},
      {"too narrow for the minimums", 3, 3, 40, {16, 10, 4, 9, 14, 10}},
      {"a wide box fits 120", 30, 3, 120, {30, 10, 4, 9, 14, 10}},
      {"the wider of BOX and USER narrows first", 30, 20, 100, {26, 20, 4, 9, 14, 10}},
      {"then the other", 30, 20, 80, {16, 10, 4, 9, 14, 10}},
      {"BOX narrows first when they are equal", 20, 20, 93, {19, 20, 4, 9, 14, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Row> rows = {BoxRow("1", std::string(c.box_len, 'b'), std::string(c.user_len, 'u'))};
    EXPECT_EQ(MeasureColumns(rows, c.width), c.want);
  }
}

TEST_F(TableTest, APinnedBoxWidensTheTableByItsGlyph) {
  std::vector<Row> rows = {BoxRow("1", "a"), BoxRow("2", "b")};
  const Widths w = MeasureColumns(rows, 80);
  const int plain = TableWidth(rows, w);
  // The minimum widths sum to 63, and the gaps add 17.
  EXPECT_EQ(plain, 80);
  // Pinning changes no column width, so the widths measured before it still hold. The table grows
  // to 82: one space and the one-column "*".
  rows[1].Pinned = true;
  EXPECT_EQ(TableWidth(rows, w), plain + 1 + text_width::String(glyph::Now().Pinned));
  const std::vector<std::string> lines = RenderTree(rows, {.Row = 0, .Col = 0}, 80);
  // The pinned row reaches the table's right edge exactly, however short its cells are.
  EXPECT_EQ(CellWidth(lines[1]), TableWidth(rows, w));
  EXPECT_EQ(lines[1].substr(lines[1].size() - 1), "*");
}

TEST_F(TableTest, TheFocusAndTheSelection) {
  const Config cfg = ConfigOf(R"({"gateways": {"local": {"kind": "local"}}, "boxes": {
      "0000000a": {"id": "0000000a", "local": true, "users": [{"name": "me"}]},
      "00000001": {"id": "00000001", "name": "web", "ssh_hosts": ["web"],
                   "users": [{"name": "amy"}, {"name": "bo"}]}}})");
  // The tree starts with the local box. The remote box's first user shares its header row, and the
  // second gets a row of its own, which the checks below rely on.
  const std::vector<Row> rows = BuildBoxTree({.Cfg = &cfg, .LocalPresent = true, .LocalName = "here"});
  // 0 S:Local 1 R 2 B:here/me 3 G 4 S:Remote 5 R 6 B:web/amy 7 U:bo 8 G
  ASSERT_EQ(rows.size(), 9u);
  // Guards the row numbers used from here on: row 7 must be bo's.
  ASSERT_EQ(rows[7].Kind, RowKind::kUser);

  // A user row focused in the box column highlights its box row's BOX cell.
  EXPECT_EQ(FocusPaintRow(rows, {.Row = 7, .Col = 0}), 6);
  EXPECT_EQ(FocusPaintRow(rows, {.Row = 7, .Col = 1}), 7);
  // A section title belongs to no box, so the focus stays on its own row.
  EXPECT_EQ(FocusPaintRow(rows, {.Row = 0, .Col = 0}), 0);
  std::vector<std::string> lines = RenderTree(rows, {.Row = 7, .Col = 0}, 80);
  EXPECT_EQ(lines[6].rfind(kBg + kAmber + " web", 0), 0u) << lines[6];
  EXPECT_EQ(lines[7].find(kBg), std::string::npos) << lines[7];
  // Selected: the box, not the user, in the box column.
  EXPECT_EQ(SelectionOf(rows, {.Row = 7, .Col = 0}), (std::pair<std::string, std::string>{"00000001", ""}));
  // Any column but the first also selects the user, even where the highlight is drawn on the box's
  // row.
  EXPECT_EQ(SelectionOf(rows, {.Row = 7, .Col = 2}), (std::pair<std::string, std::string>{"00000001", "bo"}));
  // A focus past the last row selects nothing and reads no row.
  EXPECT_EQ(SelectionOf(rows, {.Row = 99, .Col = 1}), (std::pair<std::string, std::string>{}));

  // The first user on the box row is dim unless selected; the second user's
  // row has no colour unless selected.
  EXPECT_NE(lines[6].find(kDim + "amy" + kReset), std::string::npos) << lines[6];
  // With the focus in the BOX column bo is not selected, so his row holds no escape sequence at
  // all.
  EXPECT_EQ(lines[7].find("\x1b["), std::string::npos) << lines[7];
  lines = RenderTree(rows, {.Row = 7, .Col = 1}, 80);
  // In the USER column the highlight moves to bo's own row, and amy, on the box row, stays dim.
  EXPECT_NE(lines[7].find(kBg + kAmber + " bo"), std::string::npos) << lines[7];
  EXPECT_NE(lines[6].find(kDim + "amy"), std::string::npos) << lines[6];
  lines = RenderTree(rows, {.Row = 6, .Col = 1}, 80);
  EXPECT_NE(lines[6].find(kBg + kAmber + " amy"), std::string::npos) << lines[6];

  // The transport column on the local box: no focused cell on its row.
  lines = RenderTree(rows, {.Row = 2, .Col = 2}, 80);
  // Page column 2 is TRANSPORT, which is empty for the local box, so even its focused row gets no
  // background.
  EXPECT_EQ(lines[2].find(kBg), std::string::npos) << lines[2];
  lines = RenderTree(rows, {.Row = 6, .Col = 2}, 80);
  EXPECT_NE(lines[6].find(kBg + kAmber + " ssh"), std::string::npos) << lines[6];

  // The headings follow the focused column.
  const std::vector<std::string> head = ListHeader(rows, {.Row = 6, .Col = 2}, 80);
  ASSERT_EQ(head.size(), 3u);
  EXPECT_NE(head[0].find(kBg + kAmber + " TRANSPORT"), std::string::npos) << head[0];
  // No box is pinned and the names are short, so the rule is 80 dashes, the table's minimum width.
  EXPECT_EQ(head[1], "\x1b[38;2;74;80;96m" + std::string(80, '-') + kReset);
  EXPECT_EQ(head[2], "");
}

// Section glyphs are picked by title: "@" for Local, "*" for Pinned and "~" for Remote in the text
// set. The line numbers count the rule under each title and the rows between.
TEST_F(TableTest, SectionTitlesCarryTheirGlyphs) {
  const Config cfg = ConfigOf(R"({"boxes": {"00000001": {"id": "00000001", "name": "p", "pinned": true, "ssh_hosts": ["p"]},
      "00000002": {"id": "00000002", "name": "r", "ssh_hosts": ["r"]}}})");
  const std::vector<Row> rows = BuildBoxTree({.Cfg = &cfg, .LocalPresent = true});
  const std::vector<std::string> lines = RenderTree(rows, {}, 80);
  EXPECT_EQ(lines[0], kDim + " @ Local " + kReset);
  EXPECT_EQ(lines[3], kDim + " * Pinned " + kReset);
  EXPECT_EQ(lines[7], kDim + " ~ Remote " + kReset);
}

// Golden tables: a tree of every kind of row, drawn at 80 and 120 columns in
// both glyph sets and read back through the emulator.
class TableGolden : public ::testing::TestWithParam<std::tuple<int, bool>> {
 protected:
  // There is no SetUp to match: the test body picks the glyph set from its parameter.
  void TearDown() override { glyph::Use(glyph::For(glyph::ModeEmoji)); }
};

// The boxes cover the awkward cases: a pinned relay box, one without a name, one without users,
// and a long name with double-width characters. That name has 48 code points, so it is cut to 39
// and an ellipsis before it is clipped to its column; the 28-character user name is cut to 23.
TEST_P(TableGolden, MatchesTheGolden) {
  const auto [cols, text] = GetParam();
  glyph::Use(glyph::For(text ? glyph::ModeText : glyph::ModeEmoji));
  const Config cfg = ConfigOf(R"({"gateways": {"local": {"kind": "local"}}, "boxes": {
      "0000000a": {"id": "0000000a", "local": true, "users": [{"name": "alice"}, {"name": "root"}]},
      "00000001": {"id": "00000001", "name": "gw-one", "gateway_fp": "gw1", "pinned": true,
                   "users": [{"name": "alice"}], "last_user": "alice"},
      "00000002": {"id": "00000002", "gateway_fp": "5f0e9a7c31d2b488", "users": [{"name": "ops"}]},
      "00000003": {"id": "00000003", "name": "build-farm-east-\u754c\u754c\u754c-with-a-very-long-name-indeed",
                   "ssh_hosts": ["b1"], "users": [{"name": "a-rather-long-user-name-here"}, {"name": "bo"}]},
      "00000004": {"id": "00000004", "name": "lab", "ssh_hosts": ["lab"]}}})");
  TreeInput in{.Cfg = &cfg,
               .RelayCounts = {{"gw1", 2}, {"5f0e9a7c31d2b488", 1}},
               .PinnedRelays = {{"gw1", "wss://r1.test"}},
               .LocalPresent = true,
               .LocalName = "devbox"};
  // Sessions are looked up by a key for the box and the user name: "local" for this machine, "b1"
  // for the box with that ssh host. Other pairs give 0, which leaves SESS empty.
  in.Counts = [](const std::string& key, const std::string& user) {
    return key == "local" && user == "alice" ? 2 : key == "b1" && user == "bo" ? 11 : 0;
  };
  const std::vector<Row> rows = BuildBoxTree(in);
  const Focus focus{.Row = 7, .Col = 1};  // gw-one's alice
  std::string bytes = "\x1b[?7l";  // as the list frame paints: rows wider than the page are cut
  for (const std::string& l : ListHeader(rows, focus, cols)) bytes += l + "\r\n";
  const std::vector<std::string> body = RenderTree(rows, focus, cols);
  // No line break follows the last row. The screen has just as many lines as are drawn, so one
  // more would scroll the headings off the top.
  for (std::size_t i = 0; i < body.size(); ++i) bytes += body[i] + (i + 1 < body.size() ? "\r\n" : "");
  // The 3 extra lines are the headings, the rule and the blank line from ListHeader.
  const std::string got = term::testutil::ScreenText(bytes, static_cast<int>(body.size()) + 3, cols, true);
  const std::string golden = std::string("table_") + std::to_string(cols) + (text ? "_text" : "_emoji") + ".screen";
  const std::string path = vantel::testing::SourceDir() + "/cli/internal/boxes/box_tree/testdata/" + golden;
  const char* update = std::getenv("VANTEL_UPDATE_GOLDENS");
  // With the variable set to 1 the file is written and the test returns without comparing, so such
  // a run says nothing about whether the drawing is right.
  if (update != nullptr && std::string(update) == "1") {
    ASSERT_FALSE(base::WriteFile(path, got, 0644)) << path;
    return;
  }
  // A golden file that is absent reads as empty, so the comparison fails and does not pass
  // unnoticed.
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(path), got) << "golden " << path
                                                         << " (rewrite with VANTEL_UPDATE_GOLDENS=1)";
}

// Four runs, each with its own golden file. At 80 columns the pinned box makes the table wider
// than the page, so that size also covers rows cut at the edge.
INSTANTIATE_TEST_SUITE_P(Widths, TableGolden,
                         ::testing::Combine(::testing::Values(80, 120), ::testing::Bool()));

}  // namespace
}  // namespace box_table_test
}  // namespace vantel::box_tree
