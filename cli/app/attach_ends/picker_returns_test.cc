// The picker's edges: the bytes and hand-over of a leave, the vudo
// fallback rule and the create notes.
#include "cli/app/attach_ends/picker_returns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>

#include "cli/app/testutil/attach_standin_testutil.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/composer_status.h"
#include "cli/app/attach_ends/first_open.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "cli/internal/routes/route/control_exchange.h"

namespace vantel::app::attach_ends {
namespace picker_returns_test {
namespace {

using attach::ActiveAttachFeatures;
using attach::AttachFeatures;
using attach::AttachSession;
using attach::ScopedAttachFeatures;

std::string Leave(int newlines, int height) {
  return "\x1b[?1049l\x1b[" + std::to_string(height) + ";1H" + std::string(newlines, '\n') + "\x1b[1;1H";
}

TEST(PickerLeave, BytesScrollTheUsedRowsAway) {
  struct Case {
    int start, used, height, newlines;
  } cases[] = {
      {5, 0, 40, 6},    // the start-up row wins
      {5, 10, 40, 6},   // even over rows an attach noted
      {0, 10, 40, 11},  // the rows the last attach used
      {60, 0, 40, 41},  // capped to the height
      {0, 0, 24, 2},    // nothing known: at least one row
      {0, 90, 24, 25},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LeavePickerBytes(c.start, c.used, c.height), Leave(c.newlines, c.height))
        << c.start << " " << c.used << " " << c.height;
  }
}

// The state a leave hands on: the first leave uses the start-up row, the
// next one (after an attach took the row and noted its used rows) uses them.
TEST(PickerLeave, HandsOverToTheNextAttach) {
  std::string out;
  auto write = [&out](std::string_view s) { out.append(s); };
  SetCursorRowAtOpen(5);
  PrimaryRowsUsed().store(0);
  PickedHistoryDue().store(1);
  DividerArm().store(7);
  LeavePickerForHeight(write, 1, 40);
  EXPECT_EQ(out, Leave(6, 40));
  EXPECT_EQ(DividerArm().load(), 2) << "1 + the argument";
  EXPECT_EQ(PickedHistoryDue().load(), 0);
  EXPECT_EQ(PrimaryRowsUsed().load(), 0);
  EXPECT_EQ(TakeCursorRowAtOpen(), 1) << "the attach finds row 1";

  // The attach took the row (now 0) and drew ten rows.
  PrimaryRowsUsed().store(10);
  out.clear();
  LeavePickerForHeight(write, 0, 40);
  EXPECT_EQ(out, Leave(11, 40));
  EXPECT_EQ(DividerArm().load(), 1);

  out.clear();
  LeavePickerClearing(write);
  EXPECT_EQ(out, "\x1b[?1049l\x1b[2J\x1b[H");
  EXPECT_EQ(DividerArm().load(), 0);
  EXPECT_EQ(TakeCursorRowAtOpen(), 0);
  EXPECT_EQ(PrimaryRowsUsed().load(), 0);
}

TEST(PickerLeave, PrimaryRowsFollowTheTrackedCursor) {
  EXPECT_EQ(TrackedUsedRows(nullptr, 3), (std::pair<int, bool>{0, false}));
  cursor::Tracker t(24, 80);
  EXPECT_EQ(TrackedUsedRows(&t, 3), (std::pair<int, bool>{0, false})) << "before any output";
  PrimaryRowsUsed().store(0);
  NotePrimaryCursor(&t, 2);
  EXPECT_EQ(PrimaryRowsUsed().load(), 0) << "a tracker never fed notes nothing";

  t.Feed("a\r\nb\r\nc");  // row 2, column 1
  EXPECT_EQ(TrackedUsedRows(&t, 3), (std::pair<int, bool>{6, true}));
  NotePrimaryCursor(&t, 2);
  EXPECT_EQ(PrimaryRowsUsed().load(), 5);
  t.Feed("\r\n");  // row 3, column 0: the row holds nothing yet
  EXPECT_EQ(TrackedUsedRows(&t, 0), (std::pair<int, bool>{3, true}));
  PrimaryRowsUsed().store(0);
}

TEST(VudoFallback, OnlyTheTwoRefusalsWithBothFlags) {
  const base::Error no_host = route::sessionRefusedError(VudoNoHostReason());
  const base::Error unsupported = route::sessionRefusedError(kVudoUnsupportedReason);
  struct Case {
    bool first, requested;
    base::Error err;
    bool want;
  } cases[] = {
      {true, true, no_host, true},
      {true, true, unsupported, true},
      {false, true, unsupported, false},
      {true, false, unsupported, false},
      {true, true, route::sessionRefusedError("too many sessions"), false},
      {true, true, route::sessionRefusedError(std::string(kVudoUnsupportedReason) + "!"), false},
      {true, true, base::Error::New(std::string(kVudoUnsupportedReason)), false},
      {true, true, base::Error(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShouldFallBack(c.first, c.requested, c.err), c.want) << c.err.Text();
  }
}

TEST(CreateNotes, ShownOnceLaterNoteReplaces) {
  NoteCreated("s-empty", "");
  EXPECT_EQ(TakeCreateNote("s-empty"), "");
  NoteCreated("s1", "first");
  NoteCreated("s1", std::string(kVudoFallbackNote));
  NoteCreated("s2", "other");
  EXPECT_EQ(TakeCreateNote("s1"), kVudoFallbackNote);
  EXPECT_EQ(TakeCreateNote("s1"), "") << "a second attach shows nothing";
  EXPECT_EQ(TakeCreateNote("s2"), "other");
}

// The first attach after a pick takes the picker's hand-over: the owed
// history screens and the create note, which shows once.
//
// The first replay spends the owed screens, and it can be read before the
// attach returns: the cut of the replay counts as the screens having been owed.
std::atomic<int>& ReplayCuts() {
  static std::atomic<int> cuts{0};
  return cuts;
}

AttachFeatures CountingReplayCuts() {
  AttachFeatures features = ActiveAttachFeatures();
  features.KeepPickerHistory = [keep = features.KeepPickerHistory](AttachSession& s, std::string_view replay) {
    ReplayCuts().fetch_add(1);
    return keep ? keep(s, replay) : std::string(replay);
  };
  return features;
}

class FirstSettleTest : public testutil::AttachedOnStandin {
 protected:
  void TearDown() override {
    if (s_) clearStatusOnce(*s_);
    AttachedOnStandin::TearDown();
  }
  ScopedAttachFeatures features_{CountingReplayCuts()};
};

TEST_F(FirstSettleTest, TheFirstAttachTakesThePicksHandOver) {
  ReplayCuts().store(0);
  NoteCreated("s1", kVudoFallbackNote);
  PickedHistoryDue().store(1);
  Attach("v0.5.0");
  EXPECT_TRUE(s_->stream.history_screens_due.load() || ReplayCuts().load() == 1);
  EXPECT_EQ(PickedHistoryDue().load(), 0);
  EXPECT_TRUE(Eventually([&] { return Drawn().find(kVudoFallbackNote) != std::string::npos; })) << Drawn();
  EXPECT_EQ(TakeCreateNote("s1"), "") << "shown once";
}

TEST_F(FirstSettleTest, WithoutAPickNothingIsOwed) {
  PickedHistoryDue().store(0);
  Attach("v0.5.0");
  EXPECT_FALSE(s_->stream.history_screens_due.load());
  EXPECT_EQ(s_->status.once.now(), "");
}

}  // namespace
}  // namespace picker_returns_test
}  // namespace vantel::app::attach_ends
