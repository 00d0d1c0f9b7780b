// The picker's model and frame: what each key does, where the cursor goes
// on a load, the filter, the end confirmation, the notices and the frame's
// narrow forms and window; the wait for a key or a tick and the paints.
#include "cli/app/harness_picker/harness_picker.h"
#include "cli/app/harness_picker/harness_picker_run.h"
#include "cli/app/harness_picker/harness_picker_testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/app/attach/attach_session.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/route/route.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/harnesses/harness_client/errors.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::app::harness_picker {

namespace harness_picker_test {
namespace {

// A fixed load time, so the frames do not depend on the real clock.
constexpr int64_t kNow = 1'900'000'000;

// With no attention given the field stays unset, and the harness then does not count as one that
// needs the person.
protocol::HarnessInfo Harness(const std::string& ref, const std::string& attention = "") {
  protocol::HarnessInfo i;
  i.harness = ref;
  i.state = "running";
  if (!attention.empty()) i.attention = attention::Attention{.kind = attention};
  return i;
}

// old, then api (it needs the person) and web.
std::vector<protocol::HarnessInfo> ThreeHarnesses() {
  // The daemon's order here is api, web, old; the rows come out as old, api, web, because the
  // project with the later date goes on top.
  return {Harness("2025-01-01-demo/api", "question"), Harness("2025-01-01-demo/web"), Harness("2025-01-02-tmp/old")};
}

// shown has to be set before Load, which picks the cursor by it.
HarnessPicker Loaded(const std::vector<protocol::HarnessInfo>& list, const std::string& shown = "") {
  HarnessPicker p;
  p.chrome.name = "alice@local";
  p.chrome.route_text = "local";
  p.shown = shown;
  p.Load(list, {}, "v0.5.0", kNow);
  return p;
}

// Feeds the keys one byte at a time as the loop does: an Esc is bare when
// nothing that starts a sequence follows it among the keys still to come.
std::vector<Step> Type(HarnessPicker& p, std::string_view keys) {
  std::vector<Step> out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string_view rest = keys.substr(i + 1);
    // For "\x1b[C" the rest begins with '[', so the Esc is not bare. For "\x1b\x1b" the first Esc
    // is bare because another Esc starts no sequence here, and the second because nothing follows.
    const BareEsc bare = [rest] { return rest.empty() || std::string_view("[OPX]^_").find(rest.front()) == std::string_view::npos; };
    const Step s = p.Feed(static_cast<unsigned char>(keys[i]), bare);
    // Steps that ask for nothing are dropped, so an expected list names just the actions the
    // caller would have to serve.
    if (s.outcome != kNothing) out.push_back(s);
  }
  return out;
}

// Takes the styling off, so that texts and widths are compared as a person sees them.
std::string Plain(std::string_view s) { return harness_row::Plain(s); }

std::vector<std::string> PlainFrame(const HarnessPicker& p, int width, int height) {
  std::vector<std::string> out;
  for (const std::string& l : p.Frame(width, height)) out.push_back(Plain(l));
  return out;
}

bool Has(const std::vector<std::string>& lines, std::string_view text) {
  for (const std::string& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> PlainLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(Plain(l));
  return out;
}

// The daemon's name depends on the build channel, so the expected notices are built from it rather
// than spelled out.
std::string Daemon() { return std::string(build_channel::Names().Daemon); }

TEST(HarnessPickerKeys, WhatEachKeyAsks) {
  struct Case {
    std::string name;
    std::string keys;
    std::vector<Step> want;
    std::string cursor;  // afterwards
  };
  const std::string api = "2025-01-01-demo/api", web = "2025-01-01-demo/web", old = "2025-01-02-tmp/old";
  // The rows are old, api, web with the cursor on api, so "key" reads as k to old, e to ask and y
  // to end it. "/ver" matches no name and leaves the cursor empty. In "/we\x1b\x1b" the filter
  // moves the cursor to web, the first Esc leaves the filter with the cursor still there, and the
  // second closes.
  const std::vector<Case> cases = {
      {"Enter watches as writer", "\r", {{kWatch, api}}, api},
      {"LF too", "\n", {{kWatch, api}}, api},
      {"v views only", "v", {{kViewOnly, api}}, api},
      {"r reads", "r", {{kRead, api}}, api},
      {"j moves down", "j\r", {{kWatch, web}}, web},
      {"k moves up", "k", {}, old},
      {"down arrow", "\x1b[B", {}, web},
      {"up arrows stop at the first row", "\x1b[A\x1b[A\x1b[A", {}, old},
      {"down stops at the last row", "jjjj", {}, web},
      {"a bare Esc closes", "\x1b", {{kClose, ""}}, api},
      {"Ctrl+C closes", "\x03", {{kClose, ""}}, api},
      {"another key does nothing", "xq", {}, api},
      {"the filter takes the verbs' letters", "/ver", {}, ""},
      {"Enter in the filter watches", "/we\r", {{kWatch, web}}, web},
      {"Esc leaves the filter, then closes", "/we\x1b\x1b", {{kClose, ""}}, web},
      {"Ctrl+C closes from the filter", "/w\x03", {{kClose, ""}}, web},
      {"e then Enter keeps it", "e\r", {}, api},
      {"e, right, Enter ends it", "e\x1b[C\r", {{kEnd, api}}, api},
      {"e, right, left, Enter keeps it", "e\x1b[C\x1b[D\r", {}, api},
      {"e then y ends it", "ey", {{kEnd, api}}, api},
      {"e then Y ends it", "eY", {{kEnd, api}}, api},
      {"e then n keeps it", "en", {}, api},
      {"e then Esc keeps it and the picker stays", "e\x1b", {}, api},
      {"e then Ctrl+C keeps it and the picker stays", "e\x03", {}, api},
      {"after an answer the keys act again", "en\r", {{kWatch, api}}, api},
      {"e on the moved cursor", "key", {{kEnd, old}}, old},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh picker, so no cursor, filter or question carries over.
    HarnessPicker p = Loaded(ThreeHarnesses());
    std::vector<Step> keys = Type(p, c.keys);
    EXPECT_EQ(keys, c.want) << c.name;
    EXPECT_EQ(p.cursor, c.cursor) << c.name;
    // Holds for the ending cases too: the question is gone once it is answered, whichever way.
    EXPECT_FALSE(p.confirm.has_value()) << c.name;
  }
}

TEST(HarnessPickerKeys, AnEmptyListIgnoresAllButCtrlCAndABareEsc) {
  // With no row under the cursor there is nothing to watch, read or ask about, and "/" does not
  // open the filter, so its letters and the Enter do nothing either.
  for (const std::string keys : {"\r", "v", "r", "e\r", "ey", "/x\r", "j\x1b[B"}) {
    HarnessPicker p = Loaded({});
    EXPECT_EQ(p.notice.kind, harness_text::kNoticeEmpty);
    EXPECT_TRUE(Type(p, keys).empty()) << keys;
    EXPECT_FALSE(p.confirm.has_value());
    EXPECT_FALSE(p.filtering);
  }
  // One picker takes both keys: a close is just a returned step and leaves the picker able to
  // answer the next key.
  HarnessPicker p = Loaded({});
  EXPECT_EQ(Type(p, "\x03"), (std::vector<Step>{{kClose, ""}}));
  EXPECT_EQ(Type(p, "\x1b"), (std::vector<Step>{{kClose, ""}}));
}

TEST(HarnessPickerCursor, ShownElseNeedsYouElseFirst) {
  struct Case {
    std::string name;
    std::vector<protocol::HarnessInfo> list;
    std::string shown;
    std::string want;
  };
  // A shown ref that is not listed falls to api, which needs the person, although old stands above
  // it. In the first-row case api is given first, but old is the top row and wins.
  const std::vector<Case> cases = {
      {"the shown harness", ThreeHarnesses(), "2025-01-01-demo/web", "2025-01-01-demo/web"},
      {"a shown ref not listed: the one that needs you", ThreeHarnesses(), "2025-01-01-demo/gone",
       "2025-01-01-demo/api"},
      {"the first that needs you", ThreeHarnesses(), "", "2025-01-01-demo/api"},
      {"the first row", {Harness("2025-01-01-demo/api"), Harness("2025-01-02-tmp/old")}, "", "2025-01-02-tmp/old"},
      {"none", {}, "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Loaded(c.list, c.shown).cursor, c.want) << c.name;
}

TEST(HarnessPickerCursor, ARefreshKeepsItsHarnessAndALeaverMovesIt) {
  HarnessPicker p = Loaded(ThreeHarnesses());
  // Moves from api to web, a harness that the preference rule would not pick, so staying on it is
  // a real test of the refresh.
  Type(p, "j");
  ASSERT_EQ(p.cursor, "2025-01-01-demo/web");
  std::vector<protocol::HarnessInfo> more = ThreeHarnesses();
  // aaa needs attention and top opens a newer project above, yet neither draws the cursor away
  // while web is still listed.
  more.push_back(Harness("2025-01-01-demo/aaa", "error"));
  more.push_back(Harness("2025-01-03-new/top"));
  p.Load(more, {}, "v0.5.0", kNow);
  EXPECT_EQ(p.cursor, "2025-01-01-demo/web") << "rows above it came, the cursor stays on its harness";
  // web is missing from this list, so the cursor is chosen afresh. aaa has lost its attention, and
  // old, which now has one, gets the cursor.
  p.Load({Harness("2025-01-01-demo/aaa"), Harness("2025-01-02-tmp/old", "permission")}, {}, "v0.5.0", kNow);
  EXPECT_EQ(p.cursor, "2025-01-02-tmp/old") << "its harness left: the preference rule";
}

TEST(HarnessPickerConfirm, AHarnessThatLeavesIsNamedAndNothingEnded) {
  HarnessPicker p = Loaded(ThreeHarnesses());
  // k moves to old and e asks about it, so the open question names old and not the harness the
  // cursor started on.
  Type(p, "ke");
  ASSERT_TRUE(p.confirm.has_value());
  p.Load(ThreeHarnesses(), {}, "v0.5.0", kNow);
  EXPECT_TRUE(p.confirm.has_value()) << "still listed: still asked";
  EXPECT_EQ(p.flash, "");
  // A list without old withdraws the question and names old in the flash, so a later y cannot end
  // whatever row the cursor went to.
  p.Load({Harness("2025-01-01-demo/api")}, {}, "v0.5.0", kNow);
  EXPECT_FALSE(p.confirm.has_value());
  EXPECT_EQ(p.flash, "! 2025-01-02-tmp/old left the list — nothing was ended");
  EXPECT_TRUE(Has(PlainFrame(p, 100, 20), "! 2025-01-02-tmp/old left the list — nothing was ended"));
  // With no question open y is not a verb, so no step comes back, but like any key it clears the
  // flash.
  EXPECT_TRUE(Type(p, "y").empty()) << "the y meant for it ends nothing";
  EXPECT_EQ(p.flash, "") << "the next key clears the flash";
}

TEST(HarnessPickerConfirm, AFailedListDropsRowsCursorAndConfirmation) {
  HarnessPicker p = Loaded(ThreeHarnesses());
  Type(p, "e");
  // A failed list leaves nothing to act on: rows, infos, cursor and the open question all go, and
  // the error's text becomes the notice.
  p.Load({}, base::Error::New("dial: no route"), "v0.5.0", kNow);
  EXPECT_TRUE(p.rows.empty());
  EXPECT_TRUE(p.infos.empty());
  EXPECT_EQ(p.cursor, "");
  EXPECT_FALSE(p.confirm.has_value());
  EXPECT_EQ(p.notice, (harness_text::PickerNotice{harness_text::kNoticeFailed, "dial: no route"}));
  EXPECT_TRUE(Has(PlainFrame(p, 100, 20), "  ! dial: no route"));
}

TEST(HarnessPickerFilter, TypingNarrowsCountsAndEscRestores) {
  HarnessPicker p = Loaded({Harness("2025-01-01-p/abc"), Harness("2025-01-01-p/xab"), Harness("2025-01-01-p/a-b"),
                            Harness("2025-01-01-p/zzz")});
  // The query has to appear in a name as one run of letters, in either case: abc and xab have it,
  // while the hyphen keeps a-b out.
  Type(p, "/aB");
  ASSERT_TRUE(p.filtering);
  std::vector<std::string> names;
  for (const harness_row::Row& r : p.Visible()) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"abc", "xab"})) << "in any case";
  // The second argument asks for the narrow form, which keeps the count and drops the hint about
  // Esc.
  EXPECT_EQ(Plain(p.FilterLine(2, false)), "/ aB    2 of 4 · esc clears");
  EXPECT_EQ(Plain(p.FilterLine(2, true)), "/ aB    2 of 4");
  EXPECT_TRUE(Has(PlainFrame(p, 100, 20), "/ aB    2 of 4 · esc clears"));
  // The cursor began on a-b, the first row by name. The filter hides that row, so the cursor goes
  // to abc.
  EXPECT_EQ(p.cursor, "2025-01-01-p/abc") << "the cursor's row went: the first visible";
  Type(p, "\x1b");
  EXPECT_FALSE(p.filtering);
  EXPECT_EQ(p.query, "");
  EXPECT_EQ(p.Visible().size(), 4u);

  // The two bytes of one character arrive in separate feeds. Backspace must remove both, since a
  // lone 0xc3 would leave the query as broken UTF-8.
  Type(p, "/\xc3\xa9");
  EXPECT_EQ(p.query, "\xc3\xa9");
  Type(p, "\x7f");
  EXPECT_EQ(p.query, "") << "Backspace takes the whole character";
  // The second backspace meets an empty query and changes nothing; in particular it does not leave
  // the filter.
  Type(p, "a\x08\x08");
  EXPECT_EQ(p.query, "") << "BS works too, and on an empty query nothing";
  EXPECT_TRUE(p.filtering);
}

TEST(HarnessPickerFrame, WideAndNarrow) {
  // The width of the full legend sets the border between the forms: 81 columns fit it, while 80
  // get the narrow one.
  EXPECT_EQ(text_width::String(kLegend), 81) << "80 columns are a narrow picker";
  HarnessPicker p = Loaded(ThreeHarnesses());
  // In a frame of 24 rows the title, legend, blank and column heads take rows 0 to 3, the list
  // starts at 4, and the rule and the footer hold 22 and 23.
  const std::vector<std::string> wide = PlainFrame(p, 120, 24);
  ASSERT_EQ(wide.size(), 24u);
  EXPECT_EQ(wide[0], "harnesses · alice@local");
  EXPECT_EQ(wide[1], std::string(kLegend));
  EXPECT_EQ(wide[2], "");
  EXPECT_EQ(wide[3].substr(0, 6), "  NAME");
  EXPECT_EQ(wide[4].find("2025-01-02-tmp"), 1u);
  // Only the start is compared, against the rule glyph now in use, because that glyph depends on
  // the glyph set.
  EXPECT_EQ(wide[22].substr(0, glyph::Now().Rule.size()), glyph::Now().Rule);
  EXPECT_EQ(wide[23], "  local");

  const std::vector<std::string> narrow = PlainFrame(p, 80, 24);
  EXPECT_EQ(narrow[1], std::string(kNarrowLegend));
  for (const std::string& l : narrow) EXPECT_LE(text_width::String(l), 80) << l;

  // route_text still says "local" at this point, so the footers below also show that a relay line
  // takes precedence over it.
  p.chrome.route_line = "relay.example → gw-one";
  p.chrome.latency = "12ms";
  EXPECT_EQ(PlainFrame(p, 120, 24)[23], "  relay → gateway: relay.example → gw-one · 12ms");
  EXPECT_EQ(PlainFrame(p, 80, 24)[23], "  relay → alice@local · 12ms");
  // The caller asks for the full form, but its text passes 30 columns before the gateway's name.
  // The short form takes 28 and fits.
  EXPECT_EQ(p.Footer(30, false), "  relay → alice@local · 12ms") << "too wide for the full form";
}

TEST(HarnessPickerFrame, Notices) {
  struct Case {
    std::string name;
    harness_text::PickerNotice notice;
    int width;
    std::vector<std::string> want;  // the body under the title and its blank
  };
  const std::string d = Daemon();
  // Narrow widths drop the second sentence. At width 24 the first line of the failure, "  ! list:
  // the box is far", fills the 24 columns exactly, so "away" goes to a second line with a deeper
  // indent.
  const std::vector<Case> cases = {
      {"empty, wide",
       {harness_text::kNoticeEmpty, ""},
       120,
       {"  no harnesses on this gateway",
        "  start one with " + std::string(verb_kit::ProgramName()) + " harness start <project>/<name> -- <argv…>"}},
      {"empty, narrow", {harness_text::kNoticeEmpty, ""}, 60, {"  no harnesses on this gateway"}},
      {"too old, a bare number gets its v",
       {harness_text::kNoticeTooOld, "0.1.9"},
       120,
       {"  ! this " + d + " predates harness verbs",
        "  alice@local runs " + d + " v0.1.9; harnesses need a " + d + " with the harness verbs"}},
      {"too old, a v version as it is",
       {harness_text::kNoticeTooOld, "v0.1.9"},
       120,
       {"  ! this " + d + " predates harness verbs",
        "  alice@local runs " + d + " v0.1.9; harnesses need a " + d + " with the harness verbs"}},
      {"too old, narrow: no sentence, wrapped at the narrow legend's width",
       {harness_text::kNoticeTooOld, "v0.1.9"},
       60,
       PlainLines(WrapNotice("! this " + d + " predates harness verbs", 34))},
      {"a failure", {harness_text::kNoticeFailed, "list: the box is far away"}, 24,
       {"  ! list: the box is far", "    away"}},
  };
  for (const Case& c : cases) {
    HarnessPicker p = Loaded({});
    // The notice is put in directly over the one from the empty load, so the layout is tested
    // apart from how a load chooses its notice.
    p.notice = c.notice;
    std::vector<std::string> lines = PlainFrame(p, c.width, 12);
    EXPECT_EQ(lines[0].rfind("harnesses · alice@local", 0), 0u) << c.name;
    // The hint about closing shares the title's row and follows the same border as the legend: 81
    // columns or more.
    EXPECT_EQ(lines[0].find("esc close") != std::string::npos, c.width >= 81) << c.name;
    EXPECT_EQ(lines[1], "") << c.name;
    // Row 0 is the title and row 1 the blank, so the body starts at 2. The blank checked after it
    // makes the test fail when the body has a line too many.
    std::vector<std::string> body(lines.begin() + 2, lines.begin() + 2 + static_cast<long>(c.want.size()));
    EXPECT_EQ(body, c.want) << c.name;
    EXPECT_EQ(lines[2 + c.want.size()], "") << c.name;
  }
}

TEST(HarnessPickerFrame, WrapNoticeFillsGreedilyAndNeverSplitsAWord) {
  // "  ! aaaa" takes 8 columns, and " bbbb" would make 13, over the 12 allowed, so bbbb starts a
  // new line. The word of 16 letters is wider than a line and stands alone, uncut.
  const std::vector<std::string> lines = WrapNotice("! aaaa bbbb cccccccccccccccc d", 12);
  EXPECT_EQ(PlainLines(lines), (std::vector<std::string>{"  ! aaaa", "    bbbb", "    cccccccccccccccc", "    d"}));
  // The colour starts after the indent and is reset at the end of the line, so no style runs into
  // the next row.
  EXPECT_EQ(lines[0], "  \x1b[38;2;255;215;70m! aaaa\x1b[0m");
  // The narrow form wraps at 34 columns at most, or at the terminal's width when that is less; the
  // wide form uses the whole width.
  EXPECT_EQ(NoticeWidth(100, false), 100);
  EXPECT_EQ(NoticeWidth(100, true), 34);
  EXPECT_EQ(NoticeWidth(20, true), 20);
}

TEST(HarnessPickerFrame, TheListWindowKeepsTheCursorLineLast) {
  std::vector<protocol::HarnessInfo> list;
  // The zero in front of numbers below 10 makes the order by name the order by number, h00 to h29,
  // on which the line positions below rely.
  for (int i = 0; i < 30; ++i) list.push_back(Harness("2025-01-01-p/h" + std::string(i < 10 ? "0" : "") + std::to_string(i)));
  HarnessPicker p = Loaded(list);
  ASSERT_EQ(p.cursor, "2025-01-01-p/h00");
  const std::vector<harness_row::Row> vis = p.Visible();
  const harness_row::Layout layout = harness_row::LayoutFor(vis, 100);
  auto first_line = [&](int room) { return Plain(p.ListBody(vis, layout, 100, room).front()); };
  EXPECT_NE(first_line(10).find("2025-01-01-p"), std::string::npos) << "the heading on top";
  EXPECT_EQ(p.ListBody(vis, layout, 100, 10).size(), 10u);
  for (int i = 0; i < 15; ++i) p.Move(1);
  std::vector<std::string> body = p.ListBody(vis, layout, 100, 10);
  ASSERT_EQ(body.size(), 10u);
  EXPECT_NE(Plain(body.back()).find("h15"), std::string::npos) << "the cursor's line is the last";
  EXPECT_NE(Plain(body.front()).find("h06"), std::string::npos);
  for (int i = 0; i < 12; ++i) p.Move(-1);
  EXPECT_NE(first_line(10).find("2025-01-01-p"), std::string::npos) << "back in the first screenful: from the top";
  EXPECT_EQ(p.ListBody(vis, layout, 100, 0).size(), 31u) << "no room: every line (the frame cuts)";
  const auto [all, cursor_line] = p.ListLines(vis, layout, 100);
  // One heading and 30 harnesses make 31 lines; the cursor line counts from 0, so h03 is 4.
  EXPECT_EQ(all.size(), 31u);
  EXPECT_EQ(cursor_line, 4);
  // The whole frame: every line cut to the width, never more than the height.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{100, 12}, {40, 8}, {20, 3}, {10, 1}}) {
    // Even sizes too small for the title, rule and footer together give exactly h lines, so a
    // paint never reaches below the terminal.
    const std::vector<std::string> lines = p.Frame(w, h);
    EXPECT_EQ(static_cast<int>(lines.size()), h) << w << "x" << h;
    for (const std::string& l : lines) EXPECT_LE(text_width::String(Plain(l)), w) << w << "x" << h;
  }
}

TEST(HarnessPickerFrame, HeadingsGroupProjectsWithABlankBetween) {
  HarnessPicker p = Loaded(ThreeHarnesses());
  const std::vector<harness_row::Row> vis = p.Visible();
  const auto [lines, cursor_line] = p.ListLines(vis, harness_row::LayoutFor(vis, 100), 100);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(Plain(lines[0]).find("2025-01-02-tmp"), std::string::npos);
  EXPECT_NE(Plain(lines[1]).find("old"), std::string::npos);
  EXPECT_EQ(lines[2], "");
  EXPECT_NE(Plain(lines[3]).find("2025-01-01-demo"), std::string::npos);
  EXPECT_EQ(cursor_line, 4) << "on api";
}

TEST(HarnessPickerFrame, TheConfirmationAndItsCutForm) {
  HarnessPicker p = Loaded({Harness("2025-01-01-demo/a-rather-long-harness-name")});
  Type(p, "e");
  std::vector<std::string> wide = p.ConfirmLines(100);
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(Plain(wide[0]), "end 2025-01-01-demo/a-rather-long-harness-name?  [n keep it]  y end it");
  EXPECT_EQ(Plain(wide[1]), "←/→ select · ⏎ runs · y/n · esc no");
  // Reverse video surrounds the selected answer, which at first is the one that keeps the harness,
  // so Enter pressed in haste ends nothing.
  EXPECT_NE(wide[0].find("\x1b[7m[n keep it]\x1b[27m\x1b[0m"), std::string::npos);
  Type(p, "\x1b[C");
  EXPECT_EQ(Plain(p.ConfirmLines(100)[0]), "end 2025-01-01-demo/a-rather-long-harness-name?  n keep it  [y end it]");

  // At 40 columns the question no longer fits on one line: the ref is cut and gets its own line,
  // the answers the next, the hint the last. The selection made at the wide size is kept.
  const std::vector<std::string> cut = p.ConfirmLines(40);
  ASSERT_EQ(cut.size(), 3u);
  const int room = NarrowRefRoom("2025-01-01-demo/a-rather-long-harness-name", 40);
  // The harness's name is 26 columns wide; the slash before it and the ellipsis make 28, so the
  // name survives whole.
  EXPECT_EQ(room, 28);
  // The cut is at the front, since the end of a ref tells harnesses of one project apart.
  // substr(5) leaves "/a-rather-long-harness-name", 27 columns, and the ellipsis fills the room of
  // 28.
  EXPECT_EQ(Plain(cut[0]), "end …" + std::string("-demo/a-rather-long-harness-name").substr(5) + "?");
  // 4 columns for "end ", the room, and 1 for the question mark: 33 of the 40.
  EXPECT_EQ(text_width::String(Plain(cut[0])), 4 + room + 1);
  EXPECT_EQ(Plain(cut[1]), "n keep it  [y end it]");
  EXPECT_EQ(Plain(cut[2]), "←/→ · ⏎ · y/n · esc");
  const std::vector<std::string> frame = PlainFrame(p, 40, 12);
  // In a frame of 12 rows the three lines take rows 9 to 11, so the question ends on the last row,
  // where the footer stands otherwise.
  EXPECT_EQ(frame[9], Plain(cut[0]));
  EXPECT_EQ(frame[11], "←/→ · ⏎ · y/n · esc");
  // A short ref still gets a room of 20. At width 8 the room is 3, which is what "end " and the
  // question mark leave.
  EXPECT_EQ(NarrowRefRoom("p/x", 40), 20);
  EXPECT_EQ(NarrowRefRoom("p/x", 8), 3);
}

TEST(HarnessPickerFrame, ReadTitle) {
  EXPECT_EQ(Plain(ReadTitle("2025-01-01-demo/web")),
            "web · 2025-01-01-demo    harness.read · ↑↓ PgUp/PgDn · q back to the picker");
  // A ref without a slash counts as all project, so the name in front is empty, and the raw Esc
  // byte is shown as a question mark instead of reaching the terminal.
  EXPECT_EQ(Plain(ReadTitle("odd\x1b")), " · odd?    harness.read · ↑↓ PgUp/PgDn · q back to the picker");
}

TEST(NextKeyOrTick, PendingFirstThenAChunkOrATick) {
  base::Chan<std::string> keys(2);
  base::Chan<base::Time> ticks(1);
  std::string pending = "a";
  EXPECT_EQ(NextKeyOrTick(pending, keys, ticks), (KeyOrTick{.byte = 'a'}));
  // The call before took the only pending byte, so the tick is now the one thing ready and has to
  // be returned.
  ASSERT_TRUE(ticks.Send(base::Time{}));
  EXPECT_EQ(NextKeyOrTick(pending, keys, ticks), (KeyOrTick{.tick = true}));
  ASSERT_TRUE(keys.Send("xy"));
  EXPECT_EQ(NextKeyOrTick(pending, keys, ticks), (KeyOrTick{.byte = 'x'}));
  EXPECT_EQ(pending, "y") << "the rest of the chunk waits for the next reader";
  // 'y' is still pending from the last chunk, so this tick must wait behind it.
  ASSERT_TRUE(ticks.Send(base::Time{}));
  EXPECT_EQ(NextKeyOrTick(pending, keys, ticks), (KeyOrTick{.byte = 'y'})) << "a pending byte before a tick";
  // The unserved tick is taken out after the close, so the closed key channel is the only one
  // ready. With both ready the wait could answer with the tick.
  keys.Close();
  (void)ticks.TryRecv();
  EXPECT_EQ(NextKeyOrTick(pending, keys, ticks), (KeyOrTick{.alive = false}));
}

TEST(PaintPickerLines, OneWritePositioningEachLine) {
  // The empty second line still gets its position and erase, without which the text of an earlier
  // frame would remain on that row.
  EXPECT_EQ(PaintPickerLines({"a", "", "b"}), "\x1b[?25l\x1b[H\x1b[1;1H\x1b[2Ka\x1b[2;1H\x1b[2K\x1b[3;1H\x1b[2Kb");
  history_pager::Pager pager = history_pager::Pager::NewFromRaw("one\r\ntwo\nthree\n", 20, 3);
  // Height 6 leaves 6 - 4 = 2 pager rows, so "three" is left out although the pager itself is 3
  // rows high.
  const std::vector<std::string> lines = ReadPagerLines(pager, "T", "S", 5, 6);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "T");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "one");
  EXPECT_EQ(lines[3], "two");
  EXPECT_EQ(lines[4], RuleLine(5));
  EXPECT_EQ(lines[5], "S");
  EXPECT_EQ(ReadPagerLines(pager, "T", "S", 5, 1).size(), 4u) << "never fewer than four lines";
}

TEST(HarnessPickerChrome, TheRelayFreeRouteElseThisGateway) {
  auto s = std::make_shared<attach::AttachSession>();
  s->auth.setAuth(client_auth::AuthState{.user = "ana"});
  // The selected route is shared by the whole process. It is cleared here for a known start and
  // again at the end, so that later tests do not inherit the local one.
  route::SelectRoute(nullptr);
  Chrome c = HarnessPickerChrome(*s);
  EXPECT_EQ(c.name, "this gateway");
  EXPECT_EQ(c.route_text, "");
  EXPECT_EQ(c.route_line, "");
  route::SelectRoute(route::NewLocal("/nonexistent.sock"));
  c = HarnessPickerChrome(*s);
  // The session has no metadata here, so "ana" comes from its authentication. Only the part up to
  // the @ is compared.
  EXPECT_EQ(c.name.rfind("ana@", 0), 0u) << c.name;
  EXPECT_EQ(c.route_text, "local");
  EXPECT_EQ(c.route_line, "");
  route::SelectRoute(nullptr);
}

}  // namespace
}  // namespace harness_picker_test
}  // namespace vantel::app::harness_picker
