// The viewer's model and its frames, read back through the terminal emulator
// where the layout matters.
#include "cli/app/viewer/viewer_model.h"

#include <gtest/gtest.h>

#include <string>

#include "base/clock.h"
#include "headless-term/terminal.h"

namespace vantel::app::viewer {
namespace viewer_model_test {
namespace {

// The frame as a terminal of cols x rows shows it.
std::vector<std::string> shown(const std::string& frame, int cols, int rows) {
  // WithSize takes rows first, the reverse of this helper's own parameter order.
  auto t = term::Terminal::New({term::WithSize(rows, cols)});
  (void)t->Write(frame);
  std::vector<std::string> out;
  for (int r = 0; r < rows; ++r) out.push_back(t->LineContent(r));
  return out;
}

// The height of a frame is one more than this count, because the footer row is not ended.
int lineEnds(const std::string& frame) {
  int n = 0;
  for (std::size_t at = frame.find("\r\n"); at != std::string::npos; at = frame.find("\r\n", at + 2)) ++n;
  return n;
}

TEST(ViewerModelTest, TranscriptTextMakesLinesAndKeepsTheTail) {
  base::FakeClock clock;
  ViewerModel m(clock);
  // Both carriage returns before the newline are dropped, and "b" waits as the tail.
  appendText(m, "a\r\r\nb");
  ASSERT_EQ(m.lines.size(), 1u);
  EXPECT_EQ(m.lines[0], "a");
  EXPECT_EQ(m.partial, "b");
  appendText(m, "");
  EXPECT_EQ(m.partial, "b");
  // The waiting "b" joins the new "c", which checks that a line may span two calls.
  appendText(m, "c\nd\n");
  ASSERT_EQ(m.lines.size(), 3u);
  EXPECT_EQ(m.lines[1], "bc");
  EXPECT_EQ(m.lines[2], "d");
  EXPECT_EQ(m.partial, "");

  ViewerModel big(clock);
  std::string text;
  // One line more than the cap of 2000, so just the oldest, l0, is dropped.
  for (int i = 0; i < 2001; ++i) text += "l" + std::to_string(i) + "\n";
  appendText(big, text);
  ASSERT_EQ(big.lines.size(), 2000u);
  EXPECT_EQ(big.lines.front(), "l1");
  EXPECT_EQ(big.lines.back(), "l2000");
}

TEST(ViewerModelTest, ATinyTerminalIsDrawnAsTwentyBySix) {
  base::FakeClock clock;
  ViewerModel m(clock);
  m.sid = "0123456789abcdef";
  // Below the floor in both directions, so render works with 20 x 6: a = 3, one grid row and two
  // transcript rows.
  m.size = [] { return std::pair{10, 3}; };
  // Wider and taller than its 20 x 1 window, which is what makes the rule row carry the pan label.
  m.grid = screen_grid::Parse("grid row one", 40, 2);
  m.hasGrid = true;
  appendText(m, "first\nsecond\nthird");
  const std::string frame = render(m);
  // One each for the status, the grid row and the rule, and two for the transcript.
  EXPECT_EQ(lineEnds(frame), 5);  // the footer has no line end
  const std::vector<std::string> rows = shown(frame, 20, 6);
  EXPECT_EQ(rows[0].substr(0, std::string("viewing · 01234567").size()), "viewing · 01234567");
  EXPECT_EQ(rows[1], "grid row one");
  EXPECT_NE(rows[2].find("40x2 · pan"), std::string::npos) << rows[2];
  EXPECT_EQ(rows[3], "second");  // the last two transcript entries, the unfinished one last
  EXPECT_EQ(rows[4], "third");
  EXPECT_EQ(rows[5].substr(0, std::string("↑↓←→ pan").size()), "↑↓←→ pan");
}

TEST(ViewerModelTest, WithoutAGridTheTranscriptTakesTheRoom) {
  base::FakeClock clock;
  ViewerModel m(clock);
  m.sid = "abc";
  m.size = [] { return std::pair{40, 10}; };
  for (int i = 0; i < 20; ++i) appendText(m, "t" + std::to_string(i) + "\n");
  std::vector<std::string> rows = shown(render(m), 40, 10);
  EXPECT_EQ(rows[1], "t12");  // H - 2 = 8 transcript rows: t12 … t19
  EXPECT_EQ(rows[8], "t19");
  // The message takes one row, so seven transcript rows remain, t13 to t19.
  m.paneMessage = "session ended";
  rows = shown(render(m), 40, 10);
  EXPECT_EQ(rows[1], "session ended");
  EXPECT_EQ(rows[2], "t13");
}

TEST(ViewerModelTest, StatusRowNamesTheWriterAndTheRoom) {
  base::FakeClock clock;
  ViewerModel m(clock);
  m.sid = "0123456789abcdef";
  m.size = [] { return std::pair{100, 10}; };
  protocol::SessionInfo info;
  // A terminal title sequence inside the name. It must not reach the frame as a control sequence,
  // which the raw check for its opening bytes confirms.
  info.name = "build\x1b]0;evil\x07";
  info.viewers = 2;
  info.writer = protocol::SessionWriter{};
  // The device stays empty, so the label has to come from the fingerprint, without its prefix and
  // cut to 12 bytes.
  info.writer->fp = "SHA256:abcdefghijklmnopqrstuvwxyz";
  applyInfo(m, info);
  EXPECT_EQ(m.writerLabel, "abcdefghijkl");
  const std::string row = shown(render(m), 100, 10)[0];
  EXPECT_EQ(row.find("evil\x07"), std::string::npos);
  EXPECT_NE(row.find("writer: abcdefghijkl · 2 viewers"), std::string::npos) << row;
  EXPECT_EQ(render(m).find("\x1b]0;"), std::string::npos);

  // No info is applied here: the title comes from the sid and the writer shows as free.
  ViewerModel free(clock);
  free.sid = "0123456789abcdef";
  free.size = [] { return std::pair{100, 10}; };
  EXPECT_NE(shown(render(free), 100, 10)[0].find("viewing · 01234567    writer: none (free) · 0 viewers"),
            std::string::npos);
}

TEST(ViewerModelTest, WatchEventsOfThisSessionChangeTheModel) {
  base::FakeClock clock;
  ViewerModel m(clock);
  m.sid = "s1";
  // An event for s2 would clear the writer's label if the sid were not compared first.
  protocol::SessionEvent other;
  other.sid = "s2";
  other.event = "role";
  other.role = "free";
  m.writerLabel = "phone";
  EXPECT_FALSE(applyEvent(m, other));
  EXPECT_EQ(m.writerLabel, "phone");

  // refresh is the expected return value; notice and attention are the model's texts after the
  // event.
  struct Case {
    const char* name;
    protocol::SessionEvent ev;
    bool refresh;
    std::string notice;
    std::string attention;
  } cases[] = {
      {"free", {.sid = "s1", .event = "role", .role = "free"}, true, "writer left — the session is free", ""},
      {"viewer", {.sid = "s1", .event = "role", .role = "viewer", .by_device = "lap"}, true, "lap took write", ""},
      {"attention none", {.sid = "s1", .event = "attention", .kind = "none"}, false, "", ""},
      {"attention with app",
       {.sid = "s1", .event = "attention", .kind = "question", .text = "ok?", .attention = attention::Attention{.app = "vim"}},
       false, "attention: question (vim) — ok?", "question"},
      {"dead", {.sid = "s1", .event = "dead"}, true, "", ""},
      {"unknown", {.sid = "s1", .event = "renamed"}, false, "", ""},
  };
  for (const Case& c : cases) {
    ViewerModel v(clock);
    v.sid = "s1";
    // Attention events start from a set value, so the "none" case shows that it is really cleared.
    // Other events start empty and must leave it so.
    v.attention = "x";
    if (c.ev.event != "attention") v.attention = "";
    EXPECT_EQ(applyEvent(v, c.ev), c.refresh) << c.name;
    EXPECT_EQ(v.notice, c.notice) << c.name;
    EXPECT_EQ(v.attention, c.attention) << c.name;
  }
}

TEST(ViewerModelTest, NoticesFadeAfterEightSecondsButNotDuringATake) {
  base::FakeClock clock;
  ViewerModel m(clock);
  setNotice(m, "hello");
  // Exactly eight seconds is not yet past the limit; the comparison is strict. The next half
  // second takes it over.
  clock.Advance(std::chrono::seconds(8));
  EXPECT_FALSE(onTick(m));
  clock.Advance(std::chrono::milliseconds(500));
  EXPECT_TRUE(onTick(m));
  EXPECT_EQ(m.notice, "");

  setNotice(m, "asked");
  // Twenty seconds is well past the fade, yet the pending take keeps the notice while each tick
  // asks for a redraw.
  m.takePending = true;
  clock.Advance(std::chrono::seconds(20));
  EXPECT_TRUE(onTick(m));
  EXPECT_EQ(m.notice, "asked");
  m.takePending = false;
  // The notice's age was not reset by the take, so the first tick afterwards removes it.
  EXPECT_TRUE(onTick(m));
  EXPECT_EQ(m.notice, "");
}

// The full legends are 80 characters with the take key and 71 without, so both fit 200 columns and
// neither fits 60.
TEST(ViewerModelTest, FooterLegendShortensWhenItDoesNotFit) {
  EXPECT_EQ(viewerFooterKeys(false, 200),
            "↑↓←→ pan · t take · c chat · / command · ctrl+[ redraw · ctrl+] compose · q back");
  EXPECT_EQ(viewerFooterKeys(true, 200), "↑↓←→ pan · c chat · / command · ctrl+[ redraw · ctrl+] compose · q back");
  EXPECT_EQ(viewerFooterKeys(false, 60), "↑↓←→ pan · t take · c chat · / command · q back");
  EXPECT_EQ(viewerFooterKeys(true, 60), "↑↓←→ pan · c chat · / command · q back");
}

TEST(ViewerModelTest, PanningStaysInsideTheGrid) {
  base::FakeClock clock;
  ViewerModel m(clock);
  // Without a grid any move leaves the offsets at zero.
  pan(m, 5, 5);
  EXPECT_EQ(m.panRow, 0);
  // Parse takes columns before rows: this grid is 120 wide and 30 high.
  m.grid = screen_grid::Parse("", 120, 30);
  m.hasGrid = true;
  m.paneRows = 10;
  m.paneCols = 80;
  // The limits are 30 - 10 = 20 rows and 120 - 80 = 40 columns.
  pan(m, 100, 100);
  EXPECT_EQ(m.panRow, 20);
  EXPECT_EQ(m.panCol, 40);
  // The column goes from 40 to 32, which shows that a move starts from the clamped offset and not
  // from the 100 asked for before.
  pan(m, -100, -8);
  EXPECT_EQ(m.panRow, 0);
  EXPECT_EQ(m.panCol, 32);
}

}  // namespace
}  // namespace viewer_model_test
}  // namespace vantel::app::viewer
