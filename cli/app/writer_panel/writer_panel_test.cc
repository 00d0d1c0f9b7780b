// The writer panel's text and screen.
#include "cli/app/writer_panel/writer_panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/internal/screen_text/list_frame/list_frame.h"

namespace vantel::app::writer_panel {
namespace writer_panel_test {
namespace {

// A fixed time makes the ages below exact and independent of the clock.
constexpr std::int64_t kNow = 1'800'000'000;

// Comparing with a one-element vector also shows that the writer's unset fields produce no rows.
// Nine characters after the prefix stay whole, ten are shortened.
TEST(WriterPanelTest, KeysAreShortenedPastNineCharacters) {
  struct Case {
    const char* fp;
    const char* shown;
  } cases[] = {
      {"SHA256:abcdefghi", "abcdefghi"},
      {"SHA256:abcdefghij", "abcd…ghij"},
      {"abcdefghij", "abcd…ghij"},
  };
  for (const Case& c : cases) {
    write_gate::Writer w;
    w.fp = c.fp;
    EXPECT_EQ(writerSourceLines(w), std::vector<std::string>{"  key            " + std::string(c.shown)}) << c.fp;
  }
  // "origin session" has 14 characters and gets a single blank; the 20-character key below gets
  // none.
  EXPECT_EQ(writerKV("origin session", "x"), "  origin session x");
  EXPECT_EQ(writerKV("a very long key name", "x"), "  a very long key namex");
  EXPECT_EQ(writerKV("label", ""), "");
}

TEST(WriterPanelTest, TheLogIsShownNewestFirst) {
  WriterPanel p;
  p.now = kNow;
  p.hasWriter = true;
  p.writer.device = "phone";
  p.writer.kind = "app";
  for (int i = 0; i < 3; ++i) {
    protocol::SessionTakeLogEntry e;
    // The entries lie 3, 2 and 1 hours back, oldest first as the panel expects them, so the
    // reversed log starts with "take 2".
    e.at = kNow - 3600 * (3 - i);
    e.how = "take " + std::to_string(i);
    p.entries.push_back(e);
  }
  const std::vector<std::string> lines = writerPanelLines(p);
  // Heading, device, client, a blank, the log's heading and three takes make eight lines; the
  // assertion guards the indexes up to 7.
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "current writer");
  EXPECT_EQ(lines[1], "  device         phone");
  EXPECT_EQ(lines[4], "take log · newest first");
  EXPECT_TRUE(lines[5].starts_with("  1h ago  take 2")) << lines[5];
  EXPECT_TRUE(lines[7].starts_with("  3h ago  take 0")) << lines[7];

  // With no writer and a note set, the note is the last line, in place of the "no takes" text that
  // the empty panel below ends with.
  WriterPanel none;
  none.note = writerTakesNote(base::Error::New("session.takes: unknown verb"));
  const std::vector<std::string> bare = writerPanelLines(none);
  EXPECT_EQ(bare[1], "  nobody writes");
  EXPECT_TRUE(bare.back().starts_with("  the gateway's ")) << bare.back();
  EXPECT_TRUE(bare.back().ends_with(" keeps no take log")) << bare.back();
  WriterPanel empty;
  EXPECT_EQ(writerPanelLines(empty).back(), "  no takes recorded yet");
}

// Ten rows leave a body of six, so 30 lines scroll to 24 at most. Three rows still give a body of
// one, hence offset 29 stays valid and the screen is cut from five lines to three.
TEST(WriterPanelTest, TheScreenFillsTheTerminalAndClampsTheOffset) {
  std::vector<std::string> lines;
  for (int i = 0; i < 30; ++i) lines.push_back("line " + std::to_string(i));
  struct Case {
    int offset, rows;
    const char* firstBody;
    std::size_t count;
  } cases[] = {
      {0, 10, "line 0", 10},   {-5, 10, "line 0", 10}, {100, 10, "line 24", 10},
      {3, 10, "line 3", 10},   {0, 4, "line 0", 4},    {29, 3, "line 29", 3},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> screen = renderWriterPanel(lines, c.offset, 40, c.rows);
    ASSERT_EQ(screen.size(), c.count) << c.offset << "/" << c.rows;
    EXPECT_EQ(list_frame::StripSGR(screen[0]), " writer");
    EXPECT_EQ(screen[2], c.firstBody) << c.offset << "/" << c.rows;
  }
  // The 50 characters become 19 and an ellipsis in 20 columns. Six rows leave a body of two, whose
  // second row is padding, and the footer text is exactly 20 columns wide.
  const std::vector<std::string> screen = renderWriterPanel({std::string(50, 'x')}, 0, 20, 6);
  EXPECT_EQ(screen[2], std::string(19, 'x') + "…");
  EXPECT_EQ(screen[3], "");
  EXPECT_EQ(list_frame::StripSGR(screen[5]), " ↑↓ scroll · q close");
}

}  // namespace
}  // namespace writer_panel_test
}  // namespace vantel::app::writer_panel
