// The wire size: rows kept for the dock and the composer box, the remote
// screen's moving edge and its clearing, the owed resize as it reaches the
// far end of a socket, and the keep-rows crop.
#include "cli/app/session/attach_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "base/unix_socket.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::session {
namespace attach_rows_test {
namespace {

// Taken from the code under test, so the threshold cases move with the reserve; cases with literal
// rows, such as 40 giving 34, need it to be 6.
const int kR = BoxReserve();

TEST(AttachRows, BoxReserveIsTheEmptyComposeBox) {
  // Spacer, hint row, the extra row, top border, one input row, bottom border.
  EXPECT_EQ(BoxReserve(), 6);
  // A default layout must carry the same reserve, since the cases that pass an empty layout rely
  // on it.
  EXPECT_EQ(RowsLayout{}.box_reserve, BoxReserve());
}

TEST(AttachRows, WireRows) {
  // With the dock on, the input rows plus 4 go once the screen has 20 rows: 40 - (2 + 4) = 34,
  // while 19 stays 19. Without it, the alternate screen gives up the box reserve only if 10 rows
  // are left: 16 becomes 10, but 15 stays 15. A nested client or trell gives up nothing.
  struct Case {
    std::string name;
    int rows;
    bool alt;
    RowsLayout layout;
    int want;
  } cases[] = {
      {"plain", 24, false, {}, 24},
      {"dock, 2 input rows", 40, false, {.dock_enabled = true, .dock_input_rows = 2}, 34},
      {"dock, 0 input rows counts 1", 40, false, {.dock_enabled = true}, 35},
      {"dock under 20 rows", 19, false, {.dock_enabled = true, .dock_input_rows = 2}, 19},
      {"dock at 20 rows", 20, true, {.dock_enabled = true, .dock_input_rows = 1}, 15},
      {"alternate at reserve + 10", kR + 10, true, {}, 10},
      {"alternate one row fewer", kR + 9, true, {}, kR + 9},
      {"alternate, nested client", 40, true, {.nested = true}, 40},
      {"primary screen keeps all", 40, false, {}, 40},
      {"trell keeps all", 40, true, {.trell = true, .dock_enabled = true, .dock_input_rows = 3}, 40},
      {"other reserve", 30, true, {.box_reserve = 3}, 27},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WireRows(c.rows, c.alt, c.layout), c.want) << c.name;
    // Kept and reserved rows must add up to the local rows in each case: 34 + 6 = 40 for the dock
    // with two input rows.
    EXPECT_EQ(WireReserved(c.rows, c.alt, c.layout), c.rows - c.want) << c.name;
  }
}

TEST(AttachRows, WireSizeUsesKeptRows) {
  WireState wire;
  EXPECT_EQ(WireSizeFor(80, 40, {}, wire), (WireSize{80, 40}));
  wire.remote_alt = true;
  EXPECT_EQ(WireSizeFor(80, 40, {}, wire), (WireSize{80, 34}));
  // A kept count alone changes nothing; it needs keep_on as well, so the size is still 40 - 6 =
  // 34.
  wire.keep_rows = 50;
  EXPECT_EQ(WireSizeFor(80, 40, {}, wire), (WireSize{80, 34})) << "keep-rows off";
  // Now the kept rows replace the computed ones outright: 50 goes out although the local terminal
  // has only 40, and no reserve is taken off.
  wire.keep_on = true;
  EXPECT_EQ(WireSizeFor(80, 40, {}, wire), (WireSize{80, 50}));
  // Zero stands for a count not yet known, so the size falls back to the reserve rule rather than
  // sending 0 rows.
  wire.keep_rows = 0;
  EXPECT_EQ(WireSizeFor(80, 40, {}, wire), (WireSize{80, 34})) << "kept rows not known yet";
}

TEST(AttachRows, FollowRemoteScreen) {
  WireState wire;
  const RowsLayout plain;
  // Entering on 40 rows with reserve 6: rows 35 to 40 lie below the new region.
  EXPECT_EQ(FollowRemoteScreen(wire, true, 40, plain), (ScreenMove{true, 35, 40}));
  EXPECT_TRUE(wire.remote_alt.load());
  EXPECT_EQ(FollowRemoteScreen(wire, true, 40, plain), ScreenMove{}) << "no change";
  // Leaving moves the edge down; nothing to clear.
  EXPECT_EQ(FollowRemoteScreen(wire, false, 40, plain), (ScreenMove{true, 0, 0}));
  EXPECT_FALSE(wire.remote_alt.load());
  // Too short for a reserve, or a nested client: the edge stays.
  EXPECT_EQ(FollowRemoteScreen(wire, true, kR + 9, plain), ScreenMove{});
  // Set back by hand so that the next call is again a change of screen; its empty answer then
  // comes from the nested layout and not from an unchanged state.
  wire.remote_alt = false;
  EXPECT_EQ(FollowRemoteScreen(wire, true, 40, RowsLayout{.nested = true}), ScreenMove{});
}

TEST(AttachRows, WithClearPutsTheCursorBack) {
  cursor::Tracker tracker(40, 80);
  // Leaves the cursor at row 5, column 7 (1-based), the position the cleared frame has to end
  // with.
  tracker.Feed("\x1b[?1049h\x1b[5;7H");
  // Clearing moves the cursor to each of rows 38 to 40, so without the final move the next output
  // would land on row 40.
  EXPECT_EQ(WithClear({true, 38, 40}, "frame", &tracker),
            "frame\x1b[38;1H\x1b[2K\x1b[39;1H\x1b[2K\x1b[40;1H\x1b[2K\x1b[5;7H");
  EXPECT_EQ(WithClear({true, 0, 0}, "frame", &tracker), "frame");
  // With no tracker there is no position to go back to, so the rows are left uncleared.
  EXPECT_EQ(WithClear({true, 38, 40}, "frame", nullptr), "frame");
}

// The owed resize as the daemon's end of the stream reads it.
TEST(AttachRows, WriteOwedSize) {
  // The rows sent are the size less the owed rows, never under 1: 24 - 5 = 19, while 24 - 30 and
  // 24 - 24 both give 1. A negative debt counts as none, so 50 with -3 stays 50.
  struct Case {
    WireSize size;
    int owed;
    std::uint16_t want_rows;
  } cases[] = {
      {{80, 24}, 5, 19},
      {{80, 24}, 30, 1},
      {{80, 24}, 24, 1},
      {{80, 24}, 0, 24},
      {{132, 50}, -3, 50},
  };
  for (const Case& c : cases) {
    auto pair = base::SocketPair();
    ASSERT_TRUE(pair.ok());
    auto [ours, theirs] = *pair;
    WireState wire;
    ASSERT_TRUE(WriteOwedSize(*ours, true, c.size, c.owed, wire).ok());
    auto frame = protocol::ReadPTYFrame(*theirs);
    ASSERT_TRUE(frame.ok());
    EXPECT_EQ(frame->type, protocol::pty::kResize);
    std::string want;
    // The payload is columns, then rows, each as two bytes with the high one first: 132 columns go
    // out as 0x00 0x84.
    for (std::uint16_t v : {c.size.cols, c.want_rows}) {
      want.push_back(static_cast<char>(v >> 8));
      want.push_back(static_cast<char>(v & 0xff));
    }
    EXPECT_EQ(frame->payload, want) << c.owed;
    EXPECT_EQ(wire.cols.load(), c.size.cols);
  }
}

TEST(AttachRows, ViewerOwesNoResize) {
  auto pair = base::SocketPair();
  ASSERT_TRUE(pair.ok());
  auto [ours, theirs] = *pair;
  WireState wire;
  // The false flag marks a viewer: the call succeeds, but neither writes a frame nor records a
  // width.
  ASSERT_TRUE(WriteOwedSize(*ours, false, {80, 24}, 5, wire).ok());
  EXPECT_EQ(wire.cols.load(), 0u);
  // The next frame on the stream is the one written after, not a resize.
  ASSERT_TRUE(protocol::WriteResize(*ours, 1, 2).ok());
  auto frame = protocol::ReadPTYFrame(*theirs);
  ASSERT_TRUE(frame.ok());
  // The length is given because the text holds zero bytes; without it the string would end before
  // the first one.
  EXPECT_EQ(frame->payload, std::string("\0\1\0\2", 4));
}

TEST(AttachRows, RepaintPayloadRewrapsReplaysOfAnotherWidth) {
  WireState wire;
  NoteWireSize(wire, 4, 24);
  EXPECT_EQ(WireWidth(true, wire), 4u);
  EXPECT_EQ(WireWidth(false, wire), 0u) << "a viewer's width is the writer's";
  // Only a replay with a known width that differs from the local one is changed. Drawn at 4
  // columns, "abcdef" broke after "abcd"; on 10 columns it would run on, so the break is written
  // out.
  struct Case {
    std::string name;
    bool replay;
    std::uint32_t wire_width;
    int local_cols;
    std::string want;
  } cases[] = {
      {"replay drawn narrower", true, 4, 10, "abcd\r\nef"},
      {"replay at the local width", true, 4, 4, "abcdef"},
      {"live output", false, 4, 10, "abcdef"},
      {"width unknown", true, 0, 10, "abcdef"},
  };
  for (const Case& c : cases) EXPECT_EQ(RepaintPayload(c.replay, "abcdef", c.wire_width, c.local_cols), c.want) << c.name;
}

TEST(AttachRows, KeepCrop) {
  // A crop needs more kept rows than the remote has: 50 over 40 crops, 50 over 50 does not. It
  // takes the remote's columns and the kept rows. The row limit is inclusive, so 1000 passes and
  // 1001 does not.
  struct Case {
    std::string name;
    bool on;
    std::uint32_t kept;
    WireSize remote;
    KeepCrop want;
  } cases[] = {
      {"pty 50 rows, 40 remote", true, 50, {80, 40}, {80, 50, true, true}},
      {"enough remote rows", true, 50, {80, 50}, {}},
      {"more remote rows", true, 50, {80, 60}, {}},
      {"off", false, 50, {80, 40}, {}},
      {"not known", true, 0, {80, 40}, {}},
      {"kept over 1000", true, 1001, {80, 40}, {}},
      {"kept at 1000", true, 1000, {80, 40}, {80, 1000, true, true}},
      {"columns over 1000", true, 50, {1001, 40}, {}},
  };
  for (const Case& c : cases) {
    WireState wire;
    wire.keep_on = c.on;
    wire.keep_rows = c.kept;
    EXPECT_EQ(KeepCropFor(wire, c.remote), c.want) << c.name;
  }
}

}  // namespace
}  // namespace attach_rows_test
}  // namespace vantel::app::session
