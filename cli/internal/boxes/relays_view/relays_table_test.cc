// The relays table drawn from snapshots the selector could hand over: the
// status of every kind of relay and face row, the order of ranked and
// unranked relays, the heading with one and with several gateways, and
// texts from the relay tool made safe.
#include "cli/internal/boxes/relays_view/relays_table.h"

#include <gtest/gtest.h>

#include <string>

#include "base/io.h"
#include "cli/internal/screen_text/glyph/glyph.h"

namespace vantel::relays_view {
namespace relays_table_test {
namespace {

class RelaysTable : public ::testing::Test {
 protected:
  void SetUp() override { glyph::Use(glyph::For(glyph::ModeText)); }
  void TearDown() override { glyph::Use(glyph::For(glyph::ModeEmoji)); }

  static std::string Draw(const relay_select::CLISnapshot& snap) {
    base::StringWriter out;
    RenderRelaysTable(out, snap);
    return out.data();
  }
};

relay_select::RelayRow Relay(std::string id, int rank) {
  relay_select::RelayRow r;
  r.id = std::move(id);
  r.url = "wss://" + r.id + ".test";
  r.rank = rank;
  r.eligible = rank > 0;
  r.observed = "untested";
  return r;
}

relay_pref::Row FaceRow(const std::string& id, std::string pick, bool dialable, bool stale = false) {
  relay_pref::Row row;
  row.id = id;
  row.face = quillane_matrix::Face{"wss://10.0.0.9:7443", "lan", std::move(pick), dialable};
  row.stale = stale;
  return row;
}

TEST(RelaysShortDuration, RoundsToWholeSecondsAndCutsToTheLargestUnits) {
  struct Case {
    base::Duration d;
    std::string want;
  } cases[] = {
      {base::Duration(0), "0s"},
      {base::kMillisecond * 59400, "59s"},
      {base::kMillisecond * 59600, "1m"},
      {base::kSecond * 60, "1m"},
      {base::kSecond * 119, "1m"},
      {base::kMinute * 59 + base::kSecond * 59, "59m"},
      {base::kHour, "1h00m"},
      {base::kMinute * 65, "1h05m"},
      {base::kHour * 26 + base::kMinute * 7, "26h07m"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortDuration(c.d), c.want) << c.want;
}

TEST_F(RelaysTable, EveryStatusInOneTable) {
  relay_select::CLISnapshot snap;
  snap.gateway = "3fa9000000000000000000000000000000000000000000000000000000000001";
  snap.display_name = "home";
  snap.gateway_count = 3;
  snap.head = "pin";
  snap.chosen = "pin";

  relay_select::RelayRow pin = Relay("pin", 1);
  pin.pick = "wss://10.0.0.9:7443@pin";
  pin.kind = relay_pref::kLAN;
  pin.observed = "reachable";
  // The chosen relay keeps its rank while it cools; its pinned face says so.
  pin.cooldown_left = base::kSecond * 90;
  pin.face_rows = {FaceRow("pin", "wss://10.0.0.9:7443@pin", true), FaceRow("pin", "", false)};
  relay_select::RelayRow cool = Relay("cool", 0);
  cool.cooldown_left = base::kSecond * 90;
  cool.observed = "unreachable";
  relay_select::RelayRow off = Relay("off", 2);
  off.kind = relay_pref::kOffSubnet;
  off.face_rows = {FaceRow("off", "wss://10.0.0.9:7443@old", false, /*stale=*/true)};
  relay_select::RelayRow skipped = Relay("skipped", 0);
  skipped.skip = true;
  relay_select::RelayRow plain = Relay("plain", 3);
  plain.url.clear();
  // Listed in the saved order; drawn ranked first, by rank, then the rest.
  snap.rows = {cool, plain, skipped, off, pin};
  snap.stale_note = "pinned face wss://10.0.0.9:7443@old is no longer published";

  EXPECT_EQ(Draw(snap),
            "gateway home (3fa90000)  (3 gateways · `relays gateway <id>` to switch)\n"
            "\n"
            "#  RELAY    URL                      WHERE  OBSERVED     STATUS\n"
            "1  pin      wss://pin.test           lan    reachable    zz retry 1m\n"
            "   ↳        wss://10.0.0.9:7443@pin  lan                 * pinned\n"
            "   ↳        wss://10.0.0.9:7443      lan                 not dialable\n"
            "2  off      wss://off.test           lan*   untested     offline (off-subnet)\n"
            "   ↳        wss://10.0.0.9:7443@old  lan                 stale — not published\n"
            "3  plain    —                        —      untested     \n"
            "   cool     wss://cool.test          —      unreachable  zz retry 1m\n"
            "   skipped  wss://skipped.test       —      untested     ⊘ skip\n"
            "\n"
            "pinned face wss://10.0.0.9:7443@old is no longer published\n"
            "\n"
            "verbs: relays priority <id…> · relays skip <id> · relays use <id|face> · relays auto · relays probe\n");
}

TEST_F(RelaysTable, TheHeadingNamesOtherGatewaysOnlyWhenThereAreAny) {
  relay_select::CLISnapshot snap;
  snap.gateway = "gw1";
  snap.display_name = "gw-one";
  snap.gateway_count = 1;
  snap.head = "r1";
  snap.rows = {Relay("r1", 1)};
  EXPECT_EQ(Draw(snap),
            "gateway gw-one (gw1)\n"
            "\n"
            "#  RELAY  URL            WHERE  OBSERVED  STATUS\n"
            "1  r1     wss://r1.test  —      untested  preferred\n"
            "\n"
            "verbs: relays priority <id…> · relays skip <id> · relays use <id|face> · relays auto · relays probe\n");

  snap.rows.clear();
  snap.gateway_count = 2;
  EXPECT_EQ(Draw(snap), "gateway gw-one (gw1)  (2 gateways · `relays gateway <id>` to switch)\n\n" +
                            std::string(kNoRelaysLine) + "\n");
}

TEST_F(RelaysTable, TextsFromTheRelayToolAreMadeSafe) {
  relay_select::CLISnapshot snap;
  snap.gateway = "gw\x1b[2J";
  snap.display_name = "evil\x1b]0;x\x07";
  snap.head = "r\x1b[31m1";
  relay_select::RelayRow r = Relay("r\x1b[31m1", 1);
  r.url = "wss://\x1b[1mr1";
  r.observed = "odd\x07";
  r.face_rows = {FaceRow(r.id, "wss://a\x1b[K@r1", true)};
  snap.rows = {r};
  snap.stale_note = "note\x1b[H";
  const std::string drawn = Draw(snap);
  EXPECT_EQ(drawn.find('\x1b'), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find('\x07'), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("1  r?[31m1  wss://?[1mr1"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("\n   ↳        wss://a?[K@r1  lan"), std::string::npos) << drawn;
}

}  // namespace
}  // namespace relays_table_test
}  // namespace vantel::relays_view
