// The relay list's rows and their drawing, against whole expected texts in
// the text glyph set ("*" pinned, ">" cursor, "|" separator).
#include "cli/internal/boxes/relay_pref/list_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/internal/screen_text/glyph/glyph.h"

namespace vantel::relay_pref {

// Failures show the row as text.
void PrintTo(const StyledRow& r, std::ostream* os) { *os << ::testing::PrintToString(r.style + "|" + r.text); }

namespace list_view_test {
namespace {

using quillane_matrix::Face;

// The drawing time given to the views, so that whether a cool-down is running does not depend on
// the real clock.
const base::Time kDrawnAt = base::Time::Date(2026, 12, 15, 22, 0, 0);

// The glyph set is shared by the whole process, so it is set before each test and put to the emoji
// set afterwards. Tests whose expected text contains the pin, cursor or separator glyph must use
// this fixture.
class TextGlyphs : public ::testing::Test {
 protected:
  void SetUp() override { glyph::Use(glyph::For(glyph::ModeText)); }
  void TearDown() override { glyph::Use(glyph::For(glyph::ModeEmoji)); }
};

// The faces differ in kind and token so that the row tests can tell them apart. kEdge stands
// between the two LAN faces in the faces list below, which shows that it is left out while the
// others keep their order.
const Face kLanA{.Address = "wss://10.0.0.1", .Kind = "lan", .Pick = "wss://10.0.0.1@ra", .Dialable = true};
const Face kLanB{.Address = "wss://10.0.0.2", .Kind = "lan", .Pick = "wss://10.0.0.2@rb", .Dialable = true};
const Face kEdge{.Address = "wss://edge.test", .Kind = "edge", .Pick = "wss://edge.test@re", .Dialable = true};

// A pick equal to a published LAN face's token adds nothing. One that matches no face gets an
// extra last row, whose address is the part of the token before "@" and which is stale and not
// dialable.
TEST(Rows, FacesOfTheRelayThenItsStalePick) {
  const FacesMap faces{{"r", {kLanA, kEdge, kLanB}}};
  struct Case {
    std::string pick;
    std::vector<Row> want;
  } cases[] = {
      {"wss://10.0.0.2@rb", {{.relay = 0, .id = "r"}, {.relay = 0, .id = "r", .face = kLanA},
                             {.relay = 0, .id = "r", .face = kLanB}}},
      {"wss://10.9.9.9@rz",
       {{.relay = 0, .id = "r"},
        {.relay = 0, .id = "r", .face = kLanA},
        {.relay = 0, .id = "r", .face = kLanB},
        {.relay = 0,
         .id = "r",
         .face = Face{.Address = "wss://10.9.9.9", .Kind = "lan", .Pick = "wss://10.9.9.9@rz", .Dialable = false},
         .stale = true}}},
      // No saved pick: never a stale row; the edge face never gets one.
      {"", {{.relay = 0, .id = "r"}, {.relay = 0, .id = "r", .face = kLanA}, {.relay = 0, .id = "r", .face = kLanB}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pick);
    State st{.relays = {{.id = "r", .pick = c.pick}}};
    EXPECT_EQ(Rows(st, faces), c.want);
  }
  // Relay a has no entry in faces and gives one row; r gives its own and two LAN faces, four in
  // all. The last row's relay is 1, the position in the state and not in the row list.
  State two{.relays = {{.id = "a"}, {.id = "r"}}};
  std::vector<Row> rows = Rows(two, faces);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (Row{.relay = 0, .id = "a"}));
  EXPECT_EQ(rows[3].relay, 1);
}

TEST(AddrCell, FitsToThirtyFourCharacters) {
  const std::string exact = "wss://" + std::string(28, 'x');  // 34 characters
  EXPECT_EQ(addrCell(exact), exact);
  EXPECT_EQ(addrCell(exact + "y"), "wss://" + std::string(27, 'x') + "…");
  // The dash is one character but several bytes; 33 blanks after it show that padding counts
  // characters.
  EXPECT_EQ(addrCell(""), "—" + std::string(33, ' '));
  EXPECT_EQ(addrCell("wss://é"), "wss://é" + std::string(27, ' '));  // padded by characters
  // Control characters from the relay tool are drawn as "?", one for one.
  EXPECT_EQ(addrCell("wss://\x1b]0;x\a"), "wss://?]0;x?" + std::string(22, ' '));
}

// Covers both sides of the half: 42.4 ms becomes 42.9 and is cut to 42, while exactly 0.5 ms
// becomes 1.
TEST(LatencyText, RoundsToTheMillisecond) {
  EXPECT_EQ(LatencyText(1234567 * base::kMicrosecond), "1.235s");
  EXPECT_EQ(LatencyText(42 * base::kMillisecond + 400 * base::kMicrosecond), "42ms");
  EXPECT_EQ(LatencyText(base::kMillisecond / 2), "1ms");
}

// The cases vary just the relay and the chosen id. The facts about "r" stay the same, so the URL
// with its " (lan)" suffix, the latency, the TTL text and the type are alike in all the expected
// rows, and a difference comes from the status, the style or the mark.
TEST_F(TextGlyphs, RelayRowsByStyleAndMark) {
  // One hour after kDrawnAt, so the cooling case is still in its cool-down when drawn.
  const std::string until = "2026-12-15T23:00:00Z";
  const base::Time later = *base::ParseRFC3339(until);
  struct Case {
    const char* name;
    Relay relay;
    std::string chosen;
    StyledRow want;
  } cases[] = {
      {"unreachable, not chosen: plain",
       {.id = "r", .observed = "unreachable"},
       "",
       {std::string(kRowReset), " 1 wss://r.test (lan)                 unreachable 42ms    5s              edge    "}},
      {"unreachable, chosen: green and pinned",
       {.id = "r", .observed = "unreachable"},
       "r",
       {std::string(kRowGreen), " 1 wss://r.test (lan)                 unreachable 42ms    5s              edge    * pinned"}},
      {"chosen with a saved pick: no pin on the relay row",
       {.id = "r", .observed = "reachable", .pick = "wss://10.0.0.1@ra"},
       "r",
       {std::string(kRowGreen), " 1 wss://r.test (lan)                 reachable   42ms    5s              edge    "}},
      {"chosen and cooling: grey, no pin",
       {.id = "r", .cooldown_until = later, .observed = "unreachable"},
       "r",
       {std::string(kRowGrey), " 1 wss://r.test (lan)                 unreachable 42ms    5s              edge    "}},
      {"skipped",
       {.id = "r", .skip = true},
       "",
       {std::string(kRowGrey), " 1 wss://r.test (lan)                 untested    42ms    5s              edge    ⊘ skip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListView v{.prefs = {.relays = {c.relay}},
               .chosen = c.chosen,
               .url = {{"r", "wss://r.test"}},
               .lan = {{"r", {"wss://10.0.0.1"}}},
               .kinds = {{"r", "edge"}},
               .latency = {{"r", 42 * base::kMillisecond}},
               .ttl = {{"r", "5s"}},
               .instant = kDrawnAt};
    EXPECT_EQ(v.RenderRow({.relay = 0, .id = "r"}, false), c.want);
  }
  // Without facts: the id, dashes for latency, TTL and type; the current mark.
  ListView bare{.prefs = {.relays = {{.id = "r\x1b"}}}, .instant = kDrawnAt};
  // The view has no entry for this id in any map, so the id stands in for the URL. Its control
  // character is drawn as "?", and the cell is still padded to 34 characters.
  EXPECT_EQ(bare.RenderRow({.relay = 0, .id = "r\x1b"}, true).text,
            " 1 r?                                 untested    —       —               —       ● current");
  // chosen is compared with the raw id, not with the cleaned text, so it must hold the same
  // control character for the pin to appear. Both marks then share the last column, joined by the
  // separator glyph.
  bare.chosen = "r\x1b";
  EXPECT_EQ(bare.RenderRow({.relay = 0, .id = "r\x1b"}, true).text,
            " 1 r?                                 untested    —       —               —       * pinned | ● current");
}

// kLanA's token equals the relay's saved pick and the relay is chosen, which gives the pin; being
// dialable as well makes the row green. The face without an address falls back to its token even
// when addresses are asked for.
TEST_F(TextGlyphs, FaceRowsShowTheTokenOrTheAddress) {
  const Face no_address{.Address = "", .Kind = "lan", .Pick = "wss://10.0.0.3@rc", .Dialable = false};
  ListView v{.prefs = {.relays = {{.id = "r", .pick = "wss://10.0.0.1@ra"}}}, .chosen = "r", .instant = kDrawnAt};
  const Row pinned{.relay = 0, .id = "r", .face = kLanA};
  EXPECT_EQ(v.RenderRow(pinned, false),
            (StyledRow{std::string(kRowGreen),
                       "   ↳ wss://10.0.0.1@ra                                                    lan     * pinned"}));
  EXPECT_EQ(v.RenderRow({.relay = 0, .id = "r", .face = no_address}, true),
            (StyledRow{std::string(kRowGrey),
                       "   ↳ wss://10.0.0.3@rc                not dialable                         lan     ● current"}));
  v.show_address = true;
  EXPECT_EQ(v.RenderRow(pinned, false).text, "   ↳ wss://10.0.0.1                                                       lan     * pinned");
  EXPECT_EQ(v.RenderRow({.relay = 0, .id = "r", .face = no_address}, false).text,
            "   ↳ wss://10.0.0.3@rc                not dialable                         lan     ");
  // The stale row of a pinned pick: marked pinned, but grey.
  const Row stale{.relay = 0,
                  .id = "r",
                  .face = Face{.Address = "wss://10.0.0.1", .Kind = "lan", .Pick = "wss://10.0.0.1@ra"},
                  .stale = true};
  // show_address is still on from above, so the address is drawn and not the token. The pin needs
  // just the matching pick, whereas green also needs a face that is not stale.
  EXPECT_EQ(v.RenderRow(stale, false),
            (StyledRow{std::string(kRowGrey),
                       "   ↳ wss://10.0.0.1                   stale — not published                         lan     * pinned"}));
}

// The header's address column starts after five characters and a row's after three. The other two
// belong to the cursor prefix, which the calling screen puts in front of a row and which the
// header already includes.
TEST_F(TextGlyphs, PlainRowsAndTheHeaderAlign) {
  EXPECT_EQ(ColumnHeader(),
            "\033[2m   # URL                                STATUS      LAT     TTL             TYPE   \033[0m");
  // The "●" of the current mark is a fixed text, not part of the glyph set, so it stays the same
  // in text mode.
  EXPECT_EQ(PlainRow("/run/ravudid.sock", "local", true),
            "   /run/ravudid.sock                                                      local   ● current");
  // The row ends in blanks: "ssh" is padded to seven characters and the separating blank stays
  // even with no mark after it.
  EXPECT_EQ(PlainRow("build", "ssh", false), "   build                                                                  ssh     ");
}

TEST_F(TextGlyphs, TheWholeScreenInOneWrite) {
  ListView v{.prefs = {.relays = {{.id = "r1", .observed = "reachable"}, {.id = "r2", .pick = "wss://10.0.0.1@ra"}}},
             .chosen = "r1",
             .url = {{"r1", "wss://r1.test"}},
             .faces = {{"r2", {kLanA}}},
             .instant = kDrawnAt,
             .head = "r1"};
  base::StringWriter w;
  // Cursor 9 lies past the three rows, so the last one, the face of r2, is marked. It is drawn
  // amber in place of its grey, and without a pin, because r2 is not the chosen relay although its
  // pick matches.
  ASSERT_FALSE(RenderList(w, v, 9, "gateway gw-one (gw1)"));
  // Checked before the text, since the joined data alone would not tell one write from several.
  ASSERT_EQ(w.writes(), 1);
  const std::string g(kRowGreen), grey(kRowGrey), a(kRowAmber), r(kRowReset), dim(kRowDim);
  const std::string want =
      "\033[?25l\033[2J\033[H" + std::string("\x1b[38;2;245;200;120mrelays\x1b[0m") +
      "    \x1b[2mmove (↑↓) · prio (K/J) · skip (s) · pin (i) · auto (a) · probe (p)\x1b[0m\r\n\r\n" +
      ColumnHeader() + "\r\n" +
      "  " + g + " 1 wss://r1.test                      reachable   —       —               —       * pinned" + r + "\r\n" +
      "  " + r + " 2 r2                                 untested    —       —               —       " + r + "\r\n" +
      a + ">" + r + " " + a + "   ↳ wss://10.0.0.1@ra                                                    lan     " + r + "\r\n" +
      "\r\n" + dim + "  gateway gw-one (gw1)" + r + "\r\n" + dim +
      "  row 1 dials first · cooldown clears on a good probe" + r + "\r\n";
  EXPECT_EQ(w.data(), want);

  base::StringWriter empty;
  ASSERT_FALSE(RenderList(empty, ListView{}, 0, ""));
  // The blank line between the two messages is the one that follows the rows; an empty note adds
  // no line of its own.
  EXPECT_NE(empty.data().find("  " + grey + "no relays — is the quillane daemon configured?" + r + "\r\n\r\n" +
                                 dim + "  no row dials now"),
            std::string::npos);
  // With no rows there is nothing for cursor 0 to mark. The search covers the whole screen, so it
  // holds as long as no other text drawn here contains ">".
  EXPECT_EQ(empty.data().find(">"), std::string::npos);
}

}  // namespace
}  // namespace list_view_test
}  // namespace vantel::relay_pref
