/*
 * Checks the margin at three levels: tables over the string builders and parsers, stateful runs of
 * ShiftFirstOpen, PaintMargin and NoteFullClear on a FirstOpenFields, and whole KeepFirstOpenLines
 * calls whose output is read back through a pipe. Many cases use 24 rows and margin 5, which makes
 * 19 the last remote row that fits. The last test also relies on process-wide state: the divider
 * ask must be 0 on entry, and each KeepFirstOpenLines call resets both it and the cursor row.
 */
#include "cli/app/attach_ends/first_open.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/app/attach_ends/attach_divider.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/testutil/attach_testutil.h"

#include "cli/internal/terminal/cursor/cursor.h"
#include "cli/internal/terminal/screen_grid/grid.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::attach_ends {
using session::FirstOpenFields;

namespace first_open_test {
namespace {

namespace pty = protocol::pty;

// n must not be negative, as the cast would turn it into a huge length.
std::string Nl(int n) { return std::string(static_cast<std::size_t>(n), '\n'); }

// The wanted bytes are spelled out instead of taken from FirstOpenScrollSeq, so an error in that
// function shows here. Row 50 of 40 is first bounded to 40, which gives 40 - 5 - 1 = 34 line
// feeds.
TEST(ArmFirstOpen, Table) {
  struct Row {
    const char* name;
    int row, term_rows;
    bool trell;
    int margin;
    std::string bytes;
  };
  const Row rows[] = {
      // Nothing scrolls: the cursor is only put back on its row, at column 1.
      {"nothing above", 1, 24, false, 0, "\x1b[1;1H"},
      {"unknown row", 0, 24, false, 0, ""},
      {"three lines fit as they stand", 4, 24, false, 3, "\x1b[4;1H"},
      {"five lines fit as they stand", 6, 24, false, 5, "\x1b[6;1H"},
      {"six lines: one scrolls", 7, 24, false, 5, "\x1b[24;1H" + Nl(1) + "\x1b[6;1H"},
      {"row 13 of 24", 13, 24, false, 5, "\x1b[24;1H" + Nl(7) + "\x1b[6;1H"},
      {"row 20 of 40", 20, 40, false, 5, "\x1b[40;1H" + Nl(14) + "\x1b[6;1H"},
      {"row past the bottom is bounded", 50, 40, false, 5, "\x1b[40;1H" + Nl(34) + "\x1b[6;1H"},
      {"trell mode keeps nothing", 13, 24, true, 0, ""},
  };
  for (const Row& r : rows) {
    // box_rows keeps its default of 0, so no blanking comes before the scroll.
    FirstOpenArm a = ArmFirstOpen(r.row, r.term_rows, r.trell);
    EXPECT_EQ(a.margin, r.margin) << r.name;
    EXPECT_EQ(a.bytes, r.bytes) << r.name;
  }
}

// The connecting box drawn on the bottom rows before the attach is blanked
// before a scroll would carry it up, from the cursor's row down only.
TEST(ArmFirstOpen, BlanksTheBoxRowsBeforeAScroll) {
  // Both ends are included, and from > to gives an empty string.
  auto blank = [](int from, int to) {
    std::string out;
    for (int r = from; r <= to; ++r) out += "\x1b[" + std::to_string(r) + ";1H\x1b[2K";
    return out;
  };
  // The box of 6 covers rows 19 to 24, all below the cursor on row 13, so all of it is blanked.
  EXPECT_EQ(ArmFirstOpen(13, 24, false, 6).bytes, blank(19, 24) + FirstOpenScrollSeq(13, 24));
  // Here the box would begin on row 19, above the cursor, so blanking starts at the cursor's row
  // 20.
  EXPECT_EQ(ArmFirstOpen(20, 24, false, 6).bytes, blank(20, 24) + FirstOpenScrollSeq(20, 24))
      << "the kept lines above the cursor stay";
  EXPECT_EQ(ArmFirstOpen(4, 24, false, 6).bytes, "\x1b[4;1H") << "nothing scrolls: the box stays for the attach";
  EXPECT_EQ(ArmFirstOpen(13, 24, false, 0).bytes, FirstOpenScrollSeq(13, 24));
}

TEST(ScrollOffSeq, CountsNewlines) {
  EXPECT_EQ(ScrollOffSeq(24, 3), "\x1b[24;1H\n\n\n");
  EXPECT_EQ(ScrollOffSeq(24, 0), "");
  // A negative count has to be stopped before it is cast to an unsigned length.
  EXPECT_EQ(ScrollOffSeq(24, -1), "");
}

// Covers the three treatments: absolute rows gain the margin, the full clear becomes a clear below
// it, and the rest passes unchanged. An empty row and row 0 both give 1 + 5 = 6, and a row that is
// no number is left alone.
TEST(ShiftCSI, Table) {
  struct Row {
    std::string params;
    char final_byte;
    std::string want;
  };
  const Row rows[] = {
      {"", 'H', "\x1b[6H"},
      {"3;10", 'H', "\x1b[8;10H"},
      {"0;4", 'f', "\x1b[6;4f"},
      {"2", 'J', "\x1b[6;1H\x1b[J"},
      {"5", 'd', "\x1b[10d"},
      {"?25", 'l', "\x1b[?25l"},
      {"2", 'K', "\x1b[2K"},
      {"x;3", 'H', "\x1b[x;3H"},
      {"1;24", 'r', "\x1b[1;24r"},
      {"3", 'A', "\x1b[3A"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ShiftCSI(r.params, r.final_byte, 5), r.want) << r.params << r.final_byte;
  }
}

TEST(MarginBreaks, Table) {
  struct Row {
    const char* name;
    std::string body;
    bool replay;
    bool breaks;
  };
  // 24 remote rows, margin 5: rows above 19 cannot be shown shifted.
  const Row rows[] = {
      {"plain text", "hello\r\nworld\r\n", false, false},
      {"row 19 fits", "\x1b[19;1Hx", false, false},
      {"row 20 breaks", "\x1b[20;1Hx", false, true},
      {"line feeds from a known row", "\x1b[18;1H\n", false, false},
      {"line feeds past the limit", "\x1b[18;1H\n\n", false, true},
      {"line feeds from an unknown row", "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n", false, false},
      {"live full clear", "\x1b[2J\x1b[H", false, true},
      {"replay's own clear and home", "\x1b[2J\x1b[Hprompt$ ", true, false},
      {"replay clear without home", "\x1b[2Jx", true, true},
      {"VPA past the limit", "\x1b[21d", false, true},
      {"a row that is no number", "\x1b[x;1H", false, false},
      {"erase line", "\x1b[2K", false, false},
  };
  for (const Row& r : rows) {
    // The limit is 24 - 5 = 19. From row 18 one line feed reaches 19 and fits, while a second
    // reaches 20 and breaks. Feeds with no row named before them are never counted, however many
    // there are.
    EXPECT_EQ(MarginBreaks(r.body, r.replay, 24, 5), r.breaks) << r.name;
  }
}

// An unfinished ESC ] sequence stays in the body, since only a lone ESC or an unfinished CSI is
// held back.
TEST(SplitTrailingCSI, Table) {
  struct Row {
    std::string in, body, tail;
  };
  const Row rows[] = {
      {"abc", "abc", ""},
      {"abc\x1b", "abc", "\x1b"},
      {"abc\x1b[1", "abc", "\x1b[1"},
      {"abc\x1b[1H", "abc\x1b[1H", ""},
      {"abc\x1b]0;t", "abc\x1b]0;t", ""},
  };
  for (const Row& r : rows) {
    // The result holds views into r.in, which outlives them here; a temporary string would leave
    // them dangling.
    TrailingSplit s = SplitTrailingCSI(r.in);
    EXPECT_EQ(s.body, r.body) << r.in;
    EXPECT_EQ(s.tail, r.tail) << r.in;
  }
}

TEST(ShiftFirstOpen, LiveBytesAreShifted) {
  FirstOpenFields f;
  f.rows.store(5);
  // With no tracker the margin cannot shrink, so the check below sees the 5 that was stored. Rows
  // 1 and 3 become 6 and 8, and column 10 stays.
  EXPECT_EQ(ShiftFirstOpen(f, pty::kLiveOutput, "\x1b[H$ \x1b[3;10Hx\x1b[?25l", 24, nullptr),
            "\x1b[6H$ \x1b[8;10Hx\x1b[?25l");
  EXPECT_EQ(f.rows.load(), 5);
}

TEST(ShiftFirstOpen, SplitSequenceWaitsForItsEnd) {
  FirstOpenFields f;
  f.rows.store(5);
  // The unfinished "\x1b[1" is kept in f.carry and left out of the output.
  EXPECT_EQ(ShiftFirstOpen(f, pty::kLiveOutput, "ab\x1b[1", 24, nullptr), "ab");
  // The carry is put in front, which makes "\x1b[1;2Hc", and row 1 becomes 6. Rewriting the halves
  // separately would miss the row.
  EXPECT_EQ(ShiftFirstOpen(f, pty::kLiveOutput, ";2Hc", 24, nullptr), "\x1b[6;2Hc");
}

TEST(ShiftFirstOpen, BreakScrollsTheKeptLinesAway) {
  cursor::Tracker trk(24, 80);
  FirstOpenFields f;
  f.rows.store(5);
  // The tracker gets the remote's own position, without the margin; `back` must repeat it in the
  // same terms.
  trk.Feed("\x1b[3;7H");
  // This harmless frame is needed first, because `back` is filled only at the end of a shifted
  // frame.
  EXPECT_EQ(ShiftFirstOpen(f, pty::kLiveOutput, "x", 24, &trk), "x");
  EXPECT_EQ(f.back, "\x1b[3;7H");
  const std::string bytes = "\x1b[20;1Hbottom";
  // Row 20 is past 19, so the five kept lines scroll off, the cursor returns to its earlier place
  // and the frame follows unshifted.
  EXPECT_EQ(ShiftFirstOpen(f, pty::kLiveOutput, bytes, 24, &trk), ScrollOffSeq(24, 5) + "\x1b[3;7H" + bytes);
  EXPECT_EQ(f.rows.load(), 0);
  // Given up for good: nothing is shifted after.
  EXPECT_EQ(ShiftFirstOpen(f, pty::kLiveOutput, "\x1b[H", 24, &trk), "\x1b[H");
}

TEST(ShiftFirstOpen, MarginShrinksAsTheCursorNearsTheBottom) {
  cursor::Tracker trk(24, 80);
  FirstOpenFields f;
  f.rows.store(5);
  trk.Feed("\x1b[21;1H");  // row 20 (0-based): 3 rows left below
  (void)ShiftFirstOpen(f, pty::kLiveOutput, "x", 24, &trk);
  // The frame "x" names no row and breaks nothing; the tracker alone lowers the margin, to min(5,
  // 24 - 20 - 1) = 3.
  EXPECT_EQ(f.rows.load(), 3);
}

TEST(ShiftFirstOpen, AlternateScreenAndRepaintGiveItUp) {
  for (auto [type, bytes] : {std::pair<std::uint8_t, std::string>{pty::kLiveOutput, "\x1b[?1049h\x1b[H"},
                             {pty::kRepaintOutput, "\x1b[H"}}) {
    FirstOpenFields f;
    f.rows.store(5);
    // The bytes come back exactly as given, with no scroll in front, unlike the break caused by a
    // row that does not fit.
    EXPECT_EQ(ShiftFirstOpen(f, type, bytes, 24, nullptr), bytes);
    EXPECT_EQ(f.rows.load(), 0);
  }
}

TEST(ShiftFirstOpen, ReplayClearAndHomeKeepsTheMargin) {
  FirstOpenFields f;
  f.rows.store(5);
  // The clear turns into a move to row 6 and an erase downwards, and the home after it also goes
  // to row 6.
  EXPECT_EQ(ShiftFirstOpen(f, pty::kReplayOutput, "\x1b[2J\x1b[H$ ", 24, nullptr), "\x1b[6;1H\x1b[J\x1b[6H$ ");
  EXPECT_EQ(f.rows.load(), 5);
  FirstOpenFields live;
  live.rows.store(5);
  // The same bytes sent live end the margin. No frame was shifted before, so `back` is empty and
  // the scroll is followed directly by the frame.
  EXPECT_EQ(ShiftFirstOpen(live, pty::kLiveOutput, "\x1b[2J\x1b[H$ ", 24, nullptr),
            ScrollOffSeq(24, 5) + "\x1b[2J\x1b[H$ ");
  EXPECT_EQ(live.rows.load(), 0);
}

TEST(PaintMargin, KeptRowsFollowTheFilledScreen) {
  FirstOpenFields f;
  f.rows.store(5);
  // 10 rows; text down to row 6 (0-based), cursor on row 2.
  screen_grid::Grid g = screen_grid::Parse("a\r\nb\r\nc\x1b[7;1Hd\x1b[3;1H", 10, 10);
  // The lowest text, on row 6, counts rather than the cursor on row 2: 10 - 6 - 1 = 3 rows stay
  // and 5 - 3 = 2 scroll off.
  PaintMarginStep step = PaintMargin(f, 0, 10, g);
  EXPECT_EQ(step.kept, 3);  // rows 7..9 free
  EXPECT_EQ(step.bytes, ScrollOffSeq(10, 2));
  EXPECT_EQ(f.rows.load(), 3);

  f.cleared.store(true);
  // This step starts from the 3 rows left by the one before, so the noted clear scrolls 3 lines
  // and not 5.
  step = PaintMargin(f, 0, 10, g);
  EXPECT_EQ(step.kept, 0);
  EXPECT_EQ(step.bytes, ScrollOffSeq(10, 3));
  EXPECT_EQ(f.rows.load(), 0);
}

TEST(NoteFullClear, LiveClearOnly) {
  FirstOpenFields f;
  // A margin has to stand, since with 0 rows NoteFullClear returns before it looks at the bytes.
  f.rows.store(3);
  // The replay goes first because NoteFullClear never lowers the flag; after the live clear this
  // check could not tell the two apart.
  NoteFullClear(f, pty::kReplayOutput, "\x1b[2J");
  EXPECT_FALSE(f.cleared.load());
  NoteFullClear(f, pty::kLiveOutput, "x\x1b[2J");
  EXPECT_TRUE(f.cleared.load());
}

}  // namespace
}  // namespace first_open_test
}  // namespace vantel::app::attach_ends

namespace vantel::app::attach_ends {
namespace first_open_test {
namespace {

using testutil::ReadAvailable;

// The first attach takes the probed row (and the picker's divider ask) once.
TEST(KeepFirstOpenLines, TakesTheRowOrTheDividerOnce) {
  // The pipe takes the terminal's place. Every block reads its output before the next one writes,
  // so bytes do not run over.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  {
    attach::AttachSession s;
    s.out.out_fd = fds[1];
    // Fixes the height at 24 rows, so the expected bytes do not depend on where the test runs.
    s.stream.hooks.terminal_size = [] { return session::WireSize{80, 24}; };
    SetCursorRowAtOpen(13);
    KeepFirstOpenLines(s);
    // Compares just the end, because erased box rows may come before the scroll.
    EXPECT_TRUE(testutil::ReadAvailable(fds[0]).ends_with(FirstOpenScrollSeq(13, 24)));
    EXPECT_EQ(s.first_open.rows.load(), 5);
    EXPECT_EQ(s.first_open.open_row.load(), 6);
    EXPECT_EQ(TakeCursorRowAtOpen(), 0) << "taken";
  }
  {
    // Nothing to scroll: the cursor is still put where the remote screen
    // begins (a box painted before the attach may have moved it).
    attach::AttachSession s;
    s.out.out_fd = fds[1];
    s.stream.hooks.terminal_size = [] { return session::WireSize{80, 24}; };
    SetCursorRowAtOpen(3);
    KeepFirstOpenLines(s);
    // Compared whole: row 3 needs no scroll, and without one no box rows are erased either.
    EXPECT_EQ(testutil::ReadAvailable(fds[0]), "\x1b[3;1H");
    EXPECT_EQ(s.first_open.rows.load(), 2);
    EXPECT_EQ(s.first_open.open_row.load(), 3);
  }
  {
    attach::AttachSession s;
    s.out.out_fd = fds[1];
    s.stream.hooks.terminal_size = [] { return session::WireSize{80, 24}; };
    SetCursorRowAtOpen(13);
    // The stored value is 1 + the kind, so 2 asks for kind 1.
    DividerArm().store(2);  // an opened session, after the picker
    KeepFirstOpenLines(s);
    const std::string drawn = testutil::ReadAvailable(fds[0]);
    EXPECT_EQ(DividerArm().load(), 0) << "taken";
    EXPECT_NE(drawn, FirstOpenScrollSeq(13, 24)) << "the divider, not the kept lines";
    // Without this check, writing nothing at all would satisfy the comparison above.
    EXPECT_NE(drawn, "");
    // The remote screen begins below the divider's row.
    EXPECT_EQ(s.first_open.rows.load(), 13);
    // The divider's margin of 13 is not held to the five-line bound of the kept lines, and the
    // open row is again one below it.
    EXPECT_EQ(s.first_open.open_row.load(), 14);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace first_open_test
}  // namespace vantel::app::attach_ends
