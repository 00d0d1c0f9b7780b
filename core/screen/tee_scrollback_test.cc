// The tee over a real memory scrollback, driven the way the emulator drives
// its scrollback, and over real models whose width changes reflow it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/screen/tee_scrollback.h"
#include "core/screen/tee_testutil.h"
#include "headless-term/scrollback.h"

namespace vantel::screen {
namespace tee_scrollback_test {
namespace {

// A row of exactly width cells holding text, blanks after it.
term::Line TeeRow(const std::string& text, int width) {
  term::Line row(static_cast<std::size_t>(width));
  for (std::size_t i = 0; i < text.size() && i < row.size(); ++i) row[i].Char = static_cast<char32_t>(text[i]);
  return row;
}

// The text of cells as the sink got them, blanks kept, so trimming shows.
std::string Raw(std::span<const term::Cell> cells) {
  std::string s;
  for (const term::Cell& c : cells) s.push_back(static_cast<char>(c.Char));
  return s;
}

struct Recorder {
  std::vector<std::string> lines;
  int withdrawn = 0;
  std::shared_ptr<term::MemoryScrollback> memory = std::make_shared<term::MemoryScrollback>(2000);
  TeeScrollback tee;

  explicit Recorder(bool withdraw = false)
      : tee(memory, [this](std::span<const term::Cell> c) { lines.push_back(Raw(c)); },
            withdraw ? TeeWithdraw([this] {
              ++withdrawn;
              if (!lines.empty()) lines.pop_back();
            })
                     : TeeWithdraw()) {}

  void Fill(int n, int width = 6) {
    for (int i = 0; i < n; ++i) tee.PushWrapped(TeeRow("f" + std::to_string(i), width), false);
  }
};

TEST(TeeScrollbackTest, RowsOfOneWrappedLineReachTheSinkJoinedAndTrimmed) {
  Recorder r;
  r.tee.PushWrapped(TeeRow("aaaaaa", 6), true);
  r.tee.PushWrapped(TeeRow("bbbbbb", 6), true);
  r.tee.PushWrapped(TeeRow("cc", 6), false);
  r.Fill(7);
  EXPECT_TRUE(r.lines.empty()) << "a row waits until eight more have followed it";
  r.Fill(1);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], "aaaaaabbbbbbcc");
  // Every operation reached the memory scrollback unchanged.
  EXPECT_EQ(r.memory->Len(), 11);
  EXPECT_TRUE(r.memory->LineWrapped(0));
  EXPECT_EQ(r.tee.Len(), 11);
}

TEST(TeeScrollbackTest, SingleRowsKeepTheirBlanksJoinedLinesLoseThem) {
  Recorder r;
  r.tee.PushWrapped(TeeRow("one", 6), false);
  r.tee.PushWrapped(TeeRow("twotwo", 6), true);
  r.tee.PushWrapped(TeeRow("2", 6), false);
  r.tee.Flush();
  EXPECT_EQ(r.lines, (std::vector<std::string>{"one   ", "twotwo2"}));
}

TEST(TeeScrollbackTest, PopsBeforeAndAfterTheSink) {
  struct Case {
    const char* name;
    bool withdraw;
    int fill_before_pop;  // rows pushed after the line before it comes back
    const char* again;    // the row pushed in its place, or null
    std::vector<std::string> want;  // after a flush
    int withdrawn;
  };
  const std::vector<Case> cases = {
      {"popped while pending, never sent; sent once when it leaves again", false, 0, "line", {"line  "}, 0},
      {"popped while pending, not pushed again", false, 0, nullptr, {}, 0},
      {"sent, pulled back and pushed unchanged: not sent again", false, 8, "line", {"line  "}, 0},
      {"sent, pulled back and pushed changed: sent again", false, 8, "LINE", {"line  ", "LINE  "}, 0},
      {"sent, pulled back with withdraw: taken back, sent again", true, 8, "line", {"line  "}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r(c.withdraw);
    r.tee.PushWrapped(TeeRow("line", 6), false);
    std::vector<term::Line> after;
    for (int i = 0; i < c.fill_before_pop; ++i) {
      after.push_back(TeeRow("f" + std::to_string(i), 6));
      r.tee.PushWrapped(after.back(), false);
    }
    if (!after.empty()) r.tee.FlushDurable();  // the filler rows are sent too
    r.lines.erase(std::remove_if(r.lines.begin(), r.lines.end(), [](const std::string& l) { return l[0] == 'f'; }),
                  r.lines.end());
    // The screen grows: the filler rows come back, then the line.
    for (std::size_t i = 0; i < after.size(); ++i) {
      ASSERT_TRUE(r.tee.PopWrapped().has_value());
    }
    const int withdrawn_before = r.withdrawn;
    std::optional<std::pair<term::Line, bool>> back = r.tee.PopWrapped();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(Raw(back->first), "line  ");
    if (c.again != nullptr) r.tee.PushWrapped(TeeRow(c.again, 6), false);
    r.tee.Flush();
    EXPECT_EQ(r.lines, c.want);
    EXPECT_EQ(r.withdrawn - withdrawn_before, c.withdrawn);
  }
}

TEST(TeeScrollbackTest, WithdrawLeavesTheLinesFirstRowsWaiting) {
  Recorder r(true);
  r.tee.PushWrapped(TeeRow("aaaaaa", 6), true);
  r.tee.PushWrapped(TeeRow("bbbbbb", 6), true);
  r.tee.PushWrapped(TeeRow("cc", 6), false);
  r.tee.FlushDurable();
  ASSERT_EQ(r.lines, (std::vector<std::string>{"aaaaaabbbbbbcc"}));
  ASSERT_TRUE(r.tee.PopWrapped().has_value());
  EXPECT_EQ(r.withdrawn, 1);
  EXPECT_TRUE(r.lines.empty());
  // The first two rows wait in the run: pulled back too, nothing is sent.
  ASSERT_TRUE(r.tee.PopWrapped().has_value());
  r.tee.Flush();
  EXPECT_EQ(r.lines, (std::vector<std::string>{"aaaaaa"}));
  EXPECT_EQ(r.withdrawn, 1);
}

// After a reflow the tee no longer knows how many rows the owner's last
// line was joined from: taking it back would lose its first rows, so the
// line pulled back is kept and not sent again instead.
TEST(TeeScrollbackTest, NoWithdrawForALineSentBeforeAReflow) {
  Recorder r(true);
  r.tee.PushWrapped(TeeRow("abcdef", 6), true);
  r.tee.PushWrapped(TeeRow("gh", 6), false);
  r.tee.FlushDurable();
  ASSERT_EQ(r.lines, (std::vector<std::string>{"abcdefgh"}));
  // Narrower: the same line in rows of four.
  r.tee.ReplaceWrapped({TeeRow("abcd", 4), TeeRow("efgh", 4)}, {true, false});
  ASSERT_TRUE(r.tee.PopWrapped().has_value());
  EXPECT_EQ(r.withdrawn, 0);
  r.tee.PushWrapped(TeeRow("efgh", 4), false);
  r.tee.Flush();
  EXPECT_EQ(r.lines, (std::vector<std::string>{"abcdefgh"}));
}

TEST(TeeScrollbackTest, AnUnendingLineArrivesInPiecesOfAtMostOneMebibyte) {
  Recorder r;
  const int width = 4096;
  const std::string full(width, 'x');
  const int rows = 600;  // 2.3 MiB
  for (int i = 0; i < rows; ++i) r.tee.PushWrapped(TeeRow(full, width), true);
  r.tee.Flush();
  ASSERT_GE(r.lines.size(), 3u);
  std::size_t total = 0;
  for (const std::string& l : r.lines) {
    EXPECT_LE(l.size(), std::size_t{1} << 20);
    total += l.size();
  }
  EXPECT_EQ(total, static_cast<std::size_t>(width) * rows);
}

TEST(TeeScrollbackTest, FlushSendsEveryPendingRowAndTheOpenRunUntrimmed) {
  Recorder r;
  r.tee.PushWrapped(TeeRow("a", 6), false);
  r.tee.PushWrapped(TeeRow("b", 6), false);
  r.tee.PushWrapped(TeeRow("cccccc", 6), true);
  r.tee.PushWrapped(TeeRow("dd", 6), true);  // the line goes on below
  r.tee.FlushDurable();
  EXPECT_EQ(r.lines, (std::vector<std::string>{"a     ", "b     "})) << "a line still open stays held";
  r.tee.Flush();
  EXPECT_EQ(r.lines, (std::vector<std::string>{"a     ", "b     ", "ccccccdd    "}));
}

TEST(TeeScrollbackTest, ClearSendsWhatIsHeldAndForgetsTheRest) {
  Recorder r;
  r.tee.PushWrapped(TeeRow("a", 6), false);
  r.tee.PushWrapped(TeeRow("bbbbbb", 6), true);
  r.tee.Clear();
  EXPECT_EQ(r.lines, (std::vector<std::string>{"a     ", "bbbbbb"}));
  EXPECT_EQ(r.memory->Len(), 0);
  r.tee.Flush();
  EXPECT_EQ(r.lines.size(), 2u);
}

// The sink gets the model's own cells: colours and attributes converted,
// double-width characters with their spacer.
TEST(TeeScrollbackTest, TheSinkGetsModelCells) {
  std::vector<std::vector<Cell>> sunk;
  auto m = NewVTWithTranscript(10, 2, [&](const std::vector<Cell>& l) { sunk.push_back(l); });
  m->Feed("\x1b[1;31mr\x1b[0;38;5;200mp\x1b[0m\xe4\xb8\xad|\r\nx\r\ny\r\n");
  dynamic_cast<TranscriptModel&>(*m).FlushTranscript();
  ASSERT_GE(sunk.size(), 1u);
  const std::vector<Cell>& l = sunk[0];
  ASSERT_EQ(l.size(), 10u);
  EXPECT_EQ(l[0].Rune, 'r');
  EXPECT_EQ(l[0].FG, (Color{kColorNamed, 1, 0, 0, 0}));
  EXPECT_TRUE(l[0].Attrs.Bold);
  EXPECT_EQ(l[1].FG, (Color{kColorIndexed, 200, 0, 0, 0}));
  EXPECT_FALSE(l[1].Attrs.Bold);
  EXPECT_EQ(l[2].Rune, 0x4e2d);
  EXPECT_TRUE(l[3].WideSpacer);
  EXPECT_EQ(l[4].Rune, '|');
  EXPECT_EQ(teetest::RowText(l), "rp\xe4\xb8\xad|");
}

// Reflows on real models: a line held in the run when the width changes
// reaches the sink once, in the new layout.
TEST(TeeScrollbackTest, ALineHeldAcrossAReflowReachesTheSinkOnce) {
  struct Case {
    const char* name;
    int cols, new_cols;
    bool push_after;  // more lines follow, or only the flush
  };
  const std::vector<Case> cases = {
      {"narrower, then a flush", 20, 10, false},
      {"narrower, then more lines", 20, 10, true},
      {"wider, then a flush", 10, 25, false},
      {"wider, then more lines", 10, 25, true},
      {"much wider: the whole line back on the screen", 10, 120, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sunk;
    auto m = NewVTWithTranscript(c.cols, 3, [&](const std::vector<Cell>& l) { sunk.push_back(teetest::RowText(l)); });
    const std::string line = teetest::NumberedLine(7, 100);
    m->Feed("first\r\n" + line);
    auto& tm = dynamic_cast<TranscriptModel&>(*m);
    tm.FlushTranscriptDurable();  // the line's rows gone so far wait in the run
    m->Resize(c.new_cols, 3);
    if (c.push_after) m->Feed("\r\nnext\r\nlast\r\n\r\n\r\n");
    tm.FlushTranscript();
    // Whatever of the line is still on the screen, with what the sink got,
    // gives the line once.
    std::string shown;
    const std::vector<Row> screen = m->Screen();
    for (std::size_t i = 0; i < screen.size(); ++i) {
      const std::string t = teetest::RowText(screen[i]);
      if (line.find(t) == std::string::npos || t.empty()) continue;
      shown += t;
    }
    std::vector<std::string> want = {"first"};
    if (c.push_after) {
      want.push_back(line);
    } else if (shown.size() < line.size()) {
      want.push_back(line.substr(0, line.size() - shown.size()));
    }
    std::vector<std::string> got;
    for (const std::string& l : sunk) {
      if (l == "first" || l.rfind("7:", 0) == 0) got.push_back(l);
    }
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace tee_scrollback_test
}  // namespace vantel::screen
