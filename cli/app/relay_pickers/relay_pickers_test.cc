#include "cli/app/relay_pickers/relay_pickers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/duration.h"
#include "base/testing.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"
#include "cli/internal/routes/relay_select/selector_init.h"
#include "cli/internal/screen_text/glyph/glyph.h"

namespace vantel::app::relay_pickers {
namespace relay_pickers_test {
namespace {

using ::testing::HasSubstr;

// gw1's relays: r1 reachable at 12.4 ms over a LAN address with one LAN face
// picked, r2 unreachable and of kind "edge", a 16-digit hexadecimal id never
// tested.
relay_pref::ListView View() {
  relay_pref::ListView v;
  v.prefs.relays = {{.id = "r1", .observed = "reachable", .pick = "lan-a"},
                    {.id = "r2", .observed = "unreachable"},
                    {.id = "0123456789abcdef"}};
  v.chosen = "r1";
  v.url = {{"r1", "wss://r1.test"}, {"r2", "wss://r2.test"}};
  v.lan = {{"r1", {"ws://192.168.1.5"}}};
  v.kinds = {{"r2", "edge"}};
  v.faces = {{"r1", {{.Address = "ws://192.168.1.5", .Kind = "lan", .Pick = "lan-a", .Dialable = true},
                     {.Address = "ws://10.1.1.1", .Kind = "lan", .Pick = "", .Dialable = false}}}};
  v.latency = {{"r1", 12 * base::kMillisecond + 400 * base::kMicrosecond}};
  return v;
}

std::string Plain(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b') {
      while (i < s.size() && s[i] != 'm') ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

// The text glyphs for one case, the set before it afterwards.
struct TextGlyphs {
  glyph::Set saved = glyph::Now();
  TextGlyphs() { glyph::Use(glyph::For(glyph::ModeText)); }
  ~TextGlyphs() { glyph::Use(saved); }
};

TEST(QuickRelayLines, TitleRowsMarksAndCells) {
  TextGlyphs text;
  const std::vector<std::string> lines = QuickRelayLines("gw-one", View(), 1);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_THAT(Plain(lines[0]), HasSubstr("relay · gw-one"));
  EXPECT_THAT(Plain(lines[0]), HasSubstr("move (↑↓)"));
  EXPECT_THAT(Plain(lines[0]), HasSubstr("back (q)"));
  EXPECT_EQ(lines[1], "");
  // mark, label (padded to the longest, 15), where (6), health (8), latency.
  const std::vector<std::string> want = {
      "    wss://r1.test   lan    ok       12ms",
      "> * ↳ lan-a         lan            ",
      "    ↳ ws://10.1.1.1 lan    no dial ",
      "    wss://r2.test   edge   down    ",
      "    01234567        —      untested",
  };
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(Plain(lines[i + 2]), want[i]) << i;
  // The cursor row in the accent, its glyph reset before the blank.
  EXPECT_EQ(lines[3].rfind("\x1b[38;2;245;200;120m>\x1b[0m \x1b[38;2;245;200;120m", 0), 0u) << lines[3];
}

TEST(QuickRelayLines, TheLabelIsCutPast26Runes) {
  struct Case {
    std::string label, title;
  } cases[] = {
      {std::string(30, 'a'), "relay · " + std::string(25, 'a') + "…"},
      {std::string(26, 'b'), "relay · " + std::string(26, 'b')},
      {"界界界界界界界界界界界界界界界界界界界界界界界界界界界", "relay · 界界界界界界界界界界界界界界界界界界界界界界界界界…"},
      {"", "relay · —"},
      {"gw\x1b[2J", "relay · gw?[2J"},
  };
  for (const Case& c : cases) EXPECT_THAT(Plain(QuickRelayLines(c.label, View(), 0)[0]), HasSubstr(c.title)) << c.label;
}

TEST(QuickRelayLines, TheChosenRelaysOwnRowIsMarkedWithoutAFacePick) {
  relay_pref::ListView v = View();
  v.prefs.relays[0].pick.clear();
  const std::vector<std::string> lines = QuickRelayLines("gw", v, 9);
  EXPECT_EQ(Plain(lines[2]).substr(0, 4), "  * ");
  EXPECT_EQ(Plain(lines[3]).substr(0, 4), "    ");
  // A relay never measured shows nothing after its health.
  EXPECT_EQ(QuickRowCells({.relay = 1, .id = "r2"}, v.prefs.relays[1], v).latency, "");
  v.latency["r2"] = 1500 * base::kMillisecond;
  EXPECT_EQ(QuickRowCells({.relay = 1, .id = "r2"}, v.prefs.relays[1], v).latency, " 1.5s");
  const relay_pref::Row stale{.relay = 0, .id = "r1", .face = quillane_matrix::Face{.Kind = "lan", .Pick = "gone"},
                              .stale = true};
  EXPECT_EQ(QuickRowCells(stale, v.prefs.relays[0], v), (QuickCells{.where = "lan", .health = "stale", .latency = ""}));
}

// The pickers over a real selector for gw1 (relays r1, r2, r3), its
// preferences saved under a home of the case's own, fed through a key pump.
struct PickerKeys {
  PickerKeys() {
    auto m = quillane_matrix::Parse(R"({"schema": 2,
      "gateways": [{"id": "gw1", "name": "gw-one", "relays": {"system": "r1", "edges": ["r2", "r3"]}}],
      "relays": [{"id": "r1", "kind": "system", "origin": "wss://r1.test"},
                 {"id": "r2", "kind": "edge", "origin": "wss://r2.test"},
                 {"id": "r3", "kind": "edge", "origin": "wss://r3.test"}],
      "defaults": {"gateway": "gw1"}})");
    EXPECT_TRUE(m.ok());
    selector = relay_select::BuildSelector("/nowhere.sock", "quillane-cli", *m, "gw1");
    EXPECT_NE(selector, nullptr);
  }
  std::vector<std::string> Order() const {
    std::vector<std::string> ids;
    for (const relay_select::Relay& r : selector->relays()) ids.push_back(r.id);
    return ids;
  }

  vantel::testing::TempDir home;
  vantel::testing::ScopedEnv env{"HOME", home.path()};
  base::FakeClock clock;
  base::Chan<std::string> chunks{8};
  std::string pending;
  key_source::PumpKeySource keys{chunks, &pending, clock};
  std::string drawn;
  Output out = [this](std::string_view s) { drawn += s; };
  std::shared_ptr<relay_select::Selector> selector;
};

TEST(QuickRelaySwitch, QLeavesWithoutAPinAndEnterPinsTheCursorRow) {
  PickerKeys k;
  k.chunks.Send("jq");
  EXPECT_EQ(RunQuickRelaySwitch(k.keys, k.out, k.selector), QuickPin{});
  EXPECT_THAT(k.drawn, HasSubstr("relay · gw-one"));
  EXPECT_EQ(k.drawn.rfind("\033[H\033[2J", 0), 0u);
  // An arrow's Esc is no lone Esc: down twice, then Enter.
  k.chunks.Send("\x1b[B\x1b[B\r");
  EXPECT_EQ(RunQuickRelaySwitch(k.keys, k.out, k.selector), (QuickPin{.pinned = true, .relay = "r3"}));
  EXPECT_EQ(k.selector->uiSnapshot().chosen, "r3");
  k.chunks.Close();
  EXPECT_EQ(RunQuickRelaySwitch(k.keys, k.out, k.selector), QuickPin{});
}

TEST(RelaySubPicker, TheListKeysActAndOnlyEnterReturnsTrue) {
  PickerKeys k;
  k.chunks.Send("J");  // r1 down a place, as on the relays screen
  k.chunks.Send("q");
  EXPECT_FALSE(RunRelaySubPicker(k.keys, k.out, k.selector));
  EXPECT_EQ(k.Order(), (std::vector<std::string>{"r2", "r1", "r3"}));
  k.chunks.Send("\x1b[Bk");  // an arrow and k: back where it was
  k.chunks.Send("\r");
  EXPECT_TRUE(RunRelaySubPicker(k.keys, k.out, k.selector));
  EXPECT_FALSE(k.selector->uiSnapshot().chosen.empty());
}

}  // namespace
}  // namespace relay_pickers_test
}  // namespace vantel::app::relay_pickers
