#include "cli/app/session/dock_seq.h"

#include <gtest/gtest.h>

#include <string>

#include "base/format.h"

namespace vantel::app::session {
namespace dock_seq_test {
namespace {

TEST(DockSeq, ReserveAtThirtyRowsPushesTheScreenUpByTheStrip) {
  EXPECT_EQ(dockReserveSeq(30, 5, 5),
            "\x1b" "7" "\x1b[30;1H\n\n\n\n\n\x1b[1;25r" "\x1b" "8" "\x1b[5A" "\x1b" "7" "\x1b[>0u");
  EXPECT_EQ(dockReserveSeq(30, 5, 9), dockReserveSeq(30, 5, 5)) << "never more than the strip";
}

TEST(DockSeq, ReservePushesOnlyTheCoveredRows) {
  EXPECT_EQ(dockReserveSeq(30, 5, 2), "\x1b" "7" "\x1b[30;1H\n\n\x1b[1;25r" "\x1b" "8" "\x1b[2A" "\x1b" "7" "\x1b[>0u");
  // A screen whose content ends above the strip is not moved at all.
  EXPECT_EQ(dockReserveSeq(30, 5, 0), "\x1b" "7" "\x1b[1;25r" "\x1b" "8" "\x1b" "7" "\x1b[>0u");
}

TEST(DockSeq, RegionReleaseAndLockSequences) {
  EXPECT_EQ(dockRegionSeq(30, 5), "\x1b" "7\x1b[1;25r\x1b" "8");
  EXPECT_EQ(dockRegionSeq(30, 0), "\x1b" "7\x1b[r\x1b" "8");
  const std::string cleared = "\x1b[?25l\x1b[29;1H\x1b[2K\x1b[30;1H\x1b[2K";
  EXPECT_EQ(dockReleaseSeq(30, 2, true), cleared + "\x1b[r\x1b[<u");
  EXPECT_EQ(dockReleaseSeq(30, 2, false), cleared + "\x1b[r");
  EXPECT_EQ(dockLockTransition(30, 2), cleared + "\x1b[r");
}

TEST(DockSeq, ResizeGrowsByScrollingAndShrinksByClearing) {
  EXPECT_EQ(dockResizeSeq(30, 5, 12),
            "\x1b[r\x1b[30;1H\n\n\n\n\n\n\n\x1b[1;18r" "\x1b" "8" "\x1b[7A" "\x1b" "7");
  std::string shrink = "\x1b[?25l";
  for (int r = 19; r <= 30; ++r) shrink += base::Sprintf("\x1b[%d;1H\x1b[2K", r);
  EXPECT_EQ(dockResizeSeq(30, 12, 5), shrink + "\x1b[1;25r\x1b" "8");
}

TEST(DockSeq, FrameTailByFocus) {
  EXPECT_EQ(dockFrameTail(true, 30, 5, "\x1b[28;3H"), "\x1b" "7\x1b[1;25r\x1b" "8");
  EXPECT_EQ(dockFrameTail(false, 30, 5, "\x1b[28;3H"), "\x1b" "7\x1b[1;25r\x1b[28;3H");
  EXPECT_EQ(dockFrameTail(false, 30, 0, ""), "\x1b" "7\x1b[r");
  EXPECT_EQ(dockCaretSeq(28, 3), "\x1b[28;3H");
  EXPECT_EQ(dockCaretSeq(0, 3), "");
  EXPECT_EQ(dockCaretSeq(28, 0), "");
}

// With the box's focus the remote cursor comes back before a chunk and the
// caret after it; with the remote's only the region is set again, its
// cursor kept.
TEST(DockSeq, ChunkWrapByFocus) {
  const DockChunkWrap box = dockChunkWrap(false, 30, 5, "\x1b[28;3H");
  EXPECT_EQ(box.head, "\x1b" "8");
  EXPECT_EQ(box.tail, dockFrameTail(false, 30, 5, "\x1b[28;3H"));
  const DockChunkWrap remote = dockChunkWrap(true, 30, 5, "");
  EXPECT_EQ(remote.head, "");
  EXPECT_EQ(remote.tail, "\x1b" "7\x1b[1;25r\x1b" "8");
}

TEST(DockSeq, ClampRows) {
  struct Case {
    bool strip;
    int rows, input, strip_rows, held, want;
  };
  const Case cases[] = {
      // A six-row reconnect box above a one-row box: the rows left above.
      {true, 30, 1, 5 + 6, 0, 19},
      // The box hidden by a three-row panel: 27 free is not below the cap.
      {true, 30, 1, 0 + 3, 0, 25},
      {true, 30, 1, 5, 0, 25},
      // Under 20 rows nothing is taken from the remote.
      {true, 19, 1, 5, 0, 14},
      {true, 19, 1, 0, 0, 19},
      // Without the strip: the held panel's clamp.
      {false, 30, 1, 5, 0, 0},
      {false, 24, 1, 5, 20, 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DockClampRows(c.strip, c.rows, c.input, c.strip_rows, c.held), c.want)
        << c.strip << " " << c.rows << " " << c.strip_rows;
  }
}

TEST(DockSeq, WireRowsAndInputRows) {
  EXPECT_EQ(DockWireRows(19, 1), 19);
  EXPECT_EQ(DockWireRows(20, 1), 15);
  EXPECT_EQ(DockWireRows(30, 1), 25);
  EXPECT_EQ(DockWireRows(30, 8), 18);
  EXPECT_EQ(DockWireRows(20, 6), 10);
  // A wrapping line grows a one-row box in one step: 6 at 20 rows, 8 at 30.
  EXPECT_EQ(DockWantedInputRows(false, 2, 1, 20), 6);
  EXPECT_EQ(DockWantedInputRows(false, 2, 1, 30), 8);
  EXPECT_EQ(DockWantedInputRows(false, 2, 1, 22), 8);
  EXPECT_EQ(DockWantedInputRows(false, 1, 1, 30), 1);
  // It stays grown while the line is not empty, and shrinks when emptied.
  EXPECT_EQ(DockWantedInputRows(false, 1, 8, 30), 8);
  EXPECT_EQ(DockWantedInputRows(true, 0, 8, 30), 1);
  EXPECT_EQ(DockBoxRows(0), 5);
  EXPECT_EQ(DockBoxRows(6), 10);
}

}  // namespace
}  // namespace dock_seq_test
}  // namespace vantel::app::session
