// The Harnesses tab's screen: its text rules as tables, and whole screens
// read back through the emulator at 80 × 24.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/sessions/picker/picker.h"
#include "cli/internal/sessions/picker/picker_internal.h"
#include "cli/internal/sessions/picker/picker_testutil.h"
#include "cli/internal/sessions/picker/quota_internal.h"
#include "cli/internal/harnesses/quota_row/quota_row.h"
#include "core/protocol/harness_quota.h"

namespace vantel::picker {
namespace quota_render_test {
namespace {

// 2026-03-02T10:00:00Z, a Monday.
constexpr int64_t kNow = 1772445600;

// Times are set against kNow: the answer is two minutes old and the 5 hours window resets 2h 5m
// later. The three windows cover an alerting percentage, a quiet one, and a label long enough to
// be shortened that has no reset time.
protocol::HarnessQuotaResponse Answer() {
  protocol::HarnessQuotaResponse r;
  r.box = "devbox";
  r.user = "alice";
  r.updated_at = "2026-03-02T09:58:00Z";
  r.can_refresh = true;
  protocol::HarnessQuota claude;
  claude.kind = "claude";
  claude.transport = "pty";
  claude.auth = "signed_in";
  claude.plan = "max";
  claude.state = "ok";
  claude.program = "claude";
  claude.version = "2.1.0";
  claude.measured_at = "2026-03-02T09:58:00Z";
  claude.windows = {
      {.kind = "five_hour", .name = "5 hours", .percent = 95, .resets_at = "2026-03-02T12:05:00Z"},
      {.kind = "seven_day", .name = "Weekly", .percent = 40, .resets_at = "2026-03-05T10:00:00Z"},
      {.kind = "weekly_scoped", .name = "Sonnet only", .percent = 12},
  };
  protocol::HarnessQuota codex;
  codex.kind = "codex";
  codex.transport = "acp";
  codex.auth = "auth_required";
  codex.state = "not_logged_in";
  // Differs from codex in its kind alone, so both have the same problem text and the note can
  // group them.
  protocol::HarnessQuota gemini = codex;
  gemini.kind = "gemini";
  r.harnesses = {claude, codex, gemini};
  return r;
}

// The Harnesses tab has to be selected, since that is what makes Render hand over to RenderQuota.
// The UTC zone keeps clock times such as "Mon 12:05" the same on every machine.
Model QuotaModel(int cols, int rows) {
  Model m;
  m.cols = cols;
  m.footer_rows = rows;
  m.zone = "UTC";
  m.SetTab(kTabHarnesses);
  return m;
}

// Goes through Render rather than RenderQuota, so the hand-over for this tab is exercised too. The
// text read back labels rows by number, which lets a test pin a line to its row, as in "24|".
std::string Screen(Model& m, int rows, int cols) {
  std::string bytes;
  Render([&](std::string_view s) { bytes.append(s); }, m, kNow, "", DefaultPalette());
  return testutil::ScreenText(bytes, rows, cols, false);
}

TEST(QuotaText, NarrowFormsAndClipping) {
  EXPECT_EQ(QuotaNarrowLabel("Sonnet only 12%"), "Sonnet. 12%");
  EXPECT_EQ(QuotaNarrowLabel("Opus 12%"), "Opus 12%");
  EXPECT_EQ(QuotaNarrowLabel("Sonnet only"), "Sonnet only");
  // The accented letters take two bytes each; counting bytes would cut after fewer than six
  // characters.
  EXPECT_EQ(QuotaNarrowLabel("Ünïcödé€ 5%"), "Ünïcöd. 5%");
  EXPECT_EQ(QuotaNarrowResets("5h in 2h 5m · weekly in 3d"), "2h5m · 3d");
  EXPECT_EQ(QuotaNarrowResets("—"), "—");
  EXPECT_EQ(QuotaClip("abcdef", 6), "abcdef");
  EXPECT_EQ(QuotaClip("abcdefg", 6), "abcde…");
  // Each character is two cells wide: two make 4, a third would make 6, and only 5 are free beside
  // the ellipsis.
  EXPECT_EQ(QuotaClip("日本語です", 6), "日本…");
  EXPECT_EQ(QuotaClipLine("\x1b[2mabcdefg", 3), "\x1b[2mabcdefg") << "coloured lines stay whole";
}

TEST(QuotaText, JoinPadsAndColours) {
  const std::vector<int> widths = {4, 3};
  // Total 12 less the prefix and the widths 4 and 3 leaves 5 cells for the third text, which has
  // no width of its own. The second is cut to 2 cells and padded to 3.
  EXPECT_EQ(QuotaJoin("  ", {{"ab", ""}, {"cdefg", ""}, {"xyz", ""}}, widths, 12, ""),
            "  ab\x1b[0m  c…\x1b[0m xyz\x1b[0m");
  // A base colour wins over a cell's own colour except the alert.
  EXPECT_EQ(QuotaJoin("> ", {{"a", "G"}, {"b", std::string(kQuotaAlert)}}, {3}, 10, "A"),
            "> Aa\x1b[0mA  " + std::string(kQuotaAlert) + "b\x1b[0mA");
}

TEST(QuotaText, ProblemNoteGroupsEqualProblems) {
  Model m = QuotaModel(80, 24);
  m.SetQuota(Answer(), false);
  const base::Time now = base::Time::FromUnix(kNow);
  // The cursor starts on claude, which is signed in with state "ok". The note depends on the
  // selected harness even though others have problems.
  EXPECT_EQ(QuotaProblemNote(m, now), "") << "the selected harness has none";
  m.Down();
  // From codex on, the note lists every harness with a problem, not just the selected one, and
  // names the two equal ones together.
  EXPECT_EQ(QuotaProblemNote(m, now), "  codex, gemini: sign-in needed, not logged in");
}

TEST(QuotaScreen, ListAt80) {
  // The glyph set is shared by the whole process, so the test chooses it instead of relying on
  // what an earlier test left.
  glyph::Use(glyph::For(glyph::ModeEmoji));
  Model m = QuotaModel(80, 24);
  // Drawn before any answer is set, to cover the state in which there is no table and no refresh
  // key.
  std::string before = Screen(m, 24, 80);
  EXPECT_NE(before.find("reading harness quota…"), std::string::npos) << before;
  EXPECT_NE(before.find("refreshing…"), std::string::npos);
  EXPECT_EQ(before.find("r refresh now"), std::string::npos) << "no refresh before the first answer";

  m.SetQuota(Answer(), false);
  const std::string s = Screen(m, 24, 80);
  EXPECT_NE(s.find("harness quota"), std::string::npos) << s;
  EXPECT_NE(s.find("alice@devbox · updated 2m ago"), std::string::npos) << s;
  EXPECT_NE(s.find("HARNESS"), std::string::npos);
  EXPECT_NE(s.find("claude"), std::string::npos);
  EXPECT_NE(s.find("95%"), std::string::npos);
  EXPECT_NE(s.find("Sonnet. 12%"), std::string::npos) << "narrow below 120 columns";
  EXPECT_NE(s.find("2h5m · 3d"), std::string::npos) << s;
  EXPECT_NE(s.find("sign-in req."), std::string::npos) << s;
  // The row number in front proves that the legend is on the bottom row of the 24, however short
  // the body is.
  EXPECT_NE(s.find("24|  ↑↓ move  enter detail  r refresh now  ←→ tab  q quit"), std::string::npos) << s;

  m.StartQuotaRefresh();
  const std::string r = Screen(m, 24, 80);
  EXPECT_NE(r.find("r refreshing…"), std::string::npos) << r;
  EXPECT_NE(r.find("to read every harness now"), std::string::npos) << r;

  m.QuotaFailed("harness quota: no route", true);
  const std::string f = Screen(m, 24, 80);
  EXPECT_NE(f.find("  ! harness quota: no route"), std::string::npos) << f;
  // A failure adds its line below the table and must not take away the rows already read.
  EXPECT_NE(f.find("claude"), std::string::npos) << "the last answer stays";
}

TEST(QuotaScreen, WideShowsResetsInFull) {
  // 120 is the smallest width that selects the wide layout. The resets column then has 35 cells,
  // and the full text needs 26.
  Model m = QuotaModel(120, 24);
  m.SetQuota(Answer(), false);
  const std::string s = Screen(m, 24, 120);
  EXPECT_NE(s.find("5h in 2h 5m · weekly in 3d"), std::string::npos) << s;
  EXPECT_NE(s.find("Sonnet only 12%"), std::string::npos) << s;
}

TEST(QuotaScreen, AlertColourOnTheAlertingWindow) {
  Model m = QuotaModel(80, 24);
  m.SetQuota(Answer(), false);
  m.Down();  // the cursor away from claude: its row has no base colour
  std::string bytes;
  Render([&](std::string_view s) { bytes.append(s); }, m, kNow, "", DefaultPalette());
  // QuotaJoin writes the colour directly in front of the text, so the alert and the percentage
  // must be adjacent in the bytes. The weekly 40% must not have it.
  EXPECT_NE(bytes.find(std::string(kQuotaAlert) + "95%"), std::string::npos);
  EXPECT_EQ(bytes.find(std::string(kQuotaAlert) + "40%"), std::string::npos);
}

TEST(QuotaScreen, Detail) {
  Model m = QuotaModel(80, 24);
  m.SetQuota(Answer(), false);
  // An assertion that stops the test: if the detail did not open, the checks below would be
  // reading the list.
  ASSERT_TRUE(m.OpenQuotaDetail());
  const std::string s = Screen(m, 24, 80);
  for (std::string_view want : {"  transport       pty", "  sign-in         ● signed in", "  state           ok",
                                "  plan            max", "  program         claude · v2.1.0",
                                "  5 hours           95%     in 2h 5m   · Mon 12:05",
                                "  Sonnet only       12%     —",
                                "  measured_at     2026-03-02 09:58:00 (2m ago)", "  last error      none",
                                "24|  esc back  r refresh now  q quit"}) {
    EXPECT_NE(s.find(want), std::string::npos) << want << "\n" << s;
  }
}

TEST(QuotaScreen, TextGlyphsMarkSignIn) {
  glyph::Use(glyph::For(glyph::ModeText));
  EXPECT_EQ(QuotaMark(true), "+");
  EXPECT_EQ(QuotaMark(false), "-");
  // Puts the emoji set back, because the choice outlives this test and would change the marks in
  // later ones.
  glyph::Use(glyph::For(glyph::ModeEmoji));
  EXPECT_EQ(QuotaMark(true), "●");
}

TEST(QuotaScreen, UnknownHeightIsOneClearedPage) {
  Model m = QuotaModel(80, 0);
  std::string bytes;
  Render([&](std::string_view s) { bytes.append(s); }, m, kNow, "", DefaultPalette());
  EXPECT_TRUE(bytes.starts_with("\x1b[?25l\x1b[2J\x1b[H")) << bytes;
  // The line break in front shows that this page is joined line by line and not painted by row
  // address.
  EXPECT_NE(bytes.find("\r\n  reading harness quota…"), std::string::npos);
}

}  // namespace
}  // namespace quota_render_test
}  // namespace vantel::picker
