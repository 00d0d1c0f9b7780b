/*
 * Checks the picker's painted screen in two ways: whole, against golden files, and row by row, on
 * fixtures whose places and texts are spelled out here. The testutil helpers load a JSON fixture,
 * build a Model from it and paint that; ExpectGolden compares the result, while Rows and RowOf cut
 * the screen into rows that a test can index. The glyph set chosen for a fixture outlives the test
 * that chose it, so the tests here run on GlyphsReset or a class derived from it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/sessions/picker/picker_testutil.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "core/attention/attention.h"

namespace vantel::picker {
namespace render_test {
namespace {

std::string TestData(const std::string& name) { return testing::SourceDir() + "/cli/internal/sessions/picker/testdata/" + name; }

// Compares with testdata/<golden>; VANTEL_UPDATE_GOLDENS=1 rewrites it.
void ExpectGolden(const std::string& golden, const std::string& got) {
  const std::string path = TestData(golden);
  const char* update = std::getenv("VANTEL_UPDATE_GOLDENS");
  // Update mode compares nothing: the file takes the new output and the case passes if the write
  // does. A value other than "1" still compares.
  if (update != nullptr && std::string(update) == "1") {
    ASSERT_TRUE(base::WriteFile(path, got, 0644).ok()) << path;
    return;
  }
  EXPECT_EQ(testing::ReadFileOrEmpty(path), got) << "golden " << path
                                                  << " (review with picker-screen, rewrite with VANTEL_UPDATE_GOLDENS=1)";
}

// Puts the emoji glyphs back after each test, also after a failed ASSERT, so a fixture with text
// glyphs does not change what the next test paints.
class GlyphsReset : public ::testing::Test {
 protected:
  void TearDown() override { glyph::Use(glyph::For(glyph::ModeEmoji)); }
};

// The screen rows of a fixture (text only), indexed from 1.
std::vector<std::string> Rows(const std::string& fixture) {
  auto screen = testutil::FixtureScreen(TestData(fixture), false);
  EXPECT_TRUE(screen.ok()) << fixture;
  // The empty first element makes rows[1] the top row, so a screen of 24 rows gives 25 elements.
  // After a failed load it is the sole element, which is why a test asserts a size or a found row
  // before it relies on an index.
  std::vector<std::string> rows{""};
  if (!screen.ok()) return rows;
  for (auto& line : base::strings::Split(*screen, "\n")) {
    // The first three bytes of a line are a prefix and not screen content. Pieces shorter than
    // that, such as the empty one after a final newline, are dropped and take no index.
    if (line.size() >= 3) rows.push_back(line.substr(3));
  }
  return rows;
}

// Gives the first row that holds the text, or -1. Callers put spaces around short words, as in "
// review ", so that a longer word does not match first.
int RowOf(const std::vector<std::string>& rows, std::string_view text) {
  for (size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

class PickerGolden : public GlyphsReset, public ::testing::WithParamInterface<const char*> {};

TEST_P(PickerGolden, MatchesTheScreenFile) {
  // Program names differ between channels, so on another channel the comparison would fail without
  // any change in the painting.
  if (build_channel::Text() != channel::kProductionText) {
    GTEST_SKIP() << "the golden screens hold the production channel's program names";
  }
  const std::string name = GetParam();
  auto screen = testutil::FixtureScreen(TestData(name + ".json"), true);
  ASSERT_TRUE(screen.ok()) << screen.error().Text();
  ExpectGolden(name + ".screen", *screen);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PickerGolden,
                         ::testing::Values("sessions12", "sessions12_auth", "sessions12_text", "sessions12_text_entry",
                                           "scroll100", "switch_harnesses", "search_ab"));

// The whole frame, byte for byte: the screens above read what the emulator
// shows, and a change in how a row is padded, coloured or cleared could
// leave the screen alike while the bytes differ. The wide case mixes what a
// row can hold (attention, viewers, an attached client, older holders, wide
// and long names) over a list longer than the window, so rows the paint
// skips still set the body's width.
struct FrameCase {
  const char* golden;
  const char* fixture;
  // Zero keeps the size the fixture file gives.
  int cols, rows;
  bool mixed;
};

class PickerFrame : public GlyphsReset, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(PickerFrame, MatchesTheFrameFile) {
  if (build_channel::Text() != channel::kProductionText) {
    GTEST_SKIP() << "the golden frames hold the production channel's program names";
  }
  const FrameCase& c = GetParam();
  auto f = testutil::LoadFixture(TestData(c.fixture));
  ASSERT_TRUE(f.ok()) << f.error().Text();
  if (c.cols > 0) f->cols = c.cols;
  if (c.rows > 0) f->rows = c.rows;
  if (c.mixed) {
    f->own_fp = "SHA256:mine";
    auto& list = f->list.sessions;
    // Different remainders of i spread the features over the list, so they meet in many
    // combinations and yet come out the same on each run.
    for (size_t i = 0; i < list.size(); ++i) {
      auto& s = list[i];
      s.holder_version = i % 2 ? "v0.4.1" : "v0.4.7";
      // Sizes of very different magnitude: i = 5 gives 350005, while i = 8 gives 2295472792, which
      // no longer fits in 32 signed bits.
      s.output_bytes = static_cast<int64_t>(i) * 70001 * (i % 4 == 0 ? 4099 : 1);
      s.viewers = static_cast<int64_t>(i % 3);
      s.opened_kind = i % 4 == 0 ? "app" : "tui";
      s.vudo = i % 9 == 0;
      if (i % 3 == 0) {
        s.connected = true;
        s.attached_by = "laptop";
        s.attached_kind = i % 2 ? "app" : "tui";
        // Within this branch i is a multiple of 3, so an even i is also a multiple of 6: i = 6 is
        // a "tui" client with our own fingerprint, i = 3 an "app" client with a foreign one.
        s.attached_fp = i % 6 == 0 ? f->own_fp : "SHA256:other";
        s.attached_via = "quillane";
      }
      if (i % 5 == 0) s.attention = attention::Attention{.kind = "working", .progress = static_cast<int>(i)};
      // Runs after the "working" line and replaces its value where both match, as at i = 15.
      if (i % 7 == 1) s.attention = attention::Attention{.kind = "waiting"};
    }
    // Needs a list that is not empty. The two long names sit at both ends, one inside the window
    // and one far below it.
    list.front().name = "会話ログ整理 and a name longer than any column holds";
    list.back().name = "最後のセッション wide and long, far below the window";
  }
  UseGlyphs(*f);
  Model m = testutil::BuildModel(*f);
  ExpectGolden(c.golden, testutil::RenderBytes(m, *f));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PickerFrame,
                         ::testing::Values(FrameCase{"sessions12.frame", "sessions12.json", 0, 0, false},
                                           FrameCase{"sessions12_text.frame", "sessions12_text.json", 0, 0, false},
                                           FrameCase{"search_ab.frame", "search_ab.json", 0, 0, false},
                                           FrameCase{"switch_harnesses.frame", "switch_harnesses.json", 0, 0, false},
                                           FrameCase{"scroll100.frame", "scroll100.json", 0, 0, false},
                                           FrameCase{"scroll100_wide.frame", "scroll100.json", 200, 60, true}),
                         [](const auto& info) {
                           // gtest allows only letters, digits and underscores in these names, and
                           // they must be unique: "scroll100_wide.frame" becomes "scroll100_wide",
                           // distinct from "scroll100".
                           std::string n = info.param.golden;
                           n = n.substr(0, n.find('.'));
                           return n;
                         });

TEST_F(GlyphsReset, PlacesOfTheStandardScreen) {
  const auto rows = Rows("sessions12.json");
  // Fatal, because the fixed indexes below reach up to rows[24].
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_TRUE(rows[1].starts_with("new (n) · stop (s)"));
  EXPECT_EQ(rows[2], "");
  EXPECT_TRUE(rows[3].starts_with("╭─ ana @ studio · via quillane "));
  EXPECT_NE(rows[3].find(" " + std::string(build_channel::Names().Daemon) + " 0.4.7 ─╮"), std::string::npos);
  EXPECT_TRUE(rows[5].starts_with("╰"));
  EXPECT_EQ(rows[6], "");
  EXPECT_TRUE(rows[7].starts_with("   👤 Human 12 │ 🤖 Agent 0 │ Harnesses 0 │ ✳ All 12"));
  EXPECT_EQ(rows[8], "");
  EXPECT_EQ(rows[9], "▸ + new session (n)");
  EXPECT_EQ(rows[10], "");
  EXPECT_TRUE(rows[11].starts_with("  SESSION     NAME"));
  EXPECT_TRUE(rows[12].starts_with("────"));
  EXPECT_EQ(rows[13], " 📌 Pinned");
  EXPECT_TRUE(rows[19].starts_with("  ↓ ")) << rows[19];
  EXPECT_TRUE(rows[19].ends_with(" more"));
  for (int r = 20; r <= 23; ++r) EXPECT_EQ(rows[r], "") << r;
  // The version badge ends at column 79 (one before the right edge).
  EXPECT_TRUE(rows[24].starts_with("  relay → gateway: relay-eu → studio"));
  EXPECT_TRUE(rows[24].ends_with("v0.4.2"));
  // Counted in cells and not in bytes, since each arrow takes three bytes in UTF-8.
  EXPECT_EQ(text_width::String(rows[24]), 79);

  // The connected "closed" session sits under Live, not Stopped; the record
  // the daemon did not list is a placeholder under Stopped.
  const auto all = Rows("switch_harnesses.json");
  const int live = RowOf(all, " Live"), stopped = RowOf(all, " Stopped"), review = RowOf(all, " review ");
  ASSERT_GT(live, 0);
  EXPECT_GT(review, live);
  EXPECT_LT(review, stopped);
  // The local id stands on the second row of the placeholder, so the row with the dashes is the
  // one before it.
  const int gone = RowOf(all, "  l-gone");
  ASSERT_GT(gone, stopped);
  EXPECT_TRUE(all[static_cast<size_t>(gone - 1)].starts_with("  —           —                  detached"));
  // The daemon-only session carries the no-record mark.
  EXPECT_TRUE(all[static_cast<size_t>(RowOf(all, "daemon-only"))].ends_with("👻"));
}

TEST_F(GlyphsReset, AuthRowAndTextGlyphs) {
  const auto rows = Rows("sessions12_auth.json");
  EXPECT_EQ(rows[9], "  ⚿ authenticate this device   key not yet paired");
  EXPECT_EQ(rows[10], "");
  EXPECT_EQ(rows[11], "");
  // The authentication line takes the place of the new-session row and pushes that row down by
  // three, from 9 to 12.
  EXPECT_EQ(rows[12], "▸ + new session (n)");
  EXPECT_TRUE(rows[1].starts_with("auth (a) · new (n)"));

  const auto text = Rows("sessions12_text.json");
  EXPECT_TRUE(text[7].starts_with("   Human 12 │ Agent 0 │ Harnesses 0 │ All 12"));
  EXPECT_EQ(text[9], "> + new session (n)");
  EXPECT_TRUE(text[3].starts_with("+- ana @ studio"));
  const auto entry = Rows("sessions12_text_entry.json");
  // The cursor is on an entry in this fixture, so the new-session row shows two spaces where its
  // mark would be.
  EXPECT_EQ(entry[9], "  + new session (n)");
  const int lab = RowOf(entry, " Lab ");
  ASSERT_GT(lab, 0);
  EXPECT_TRUE(entry[static_cast<size_t>(lab)].starts_with("▸ c3d4e5f6"));
}

TEST_F(GlyphsReset, ScrollKeepsTheCursorInView) {
  auto f = testutil::LoadFixture(TestData("scroll100.json"));
  ASSERT_TRUE(f.ok());
  testutil::UseGlyphs(*f);
  Model m = testutil::BuildModel(*f);
  (void)testutil::RenderBytes(m, *f);
  // Read after a paint of this same model; the painted bytes themselves are not needed. Row 13
  // below has to show the same number, and the cursor's session has to lie between the two "more"
  // rows, here on row 20.
  EXPECT_EQ(m.view.offset, 43);
  const auto rows = Rows("scroll100.json");
  EXPECT_EQ(rows[13], "  ↑ 43 more");
  EXPECT_EQ(rows[22], "  ↓ 49 more");
  EXPECT_TRUE(rows[20].starts_with("▸ abc00000    s15"));
}

TEST_F(GlyphsReset, SwitchModeHarnessSection) {
  const auto rows = Rows("switch_harnesses.json");
  const int notes = RowOf(rows, "▸ b2c3d4e5    notes");
  ASSERT_GT(notes, 0);
  // A session takes two rows, so the hint about the shown harness is the third, counted from the
  // row with the name.
  EXPECT_EQ(rows[static_cast<size_t>(notes + 2)],
            "              showing harness 2025-12-14-api/reviewer · ⏎ returns");
  const int header = RowOf(rows, "  NAME          STATE");
  const int h1 = RowOf(rows, " 🌐 2025-12-15-ui"), h2 = RowOf(rows, " 🌐 2025-12-14-api"),
            h3 = RowOf(rows, " 🌐 2025-12-10-docs");
  ASSERT_GT(header, 0);
  // The first harness follows the column header directly; a blank row comes before the second and
  // after the two rows below the third.
  EXPECT_EQ(h1, header + 1);
  EXPECT_EQ(rows[static_cast<size_t>(h2 - 1)], "");
  EXPECT_LT(h2, h3);
  EXPECT_EQ(rows[static_cast<size_t>(h3 + 3)], "");
  EXPECT_EQ(RowOf(rows, "switch (g)"), -1);  // no box picker from a switch
}

TEST_F(GlyphsReset, SearchBox) {
  const auto rows = Rows("search_ab.json");
  EXPECT_TRUE(rows[3].starts_with("╭─ filter sessions "));
  EXPECT_NE(rows[4].find("2 of 6 match"), std::string::npos);
  EXPECT_TRUE(rows[5].ends_with(" attach (⏎) · clear (esc) ─╯"));

  auto f = testutil::LoadFixture(TestData("search_ab.json"));
  ASSERT_TRUE(f.ok());
  f->query = "abc";
  f->cols = 120;  // room for the whole status beside the field
  // The order matters: the second pass clears the harnesses for good, and the message then speaks
  // of session names alone.
  for (const bool harnesses : {true, false}) {
    if (!harnesses) f->harnesses.clear();
    Model m = testutil::BuildModel(*f);
    const std::string screen = testutil::ScreenText(testutil::RenderBytes(m, *f), f->rows, f->cols, false);
    EXPECT_NE(screen.find(harnesses ? "no session or harness name has “abc”" : "│ abc                                        no session name has “abc” "),
              std::string::npos)
        << screen;
  }
}

}  // namespace
}  // namespace render_test
}  // namespace vantel::picker
