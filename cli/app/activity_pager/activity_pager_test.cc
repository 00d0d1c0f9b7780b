/*
 * Tests the pager's behaviour from key to outcome: what one key does to the cursor, which row is
 * selected at the start, and what a whole run writes, opens and returns. The first two are checked
 * as plain functions. For the run, the PagerRun fixture queues input on a channel and passes hooks
 * that record each call, so no terminal is involved. Expected frames come from PaintActivityPager,
 * whose own output is checked in the frame tests.
 */
#include "cli/app/activity_pager/activity_pager.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::app::activity_pager {
namespace activity_pager_test {
namespace {

using key_parse::ArrowResult;

constexpr const char* kOwnSid = "5e55104a000000000000000000000001";
constexpr const char* kASid = "a0a0a0a0aaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* kBSid = "b1b2b3b4b5b6b7b8b9babbbcbdbebfb0";

// The name is the same in each record; tests tell sessions apart by sid, which is what the open
// hook records.
protocol::ActivityRecord Record(std::string path, std::string state, std::string sid) {
  protocol::ActivityRecord r;
  r.path = std::move(path);
  r.state = std::move(state);
  r.session = {.user = "alice", .sid = std::move(sid), .name = "n"};
  return r;
}

// The blocked record stands last, at index 2, so a run over this table starts with the cursor
// there.
const std::vector<protocol::ActivityRecord> kTable = {Record("", "working", kOwnSid), Record("a", "working", kASid),
                                                      Record("a/b", "blocked", kBSid)};

TEST(ActivityKeys, OneKey) {
  struct Case {
    std::string name;
    ArrowResult kind;
    unsigned char b;
    int cursor;
    KeyStep want;
  };
  // The expected step holds the cursor, whether the pager ends, and whether it opens the selected
  // row: Enter sets both flags, q only the first. The table has 3 rows, so index 2 is the last.
  const Case cases[] = {
      {"up", key_parse::ArrowUp, 'A', 2, {1, false, false}},
      {"up stops at the first row", key_parse::ArrowUp, 'A', 0, {0, false, false}},
      {"k", key_parse::ArrowPlain, 'k', 1, {0, false, false}},
      {"down", key_parse::ArrowDown, 'B', 0, {1, false, false}},
      {"down stops at the last row", key_parse::ArrowDown, 'B', 2, {2, false, false}},
      {"j", key_parse::ArrowPlain, 'j', 1, {2, false, false}},
      {"left", key_parse::ArrowLeft, 'D', 1, {1, false, false}},
      {"right", key_parse::ArrowRight, 'C', 1, {1, false, false}},
      {"a sequence under way", key_parse::ArrowNone, '[', 1, {1, false, false}},
      {"page down", key_parse::ArrowPageDown, '~', 1, {1, false, false}},
      {"carriage return opens", key_parse::ArrowPlain, '\r', 1, {1, true, true}},
      {"line feed opens", key_parse::ArrowPlain, '\n', 2, {2, true, true}},
      {"q closes", key_parse::ArrowPlain, 'q', 1, {1, true, false}},
      {"ctrl+c closes", key_parse::ArrowPlain, 3, 1, {1, true, false}},
      {"a bare esc closes", key_parse::ArrowPlain, 27, 1, {1, true, false}},
      {"another byte", key_parse::ArrowPlain, 'x', 1, {1, false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(ActivityKey(c.kind, c.b, c.cursor, 3), c.want) << c.name;
}

TEST(ActivityKeys, TheStartingRow) {
  auto rows = [](std::vector<std::string> states) {
    std::vector<protocol::ActivityRecord> records;
    // The first record gets the empty path of the session itself, the others one shared path, as
    // only their states and positions matter here.
    for (std::size_t i = 0; i < states.size(); ++i) records.push_back(Record(i == 0 ? "" : "p", states[i], kASid));
    return ActivityRows(records, {});
  };
  // A blocked row further down wins over the rows before it.
  EXPECT_EQ(StartCursor(rows({"working", "done", "working", "idle", "blocked"})), 4);
  EXPECT_EQ(StartCursor(rows({"blocked", "working", "done"})), 0);  // only the session itself is blocked
  // Blocked beats an error even when the error comes first; the next case shows the error chosen
  // when nothing is blocked.
  EXPECT_EQ(StartCursor(rows({"working", "error", "working", "blocked"})), 3);
  EXPECT_EQ(StartCursor(rows({"working", "done", "error"})), 2);
  EXPECT_EQ(StartCursor(rows({"working"})), 0);
}

// The pager on a key source of its own, as the attach's shared one feeds
// it, recording what it writes, opens and gives back.
class PagerRun : public ::testing::Test {
 protected:
  // All chunks are queued before the pager starts, so a run needs no second thread. A list longer
  // than the channel's buffer of 16 would not fit this scheme.
  int Run(const std::vector<protocol::ActivityRecord>& records, const std::vector<std::string>& chunks,
          bool close_input = false) {
    for (const std::string& c : chunks) EXPECT_TRUE(input_.Send(c));
    if (close_input) input_.Close();
    // The fixed size of 60 by 10 has to match the arguments given to PaintActivityPager in the
    // expectations. Written and left bytes are copied into strings, as a view need not outlive the
    // call.
    PagerHooks hooks{
        .keys = &keys_,
        .size = [] { return std::pair<int, int>(60, 10); },
        .write = [this](std::string_view b) { writes_.emplace_back(b); },
        .enter = [this] { ++entered_; },
        .leave = [this](std::string_view b, bool repaint) { left_.emplace_back(std::string(b), repaint); },
        .open = [this](const protocol::ActivitySession& s) {
          opened_.push_back(s.sid);
          return open_action_;
        },
    };
    return RunActivityPager(records, client_config::Config{}, hooks);
  }

  base::FakeClock clock_;
  base::Chan<std::string> input_{16};
  std::string pending_;
  // Declared after input_, pending_ and clock_ because it is built from them, and members are
  // initialised in order of declaration.
  key_source::PumpKeySource keys_{input_, &pending_, clock_};
  std::vector<std::string> writes_;
  int entered_ = 0;
  std::vector<std::pair<std::string, bool>> left_;
  std::vector<std::string> opened_;
  // What the open hook answers. A run is expected to return 4 unchanged, while 0 counts as a
  // failed open.
  int open_action_ = 4;
};

// Both leave the alternate screen and show the cursor again. The flag is the repaint argument:
// true when the pager closes without a switch, false when another session is opened.
const std::pair<std::string, bool> kGaveBack{"\x1b[?1049l\x1b[?25h", true};
const std::pair<std::string, bool> kSwitching{"\x1b[?1049l\x1b[?25h", false};

TEST_F(PagerRun, EnterOnTheBlockedRowSwitchesToIt) {
  // No movement is needed: Enter acts on the blocked row the pager starts on.
  EXPECT_EQ(Run(kTable, {"\r"}), 4);
  EXPECT_EQ(opened_, std::vector<std::string>{kBSid});
  EXPECT_EQ(entered_, 1);
  ASSERT_EQ(writes_.size(), 2u);  // the screen switch, then the one frame
  EXPECT_EQ(writes_[0], "\x1b[?1049h\x1b[?25l");
  EXPECT_EQ(writes_[1], PaintActivityPager(ActivityRows(kTable, {}), 2, 60, 10));
  EXPECT_EQ(left_, (std::vector<std::pair<std::string, bool>>{kSwitching}));
}

TEST_F(PagerRun, KeysMoveAndEachRepaints) {
  // Up as a sequence, then j, then k twice: the first row, where Enter
  // opens nothing.
  EXPECT_EQ(Run(kTable, {"\x1b[A", "j", "kk", "\r"}), 0);
  EXPECT_TRUE(opened_.empty());
  const std::vector<ActivityRow> rows = ActivityRows(kTable, {});
  // The switch, the first frame, then one frame after each of the six bytes.
  ASSERT_EQ(writes_.size(), 8u);
  // Index 0 is the screen switch and 1 the first frame, so 3 is the frame after "[" and 4 the one
  // after "A".
  EXPECT_EQ(writes_[3], PaintActivityPager(rows, 2, 60, 10));  // ESC and [ move nothing
  EXPECT_EQ(writes_[4], PaintActivityPager(rows, 1, 60, 10));
  EXPECT_EQ(writes_.back(), PaintActivityPager(rows, 0, 60, 10));
  EXPECT_EQ(left_, (std::vector<std::pair<std::string, bool>>{kGaveBack}));
}

TEST_F(PagerRun, UpThenEnterOpensThatRow) {
  // Both keys arrive in one chunk, so the byte behind the arrow sequence must not be lost.
  EXPECT_EQ(Run(kTable, {"\x1b[A\r"}), 4);
  EXPECT_EQ(opened_, std::vector<std::string>{kASid});
}

TEST_F(PagerRun, CloseKeysAndTheEndOfInputOpenNothing) {
  for (const std::vector<std::string>& keys : {std::vector<std::string>{"q"}, std::vector<std::string>{"\x03"},
                                                std::vector<std::string>{"\x1b"}}) {
    // The three runs share one fixture, so the records of the previous run are dropped first.
    writes_.clear();
    left_.clear();
    EXPECT_EQ(Run(kTable, keys), 0);
    EXPECT_EQ(left_, (std::vector<std::pair<std::string, bool>>{kGaveBack}));
  }
  // Closing the input comes last, since nothing opens the channel again for a later run.
  EXPECT_EQ(Run(kTable, {"j"}, /*close_input=*/true), 0);
  EXPECT_TRUE(opened_.empty());
}

TEST_F(PagerRun, AFailedOpenGivesTheScreenBack) {
  open_action_ = 0;
  EXPECT_EQ(Run(kTable, {"\n"}), 0);
  // The open was attempted, yet the screen is given back with a repaint, just as after a close
  // key.
  EXPECT_EQ(opened_, std::vector<std::string>{kBSid});
  EXPECT_EQ(left_, (std::vector<std::pair<std::string, bool>>{kGaveBack}));
}

TEST_F(PagerRun, NoTableOnlySaysSo) {
  // Without records the message goes to the normal screen: neither enter nor leave is called.
  EXPECT_EQ(Run({}, {}), 0);
  EXPECT_EQ(writes_, std::vector<std::string>{"\r\n" + std::string(build_channel::Names().Client) +
                                              ": /activity: no activity reported yet\r\n"});
  EXPECT_EQ(entered_, 0);
  EXPECT_TRUE(left_.empty());
}

}  // namespace
}  // namespace activity_pager_test
}  // namespace vantel::app::activity_pager
