/*
 * Tests single parts of the picker screen on models built by hand: the age texts, the legend, the
 * footer, the underline of a match, the purge and pairing boxes, the harness section and the
 * cleaning of text from outside. Most tests set fields of a Model, let Render write the frame into
 * a string, and then search the raw bytes or have testutil::ScreenText turn them into rows for
 * Lines to index. Helpers such as Ago, SecondNavFit and WrapNoticeRow are called directly. One
 * test compares the plain listing with a golden file.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/sessions/picker/picker_internal.h"
#include "cli/internal/sessions/picker/picker_testutil.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::picker {
namespace screen_parts_test {
namespace {

// Written out as 24-bit colour escapes instead of being taken from the palette, so the tests
// notice when a colour changes.
const std::string Amber = "\x1b[38;2;255;215;70m";
const std::string Violet = "\x1b[38;2;185;156;240m";
const std::string R = "\x1b[0m";

// One test below switches to the text glyphs; restoring the emoji set here keeps the others
// independent of the order they run in.
class ScreenParts : public ::testing::Test {
 protected:
  void TearDown() override { glyph::Use(glyph::For(glyph::ModeEmoji)); }
};

// Cases sit on both sides of each change of unit, and parts of a unit are dropped: 3599 seconds
// are 59m and 3600 are 1h. Zero and negative times count as unknown and give the dash.
TEST_F(ScreenParts, Ago) {
  const int64_t now = 1'000'000;
  const struct {
    int64_t then;
    std::string want;
  } cases[] = {
      {0, "—"},           {-5, "—"},
      {now + 30, "just now"},  // a time in the future
      {now + 86401, "—"},      // further ahead than clocks differ: garbage
      {std::numeric_limits<int64_t>::max(), "—"},
      {now - 59, "just now"},  {now - 60, "1m ago"},  {now - 3599, "59m ago"}, {now - 3600, "1h ago"},
      {now - 86399, "23h ago"}, {now - 86400, "1d ago"}, {now - 10 * 86400, "10d ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(Ago(now, c.then), c.want) << c.then;
}

TEST_F(ScreenParts, SecondLegendFitsTheBox) {
  Model m;
  m.relay_switch = m.devices = m.gateway_switch = true;
  const struct {
    int cols;
    std::string want;
  } cases[] = {
      {0, "pin (i) · restart (t) · watch (w) · relays (l) · devices (v) · switch (g)"},  // 75 cells of room
      {120, "pin (i) · restart (t) · watch (w) · connections (c) · relays (l) · devices (v) · switch (g)"},
      {60, "pin (i) · restart (t) · watch (w) · relays (l)"},
      {14, "pin (i)"},
      {5, "pin (i)"},  // a single item stays even when it does not fit
  };
  for (const auto& c : cases) {
    m.cols = c.cols;
    EXPECT_EQ(SecondNavFit(m), c.want) << c.cols;
  }
}

// Paints the model and replays the bytes on an emulated screen of footer_rows by cols. A width of
// 0 is replayed at 80 columns. The model is passed by reference, so a test can change a few fields
// and paint the same one again.
std::string Screen(Model& m, int64_t now = 0) {
  std::string out;
  Render([&](std::string_view s) { out.append(s); }, m, now, "", DefaultPalette());
  return testutil::ScreenText(out, m.footer_rows, m.cols > 0 ? m.cols : 80, false);
}

// Indexes the rows from 1, like the screen: the first element is a placeholder, and the three-byte
// prefix of each line is cut off.
std::vector<std::string> Lines(const std::string& screen) {
  std::vector<std::string> out{""};
  for (auto& l : base::strings::Split(screen, "\n")) {
    if (l.size() >= 3) out.push_back(l.substr(3));
  }
  return out;
}

TEST_F(ScreenParts, FooterBadgeAndNotices) {
  Model m;
  m.cols = 40;
  m.footer_rows = 24;
  m.version = "v0.4.2";
  m.relay_switch = true;
  m.route_line = "a-long-relay-name → a-long-gateway-name";
  auto rows = Lines(Screen(m));
  ASSERT_EQ(rows.size(), 25u);
  // The row ends at cell 39. The badge takes 6 cells, the space before it 1 and the leading text
  // 19, which leaves 13 for the route: "a-long-relay-".
  EXPECT_EQ(rows[24], "  relay → gateway: a-long-relay- v0.4.2");
  EXPECT_EQ(text_width::String(rows[24]), 39);  // ends one column before the edge

  m.notice = "n1\nn2\n\nn3\nn4\nn5\nn6\nn7";
  m.update_version = "v0.5.0";
  m.cols = 100;
  rows = Lines(Screen(m));
  const std::string client(build_channel::Names().Client);
  EXPECT_EQ(rows[19], "");
  // The update line takes row 23 and leaves three rows for the notice, so its last three lines
  // show and the older ones are dropped. Row 19 stays blank.
  EXPECT_EQ(rows[20], "  n5");
  EXPECT_EQ(rows[21], "  n6");
  EXPECT_EQ(rows[22], "  n7");
  EXPECT_EQ(rows[23], "  ↑ " + client + " v0.5.0 available — run: " + client + " update");
  EXPECT_TRUE(rows[24].starts_with("  relay → gateway: a-long"));

  // Footer texts from outside cannot move the cursor.
  m.notice = "bad\x1b[2Jtext";
  m.update_version.clear();
  m.route_line = "r\x1b]0;x\x07";
  rows = Lines(Screen(m));
  // Each control byte becomes one "?", and the printable rest of the sequence stays as harmless
  // text. With the update line gone, the notice moves down to row 23.
  EXPECT_EQ(rows[23], "  bad?[2Jtext");
  EXPECT_TRUE(rows[24].starts_with("  relay → gateway: r?]0;x?"));
}

TEST_F(ScreenParts, FooterRelayLineForms) {
  Model m;
  EXPECT_TRUE(Lines(Screen(m)).size() > 1);
  m.footer_rows = 24;
  m.cols = 80;
  const struct {
    bool relay, probing;
    std::string host, gw, latency, ttl, route, want;
  } cases[] = {
      {false, false, "h", "g", "", "", "r", ""},
      {true, true, "h", "g", "", "", "r", "  probing relays…"},
      {true, false, "h", "g", "12ms", "", "r", "  relay → gateway: h → g · 12ms"},
      {true, false, "h", "g", "12ms", "5m", "", "  relay → gateway: h → g · 12ms · 5m"},
      {true, false, "", "", "", "", "", "  probing relays…"},
      {true, false, "", "", "", "", "eu → box", "  relay → gateway: eu → box"},
  };
  // The model is reused, so each case sets every field it depends on. Probing wins over the other
  // texts; host, gateway and latency win over the route line; with none of them known the row
  // reads as probing again.
  for (const auto& c : cases) {
    m.relay_switch = c.relay;
    m.footer_probing = c.probing;
    m.footer_host = c.host;
    m.footer_gw = c.gw;
    m.footer_latency = c.latency;
    m.footer_ttl = c.ttl;
    m.route_line = c.route;
    EXPECT_EQ(Lines(Screen(m))[24], c.want) << c.want;
  }
}

TEST_F(ScreenParts, UnderlineOnlyInTheName) {
  // Returns the raw bytes of the second of two frames painted from a one-entry model. Raw bytes
  // are needed because the emulated text would not show the underline.
  auto row = [](std::string name, std::string query, std::string sid) {
    Entry e;
    e.local_id = "l";
    e.pty.sid = sid;
    e.pty.name = name;
    e.pty.alive = true;
    e.pty_found = true;
    Model m({e}, "", "");
    m.cols = 100;
    m.footer_rows = 30;
    m.SetFilter({kTabAll, "", false});
    std::string out;
    Render([&](std::string_view s) { out.append(s); }, m, 0, "", DefaultPalette());
    // Draw again with the query set without filtering the entry away.
    m.SetFilter({kTabAll, query, false});
    // Drops the first frame, so that a match can come only from the one painted with the query.
    out.clear();
    Render([&](std::string_view s) { out.append(s); }, m, 0, "", DefaultPalette());
    return out;
  };
  const std::string lab = row("Lab", "ab", "s1");
  // Code 24 ends the underline alone and leaves the colour of the name as it was, where a full
  // reset would drop both.
  EXPECT_NE(lab.find("L\x1b[4mab\x1b[24m"), std::string::npos);
  // A query that matches only the id or the status underlines nothing (the
  // entry is filtered away by its name, so no row carries the mark at all).
  EXPECT_EQ(row("Lab", "s1", "s1").find("\x1b[4m"), std::string::npos);
  EXPECT_EQ(row("Lab", "idle", "s1").find("\x1b[4m"), std::string::npos);
  // A capped name is matched as it is shown.
  // A capped name is matched as it is shown: 31 code points and "…" at 100 columns.
  const std::string name = "averyveryverylongname-that-goes-on-and-on-and-on";
  // "goes" is code points 28 to 31, the last ones before the cut, and matches without regard to
  // case while keeping its own spelling. "and-on" starts behind the cut, so there is nothing to
  // underline.
  EXPECT_NE(row(name, "GOES", "s1").find("that-\x1b[4mgoes\x1b[24m…"), std::string::npos);
  EXPECT_EQ(row(name, "and-on", "s1").find("\x1b[4m"), std::string::npos);
}

TEST_F(ScreenParts, PurgeBoxAndPairingHeader) {
  Entry e;
  e.local_id = "l";
  e.pty.sid = "s1";
  e.pty.name = "victim";
  e.pty_found = true;
  Model m({e}, "", "");
  m.cols = 80;
  m.footer_rows = 24;
  // The session id that is being purged, the spinner glyph for its row and the question for the
  // box title.
  m.purging = {"s1", "⠋", "purge victim? (y/n)"};
  m.SetCursor(1);
  std::string out;
  Render([&](std::string_view s) { out.append(s); }, m, 0, "", DefaultPalette());
  auto rows = Lines(testutil::ScreenText(out, 24, 80, false));
  EXPECT_TRUE(rows[3].starts_with("╭─ purge victim? (y/n) ─"));
  // The spinner stands in the first cell, where a selected row would otherwise carry the cursor
  // mark.
  EXPECT_TRUE(rows[15].starts_with("⠋ s1")) << rows[15];
  // Every colour of the purged row is the stale grey.
  EXPECT_EQ(out.find("\x1b[38;2;245;200;120m" + std::string("s1")), std::string::npos);

  Model p;
  p.cols = 80;
  p.footer_rows = 24;
  p.pair_header = {true, 1, "studio", "SHA256:gw", "not paired", ""};
  rows = Lines(Screen(p));
  EXPECT_EQ(rows[1], "re-check (c) · re-send key (s) · quit (q)");
  EXPECT_EQ(rows[4], "│ gateway   studio (SHA256:gw)                                                │");
  EXPECT_TRUE(rows[5].starts_with("│ status    not paired  "));
  EXPECT_EQ(rows[8], "▸ pair");  // no tab line while pairing
}

TEST_F(ScreenParts, HarnessesTabLeavesTheScreenToTheQuotaView) {
  Model m({}, "", "");
  m.cols = 80;
  m.footer_rows = 24;
  m.SetTab(kTabHarnesses);
  const auto rows = Lines(Screen(m));
  // Rows 9 and 11 are where the standard screen has the new-session row and the column header.
  EXPECT_EQ(rows[11].find("SESSION"), std::string::npos);
  EXPECT_EQ(rows[9].find("new session"), std::string::npos);
}

TEST_F(ScreenParts, HarnessSectionEdges) {
  // Has to come before the calls below, whose expected marks "~" and "!" belong to the text
  // glyphs.
  glyph::Use(glyph::For(glyph::ModeText));
  // Without the wide text there is no notice, even when a narrow one is given.
  EXPECT_TRUE(HarnessNoticeLines("", "narrow", 80, 78).empty());
  auto lines = HarnessNoticeLines("no harness reader on this box", "no reader", 0, 78);
  ASSERT_EQ(lines.size(), 4u);  // heading, rule, text, blank
  EXPECT_EQ(lines[0], "\x1b[2m ~ harnesses \x1b[0m");
  EXPECT_EQ(lines[2], "  " + Amber + "! " + R + Amber + "no harness reader on this box" + R);
  EXPECT_EQ(lines[3], "");
  // The wide text has 29 cells and the mark with its indent 4, too many for 18. The narrow one
  // needs 13 and is used instead.
  lines = HarnessNoticeLines("no harness reader on this box", "no reader", 20, 18);
  EXPECT_EQ(lines[2], "  " + Amber + "! " + R + Amber + "no reader" + R);

  // A width of 0 means no wrapping, not a break after each word.
  EXPECT_EQ(WrapNoticeRow("one two three", 0).size(), 1u);
  const auto wrapped = WrapNoticeRow("one two three averyveryverylongword", 12);
  // The indent of 4 counts toward the 12: "one two" ends at 11, and adding "three" would end at
  // 17. Later rows are indented by 4 so that their text lines up under the first.
  ASSERT_EQ(wrapped.size(), 3u);
  EXPECT_EQ(wrapped[0], "  " + Amber + "! " + R + Amber + "one two" + R);
  EXPECT_EQ(wrapped[1], "    " + Amber + "three" + R);
  EXPECT_EQ(wrapped[2], "    " + Amber + "averyveryverylongword" + R);  // a long word stays whole

  Entry cur;
  cur.local_id = "l1";
  Entry other;
  other.local_id = "l2";
  Model m({cur, other}, "l1", "");
  m.shown_harness = "2025-12-14-api/reviewer";
  EXPECT_EQ(ShownLine(m, m.entries()[0]),
            std::string(14, ' ') + Violet + "showing harness 2025-12-14-api/reviewer · ⏎ returns" + R);
  // The line belongs to the entry whose local id the model was given as the current one.
  EXPECT_EQ(ShownLine(m, m.entries()[1]), "");
  m.cols = 40;
  // At 40 columns the indent and the long text do not fit together, so the harness keeps just the
  // part after its slash.
  EXPECT_EQ(ShownLine(m, m.entries()[0]), std::string(14, ' ') + Violet + "harness …/reviewer · ⏎ back" + R);

  // A query matching no harness name turns the section into the notice, or
  // into nothing without one.
  m.harnesses = {harness_row::Row{.project = "p", .name = "builder"}};
  m.TypeSearch("zzz");
  EXPECT_TRUE(RenderHarnesses(m, 80, 78).first.empty());
  m.harness_notice.wide = "nothing matches";
  // The four lines are the heading, rule, text and blank of a notice, none of which can be
  // selected, hence -1.
  const auto [notice, sel] = RenderHarnesses(m, 80, 78);
  EXPECT_EQ(notice.size(), 4u);
  EXPECT_EQ(sel, -1);
}

TEST_F(ScreenParts, OutsideTextIsCleaned) {
  Entry e;
  e.local_id = "l";
  e.pty.sid = "s\x1b[2J12345";
  e.pty.name = "n\x1b]0;t\x07";
  e.pty.holder_version = "v1\x1b[31m";
  e.pty.alive = true;
  e.pty_found = true;
  Model m({e}, "", "");
  m.cols = 100;
  m.footer_rows = 30;
  m.ravudid_version = "v0.4.7\x1b[5m";
  m.gateway_label = "gw\r\n";
  m.harnesses = {harness_row::Row{.project = "p\x1b[H", .name = "h\x07", .writer = "w\x1b"}};
  std::string out;
  // The empty palette adds no colour codes, so a colour or style sequence found in the output
  // would have to come from the fields above.
  Render([&](std::string_view s) { out.append(s); }, m, 0, "", Palette{});
  // With an empty palette the only escapes left are the frame's own.
  for (const std::string bad : {"\x1b[2J", "\x1b]0", "\x1b[31m", "\x1b[5m", "\x1b[H", "\x07", "\r\n"}) {
    EXPECT_EQ(out.find(bad), std::string::npos) << ::testing::PrintToString(bad);
  }
  const auto rows = Lines(testutil::ScreenText(out, 30, 100, false));
  EXPECT_NE(rows[3].find("gw?? "), std::string::npos) << rows[3];
  EXPECT_NE(rows[3].find(" 0.4.7?[5m "), std::string::npos) << rows[3];
  // The first 8 bytes of the id are s, ESC, [, 2, J, 1, 2 and 3; the ESC then turns into "?".
  EXPECT_NE(out.find("s?[2J123"), std::string::npos);  // the short id, cut by bytes, then cleaned
}

TEST_F(ScreenParts, UnknownHeightPrintsEveryRow) {
  std::vector<Entry> entries;
  for (int i = 0; i < 40; ++i) {
    Entry e;
    e.local_id = "l" + std::to_string(i);
    e.pty.sid = "sid" + std::to_string(i);
    e.pty.name = "name" + std::to_string(i);
    e.pty.alive = true;
    e.pty_found = true;
    entries.push_back(std::move(e));
  }
  Model m(entries, "", "");
  m.cols = 80;
  // With no known height there is no window to scroll, so the 40 sessions are all printed and no
  // "more" row appears.
  m.footer_rows = 0;
  std::string out;
  Render([&](std::string_view s) { out.append(s); }, m, 0, "", Palette{});
  EXPECT_TRUE(out.starts_with("\x1b[?25l\x1b[2J\x1b[H"));
  // The space after the number keeps "name1" from being found inside "name10".
  for (int i = 0; i < 40; ++i) EXPECT_NE(out.find("  name" + std::to_string(i) + " "), std::string::npos) << i;
  EXPECT_EQ(out.find(" more"), std::string::npos);
}

TEST_F(ScreenParts, ListingMatchesTheGoldenText) {
  auto f = testutil::LoadFixture(testing::SourceDir() + "/cli/internal/sessions/picker/testdata/sessions12.json");
  ASSERT_TRUE(f.ok());
  const auto [header, rows] = Listing(testutil::Entries(*f), kTabAll, f->now, f->own_fp, "", Palette{}, "v0.4.7", 100);
  std::string text = header + "\n";
  for (const auto& r : rows) text += r.sid + "\n" + r.lines[0] + "\n" + r.lines[1] + "\n";
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  // Fatal and placed before the update branch, so a listing with the wrong number of sessions
  // cannot overwrite the golden file.
  ASSERT_EQ(rows.size(), 12u);
  const std::string path = testing::SourceDir() + "/cli/internal/sessions/picker/testdata/listing100.txt";
  const char* update = std::getenv("VANTEL_UPDATE_GOLDENS");
  if (update != nullptr && std::string(update) == "1") {
    ASSERT_TRUE(base::WriteFile(path, text, 0644).ok());
    return;
  }
  EXPECT_EQ(testing::ReadFileOrEmpty(path), text);
}

}  // namespace
}  // namespace screen_parts_test
}  // namespace vantel::picker
