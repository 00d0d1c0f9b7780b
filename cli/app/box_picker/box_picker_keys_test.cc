// The box page's keys and drawing on the fixture's tree:
//   2 vm/alice (local)   6 gw-one/alice, 7 bob   9 gw-two/—   11 h1/—
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/app/box_picker/box_picker_fixture_test.h"
#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/routes/quillane_matrix/matrix_load.h"

namespace vantel::app::box_picker {
namespace box_picker_keys_test {
namespace {

using box_tree::Focus;

TEST(FocusMoves, StepsRightAndInitialFocus) {
  PickerFixture f;
  const auto& rows = f.ui.brows;
  const int64_t vm = f.RowOf("vm"), one = f.RowOf("gw-one"), two = f.RowOf("gw-two"), h1 = f.RowOf("h1");
  const int64_t bob = one + 1;
  struct Case {
    const char* name;
    Focus got, want;
  } cases[] = {
      {"j in the user column visits user rows", FocusStep(rows, {one, 1}, +1), {bob, 1}},
      {"j in the box column skips them", FocusStep(rows, {one, 0}, +1), {two, 0}},
      {"j from a user row in column 3 goes to the next box", FocusStep(rows, {bob, 3}, +1), {two, 3}},
      {"k on the first box stays", FocusStep(rows, {vm, 1}, -1), {vm, 1}},
      {"j on the last box stays", FocusStep(rows, {h1, 2}, +1), {h1, 2}},
      {"k from a user row in column 0 goes to the box above its own", FocusStep(rows, {bob, 0}, -1), {vm, 0}},
      {"→ from the name cell goes to the box row's user cell", FocusRight(rows, {bob, 0}), {one, 1}},
      {"→ from the user cell", FocusRight(rows, {one, 1}), {one, 2}},
      {"→ from the extensions cell stays", FocusRight(rows, {one, 4}), {one, 4}},
      {"→ on the local box stays", FocusRight(rows, {vm, 1}), {vm, 1}},
      {"→ on a row out of range stays", FocusRight(rows, {99, 0}), {99, 0}},
      {"a box and one of its users", InitialFocus(rows, "0000000b", "bob"), {bob, 1}},
      {"a box without the user: the first row with a user", InitialFocus(rows, "0000000c", "zed"), {vm, 1}},
      {"a box and no user: its box row", InitialFocus(rows, "0000000d", ""), {two, 1}},
      {"nothing asked", InitialFocus(rows, "", ""), {vm, 1}},
      {"no rows", InitialFocus({}, "x", "y"), {0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(FocusMoves, ArrowKeysCancelTheCountdownAndRightOnLocalSaysWhy) {
  PickerFixture f;
  f.FocusOn("vm");
  f.ui.countdown = Countdown::New(f.clock.Now(), kEntryCountdown);
  f.ui.message = "old";
  key_parse::ArrowReader reader;
  for (unsigned char b : std::string("\x1b[C")) EXPECT_FALSE(f.ui.BoxLoopKey(reader, b));
  EXPECT_FALSE(f.ui.Cd().Armed());
  EXPECT_EQ(f.ui.focus, (Focus{f.RowOf("vm"), 1}));
  EXPECT_EQ(f.ui.message, "local is this machine — there is no ssh route to it");
  for (unsigned char b : std::string("\x1b[B\x1b[D")) EXPECT_FALSE(f.ui.BoxLoopKey(reader, b));
  EXPECT_EQ(f.ui.focus, (Focus{f.RowOf("gw-one"), 0}));
  EXPECT_EQ(f.ui.message, "");
}

// Which keys disarm the countdown: every bound key but q, Ctrl+C and a
// picking Enter; an unbound key leaves it.
TEST(Keys, TheCountdownAndTheKeyTable) {
  box_select::ScopedStep<box_select::GuardCheckFn> guard(box_select::GuardCheckStep(),
                                                         [](const std::string&) { return base::Error(); });
  struct Case {
    unsigned char key;
    bool ends, armed;
    std::string message;
  } cases[] = {
      {'q', true, true, ""},
      {3, true, true, ""},
      {'\r', true, true, ""},
      {'z', false, true, ""},
      // The prompts, pages and views these open end with the key input.
      {'a', false, false, ""},
      {'d', false, false, ""},
      {'r', false, false, ""},
      {'m', false, false, ""},
      {'t', false, false, "gw-one has no ssh host — h to add one"},
      {'h', false, false, ""},
      {'l', false, false, ""},
      {'x', false, false, ""},
      {'i', false, false, "pinned gw-one"},
      {'s', false, false, "local is this machine — there is no ssh route to it"},
      {'b', true, false, ""},
  };
  for (const Case& c : cases) {
    PickerFixture f;
    f.FocusOn(c.key == 's' ? "vm" : "gw-one");
    f.chunks.Close();
    f.ui.countdown = Countdown::New(f.clock.Now(), kEntryCountdown);
    EXPECT_EQ(f.ui.BoxKey(c.key), c.ends) << c.key;
    EXPECT_EQ(f.ui.Cd().Armed(), c.armed) << c.key;
    EXPECT_EQ(f.ui.message, c.message) << c.key;
  }
}

TEST(Keys, RowsWithoutABoxAndTheLocalBoxRefuse) {
  PickerFixture f;
  f.ui.focus = {0, 1};  // the Local heading
  for (unsigned char b : std::string("adhilmrstbx\r")) {
    f.ui.message.clear();
    EXPECT_FALSE(f.ui.BoxKey(b)) << b;
    EXPECT_EQ(f.ui.message, "nothing on this row — ↑↓ to a box or a user") << b;
  }
  f.FocusOn("vm");
  struct Case {
    unsigned char key;
    std::string message;
  } cases[] = {{'h', "local is this machine — it has no ssh hosts to list"},
               {'i', "local is this machine — it is always listed first, no pin needed"},
               {'t', "local is this machine — it has no transport to switch"}};
  for (const Case& c : cases) {
    f.ui.BoxKey(c.key);
    EXPECT_EQ(f.ui.message, c.message);
  }
}

TEST(Keys, EnterOnTheCellsThatOpenAPromptOrAPage) {
  box_select::ScopedStep<box_select::GuardCheckFn> guard(box_select::GuardCheckStep(),
                                                         [](const std::string&) { return base::Error(); });
  struct Case {
    const char* box;
    int col;
    std::string message;
  } cases[] = {
      {"gw-two", 1, ""},                                       // + add user: its prompt
      {"gw-one", 2, "gw-one has no ssh host — h to add one"},  // transport
      {"gw-one", 3, ""},                                   // routes: the relays
      {"gw-one", 4, ""},                                   // extensions: the view
  };
  for (const Case& c : cases) {
    PickerFixture f;
    f.FocusOn(c.box, c.col);
    f.chunks.Close();
    f.ui.countdown = Countdown::New(f.clock.Now(), kEntryCountdown);
    EXPECT_FALSE(f.ui.BoxEnter()) << c.box << c.col;
    EXPECT_EQ(f.ui.message, c.message);
    EXPECT_FALSE(f.ui.chosen);
    EXPECT_FALSE(f.ui.Cd().Armed());
  }
}

TEST(Pick, TheBoxsRouteAndUser) {
  struct Case {
    const char* name;
    const char* box;
    int64_t row_offset;
    int col;
    unsigned char key;
    Pick want;
  } cases[] = {
      {"⏎ on the local box", "vm", 0, 1, '\r', {kLocal, "local", "alice", true}},
      {"b on the local box is still local", "vm", 0, 1, 'b', {kLocal, "local", "alice", true}},
      {"⏎ on a relay box's user row", "gw-one", 1, 1, '\r', {kRelay, "gw1", "bob", true}},
      {"the name cell takes the box's last user", "gw-one", 0, 0, '\r', {kRelay, "gw1", "bob", true}},
      {"the user cell takes the row's user", "gw-one", 0, 1, '\r', {kRelay, "gw1", "alice", true}},
      {"⏎ on an ssh box", "h1", 0, 0, '\r', {kSSH, "h1", "", true}},
      {"s on an ssh box", "h1", 0, 1, 's', {kSSH, "h1", "", true}},
  };
  for (const Case& c : cases) {
    PickerFixture f;
    f.ui.focus = {f.RowOf(c.box) + c.row_offset, c.col};
    EXPECT_TRUE(f.ui.BoxKey(c.key)) << c.name;
    EXPECT_TRUE(f.ui.chosen) << c.name;
    EXPECT_EQ(f.ui.PickFocused(), c.want) << c.name;
  }
}

TEST(Pick, NoRouteOrNoPickable) {
  PickerFixture f;
  f.FocusOn("gw-two", 0);  // no relays, no ssh hosts: the ssh transport without a host
  f.chunks.Close();
  // Its hosts page opens instead, and closes with the key input.
  EXPECT_FALSE(f.ui.BoxEnter());
  EXPECT_THAT(f.drawn, ::testing::HasSubstr("no ssh hosts on this box"));
  EXPECT_EQ(f.ui.message, "");
  EXPECT_FALSE(f.ui.chosen);
  EXPECT_FALSE(f.ui.BoxKey('b'));
  EXPECT_EQ(f.ui.message, "no quillane route to this box — press s to connect over ssh");
  f.drawn.clear();
  EXPECT_FALSE(f.ui.BoxKey('s'));
  EXPECT_THAT(f.drawn, ::testing::HasSubstr("no ssh hosts on this box"));
  f.ui.focus = {0, 1};
  EXPECT_FALSE(f.ui.PickFocused().ok);
}

TEST(Pick, AUserlessPickIsRefusedUnlessTheCommandLineNamesOne) {
  PickerFixture f;
  f.FocusOn("h1", 0);
  ASSERT_TRUE(f.ui.BoxKey('\r'));
  EXPECT_TRUE(f.ui.RefuseUserlessPick());
  EXPECT_FALSE(f.ui.chosen);
  EXPECT_EQ(f.ui.pickVia, kUnset);
  EXPECT_EQ(f.ui.focus, (Focus{f.RowOf("h1"), 1}));  // on its "+ add user"
  EXPECT_EQ(f.ui.message, "h1 has no user — ⏎ on + add user to add one");

  f.ui.userFlag = "carol";
  f.ui.message.clear();
  f.FocusOn("h1", 0);
  ASSERT_TRUE(f.ui.BoxKey('s'));
  EXPECT_FALSE(f.ui.RefuseUserlessPick());
  EXPECT_TRUE(f.ui.chosen);
  f.ui.chosen = false;
  f.ui.userFlag.clear();
  EXPECT_FALSE(f.ui.RefuseUserlessPick());  // nothing chosen, nothing to refuse
}

TEST(Page, PinIsSavedAndNamedAndAGuardRefusalIsShown) {
  PickerFixture f;
  std::string asked;
  {
    box_select::ScopedStep<box_select::GuardCheckFn> guard(box_select::GuardCheckStep(), [&](const std::string& c) {
      asked = c;
      return base::Error();
    });
    f.FocusOn("gw-one");
    f.ui.BoxKey('i');
    EXPECT_EQ(asked, "pin box gw-one");
    EXPECT_EQ(f.ui.message, "pinned gw-one");
    EXPECT_EQ(f.saves, 1);
    EXPECT_TRUE(f.ui.cfg->BoxSet.at("0000000b").Pinned);
    EXPECT_EQ(f.ui.brows[f.ui.focus.Row].BoxID, "0000000b");  // the focus follows it
    f.ui.Render();
    EXPECT_NE(f.Screen().find("Pinned"), std::string::npos) << f.Screen();
    f.ui.BoxKey('i');
    EXPECT_EQ(f.ui.message, "unpinned gw-one");
  }
  box_select::ScopedStep<box_select::GuardCheckFn> refuse(
      box_select::GuardCheckStep(), [](const std::string&) { return base::MakeError("the access guard says no"); });
  f.ui.BoxKey('i');
  EXPECT_EQ(f.ui.message, "the access guard says no");
  EXPECT_FALSE(f.ui.cfg->BoxSet.at("0000000b").Pinned);
}

TEST(Page, AFailedReloadKeepsTheTreeAndAGoodOneTakesTheNewMatrix) {
  PickerFixture f;
  f.ui.bin = "quillane-cli";
  const std::vector<box_tree::Row> before = f.ui.brows;
  {
    quillane_matrix::ScopedLoadRelayMatrix fail(
        [](const std::string&) -> base::Result<quillane_matrix::MatrixPtr> { return base::MakeError("no tool"); });
    f.ui.BoxKey('g');
    EXPECT_EQ(f.ui.message, "reload: no tool — the list shown is the last one read");
    EXPECT_EQ(f.ui.brows, before);
  }
  const std::string three = R"({"schema": 2, "gateways": [
      {"id": "gw1", "name": "gw-one", "relays": {"system": "r1", "edges": []}},
      {"id": "gw3", "name": "gw-three", "relays": {"system": "r1", "edges": []}}],
    "relays": [{"id": "r1", "kind": "system", "origin": "wss://r1.test"}]})";
  quillane_matrix::ScopedLoadRelayMatrix ok(
      [&](const std::string&) -> base::Result<quillane_matrix::MatrixPtr> { return MatrixOf(three); });
  f.ui.BoxKey('g');
  EXPECT_EQ(f.ui.message, "reloaded gateways, ssh hosts and session counts");
  EXPECT_GE(f.RowOf("gw-three"), 0);
  EXPECT_EQ(f.ui.cfg->BoxFor("gw3")->NameFrom, "quillane");
}

TEST(Page, NavFitDropsLegendsFromTheEnd) {
  const std::vector<std::string> legends = {"ssh (s)", "quillane (b)", "transport (t)", "relays (l)"};
  struct Case {
    int width;
    std::string want;
  } cases[] = {
      {0, "ssh (s) · quillane (b) · transport (t) · relays (l)"},  // 80
      {40, "ssh (s) · quillane (b)"},  // 35 cells: the third would need 38
      {27, "ssh (s) · quillane (b)"},  // 22 cells, just
      {26, "ssh (s)"},
      {12, "ssh (s)"},
      {11, ""},
      {1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NavFit(legends, c.width), c.want) << c.width;
}

TEST(Page, CountsAndTheResultLine) {
  EXPECT_EQ(BoxCounts({}), "0 boxes · 0 users");
  PickerFixture one(R"({"boxes": {"0000000c": {"id": "0000000c", "name": "h1", "ssh_hosts": ["h1"],
      "users": [{"name": "bob"}]}}})", "", false);
  EXPECT_EQ(BoxCounts(one.ui.brows), "1 box · 1 user");
  one.ui.result = "done";
  one.ui.Render();
  EXPECT_NE(one.Screen().find("─ done ─"), std::string::npos) << one.Screen();
  // Repaints keep it (a change repaints at once, and it should be seen); the
  // first paint after the next key shows the counts again.
  one.ui.Render();
  EXPECT_NE(one.Screen().find("─ done ─"), std::string::npos) << one.Screen();
  key_parse::ArrowReader reader;
  (void)one.ui.LoopKey(reader, 'z');
  one.ui.Render();
  EXPECT_NE(one.Screen().find("─ 1 box · 1 user ─"), std::string::npos) << one.Screen();
}

TEST(Page, ANoticeWiderThanThePanelWrapsAndControlBytesAreShownSafe) {
  PickerFixture f;
  f.ui.message = "reload: quillane_matrix: routes unavailable: quillane-cli routes --json: exit status 1 \x1b[31m— "
                 "the list shown is the last one read";
  f.ui.Render();
  const std::string screen = f.Screen();
  EXPECT_NE(screen.find("04|│ reload: quillane_matrix: routes unavailable: quillane-cli routes --json: exit status 1"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("05|│ "), std::string::npos);
  EXPECT_NE(screen.find("the list shown is the last one read"), std::string::npos) << screen;
  EXPECT_EQ(f.last.find("\x1b[31m"), std::string::npos);
}

TEST(Page, TheCursorSpanShowsTheHeadingsAboveTheFirstBoxAndTheRowsBelowTheLast) {
  PickerFixture f;
  const int n = static_cast<int>(f.ui.brows.size());
  f.FocusOn("vm");
  EXPECT_EQ(f.ui.BoxCursorSpan(20), (std::pair<int, int>{0, 2}));
  EXPECT_EQ(f.ui.BoxCursorSpan(2), (std::pair<int, int>{2, 2}));  // too few rows for the headings
  f.FocusOn("h1");
  EXPECT_EQ(f.ui.BoxCursorSpan(20), (std::pair<int, int>{11, n - 1}));
  f.FocusOn("gw-one");
  EXPECT_EQ(f.ui.BoxCursorSpan(20), (std::pair<int, int>{6, 6}));
  f.ui.focus = {f.RowOf("gw-one") + 1, 0};  // bob, drawn on his box row
  EXPECT_EQ(f.ui.BoxCursorSpan(20), (std::pair<int, int>{6, 6}));
}

TEST(Rebuild, GatewaysGetNamedBoxesSavedOnceAndTheFocusStays) {
  PickerFixture f(R"({"boxes": {"0000000a": {"id": "0000000a", "local": true, "users": [{"name": "alice"}]}}})");
  EXPECT_GE(f.RowOf("gw-one"), 0);
  // Both gateways' boxes were made and named at the first rebuild.
  EXPECT_EQ(f.ui.cfg->BoxFor("gw1")->Name, "gw-one");
  EXPECT_EQ(f.ui.cfg->BoxFor("gw2")->NameFrom, "quillane");
  f.ui.RebuildBoxes();
  EXPECT_EQ(f.saves, 0);  // nothing new the second time

  PickerFixture g;
  g.ui.focus = {g.RowOf("gw-one") + 1, 3};  // bob, routes column
  g.ui.RebuildBoxes();
  EXPECT_EQ(g.ui.focus, (Focus{g.RowOf("gw-one") + 1, 3}));
  g.ui.focus = {g.RowOf("vm"), 2};
  g.ui.RebuildBoxes();
  EXPECT_EQ(g.ui.focus, (Focus{g.RowOf("vm"), 1}));
  // Nothing focused before: the last pick's box and user.
  g.ui.lastBoxID = "0000000b";
  g.ui.lastBoxUser = "bob";
  g.ui.focus = {0, 1};
  g.ui.RebuildBoxes();
  EXPECT_EQ(g.ui.focus, (Focus{g.RowOf("gw-one") + 1, 1}));
  // The focused box gone: the first row with a user.
  g.ui.focus = {g.RowOf("h1"), 2};
  g.ui.cfg->RemoveBox("0000000c");
  g.ui.RebuildBoxes();
  EXPECT_EQ(g.ui.focus, (Focus{g.RowOf("vm"), 1}));
}

TEST(Rebuild, PinnedRelaysShowTheirOriginElseTheirID) {
  PickerFixture f;
  f.ui.relayPins["gw1"] = "r3";
  EXPECT_EQ(f.ui.BoxInput().PinnedRelays.at("gw1"), "r3");
  f.ui.relayPins["gw1"] = "r2";
  EXPECT_EQ(f.ui.BoxInput().PinnedRelays.at("gw1"), "wss://r2.test");
  f.ui.relayPins.clear();
  const box_tree::TreeInput in = f.ui.BoxInput();
  EXPECT_EQ(in.PinnedRelays.at("gw1"), "wss://r1.test");
  EXPECT_EQ(in.RelayCounts.at("gw1"), 3);
  EXPECT_EQ(in.RelayCounts.at("gw2"), 0);
  EXPECT_EQ(in.PinnedRelays.count("gw2"), 0u);
}

TEST(Rebuild, SessionCountsAreReadOncePerUser) {
  PickerFixture f;
  int reads = 0;
  f.ui.counts = [&](const std::string& user) {
    ++reads;
    return std::map<std::string, int, std::less<>>{{"gw1", user == "bob" ? 2 : 1}, {"local", 3}};
  };
  f.ui.RebuildBoxes();
  EXPECT_EQ(reads, 2);  // alice and bob
  EXPECT_EQ(f.ui.brows[f.RowOf("gw-one")].Count, 1);
  EXPECT_EQ(f.ui.brows[f.RowOf("gw-one") + 1].Count, 2);
  EXPECT_EQ(f.ui.brows[f.RowOf("vm")].Count, 3);
}

}  // namespace
}  // namespace box_picker_keys_test
}  // namespace vantel::app::box_picker
