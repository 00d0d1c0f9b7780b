// The bookkeeping of a reattach: the pending record from the first replay to
// its one "attach" entry, on an injected clock, the reattach information's
// plan and divider, and the divider's prefix bytes.
#include "cli/app/attach/attach_steps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/routes/conn_events/conn_events.h"
#include "cli/internal/screen_text/gap_divider/gap_divider.h"
#include "core/conn_log/conn_log.h"

namespace vantel::app::attach {
using session::WireSize;

namespace attach_steps_test {
namespace {

using namespace std::chrono_literals;

class StepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s_.args.sid = "s1";
    s_.conn_ev = conn_events::ConnEvents(conn_events::OpenConnLog(dir_.path(), clock_), "s1");
    s_.stream.clock = &clock_;
    s_.stream.hooks.terminal_size = [] { return WireSize{80, 24}; };
    s_.stream.init_line_at.store(clock_.Now().UnixNano());
  }

  std::vector<conn_log::Entry> Attaches() {
    std::vector<conn_log::Entry> out;
    for (const auto& f : std::filesystem::directory_iterator(dir_.path())) {
      for (const std::string& l : base::strings::Split(vantel::testing::ReadFileOrEmpty(f.path().string()), "\n")) {
        conn_log::Entry e;
        if (!l.empty() && base::json::Unmarshal(l, e).ok() && e.event == "attach") out.push_back(e);
      }
    }
    return out;
  }

  // A reattach whose first replay arrives 30 ms after the init line, 1 s
  // after the drop.
  std::shared_ptr<PendingAttach> Armed() {
    s_.drop.drop_at.store(clock_.Now().UnixNano() - std::int64_t{1'000'000'000});
    clock_.Advance(30ms);
    ArmPendingAttach(s_, "B", 120);
    std::lock_guard lk(s_.reattach.slot_mu);
    return s_.reattach.slot;
  }

  vantel::testing::TempDir dir_;
  base::FakeClock clock_;
  AttachSession s_;
};

TEST_F(StepsTest, StepNowRoundsUpAndIsAtLeastOne) {
  EXPECT_EQ(StepNow(s_), 1);
  clock_.Advance(1500us);
  EXPECT_EQ(StepNow(s_), 2);
  s_.stream.init_line_at.store(0);
  s_.stream.stream_attached_at.store(clock_.Now().UnixNano() - 7'000'000);
  EXPECT_EQ(StepNow(s_), 7);
}

TEST_F(StepsTest, AFirstAttachKeepsNoRecord) {
  ArmPendingAttach(s_, "A", 10);
  FinishSlot(s_, true, "");
  EXPECT_TRUE(Attaches().empty());
}

TEST_F(StepsTest, StampedThenHandedWritesAtTheHandOff) {
  std::shared_ptr<PendingAttach> p = Armed();
  ASSERT_TRUE(p);
  clock_.Advance(5ms);
  EndReplayStampLocked(s_);  // no output queue: stamped at once
  EXPECT_TRUE(Attaches().empty());
  HandOffPendingAttach(s_);
  const std::vector<conn_log::Entry> got = Attaches();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ok);
  EXPECT_EQ(got[0].plan, "B");
  EXPECT_EQ(got[0].replay_bytes, 120);
  EXPECT_EQ(got[0].total_ms, 1030);
  EXPECT_EQ(got[0].first_frame_ms, 30);
  EXPECT_EQ(got[0].replay_read_ms, 30);
  EXPECT_EQ(got[0].replay_rendered_ms, 35);
  // The stream's end later finds it written.
  FinishSlot(s_, true, "");
  EXPECT_EQ(Attaches().size(), 1u);
}

TEST_F(StepsTest, HandedButNeverStampedWritesAfterTwoSeconds) {
  ASSERT_TRUE(Armed());
  HandOffPendingAttach(s_);
  clock_.Advance(1999ms);
  EXPECT_TRUE(Attaches().empty());
  clock_.Advance(1ms);
  const std::vector<conn_log::Entry> got = Attaches();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ok);
  EXPECT_EQ(got[0].replay_rendered_ms, 0);
  // A late stamp changes nothing.
  EndReplayStampLocked(s_);
  EXPECT_EQ(Attaches().size(), 1u);
}

TEST_F(StepsTest, ClosedRightAfterTheReplayIsNotOk) {
  ASSERT_TRUE(Armed());
  FinishSlot(s_, false, "session_closed");
  const std::vector<conn_log::Entry> got = Attaches();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].ok);
  EXPECT_EQ(got[0].cause, "session_closed");
  EXPECT_EQ(got[0].plan, "");
}

TEST_F(StepsTest, StepsBeforeTheRecordAreHeld) {
  clock_.Advance(3ms);
  NoteStepFrame(s_, protocol::pty::kReattachInfo, R"({"mode":"join","offset":5})");
  clock_.Advance(2ms);
  NoteStepFrame(s_, protocol::pty::kPaneRole, std::string(1, '\x01'));
  EXPECT_EQ(s_.out.pane_role.load(), 1);
  ASSERT_TRUE(Armed());
  EndReplayStampLocked(s_);
  HandOffPendingAttach(s_);
  const std::vector<conn_log::Entry> got = Attaches();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reattach_info_ms, 3);
  EXPECT_EQ(got[0].role_ms, 5);
}

std::string Prefixed(std::string_view body) { return std::string(8, '\0') + std::string(body); }

TEST_F(StepsTest, FirstReplayByReattachInformation) {
  struct Case {
    const char* what;
    std::string info;  // frame 29's payload, or none
    bool viewer;
    char plan;
    bool divider;
    bool counts = true;  // the replay's bytes count on top of the offset
  };
  const Case cases[] = {
      {"join", R"({"mode":"join","offset":77})", false, 'B', false},
      {"skip at the local rows", R"({"mode":"skip","offset":77,"rows":24,"skipped_lines":3,"skipped_known":true})",
       false, 'A', true},
      {"skip at other rows", R"({"mode":"skip","offset":77,"rows":20,"skipped_lines":3,"skipped_known":true})",
       false, 'A', false},
      {"skip seen by a viewer", R"({"mode":"skip","offset":77,"rows":24})", true, 'A', false},
      {"resize: a fresh drawing", R"({"mode":"resize","offset":77,"cols":80,"rows":24})", false, 'A', false, false},
      {"undecodable", R"({"mode":"sideways","offset":77})", false, 'A', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttachSession s;
    s.stream.clock = &clock_;
    s.stream.hooks.terminal_size = [] { return WireSize{80, 24}; };
    s.stream.daemon.NoteHello(session::DaemonHello{.version = "v0.5.0"});  // replays carry the prefix
    if (c.viewer) s.wgate.Demote({});
    NoteReattachInfo(s, c.info);
    const std::string payload = Prefixed("hello");
    const FirstReplay got = TakeFirstReplay(s, payload);
    EXPECT_EQ(got.payload, "hello");
    EXPECT_EQ(got.plan, c.plan);
    EXPECT_EQ(got.informed, std::string(c.what) != "undecodable");
    EXPECT_EQ(got.counts_replay, c.counts);
    EXPECT_EQ(!got.divider.empty(), c.divider);
    EXPECT_EQ(s.out.divider_in_frame.load(), c.divider);
    if (c.divider) {
      EXPECT_NE(got.divider.find("3 lines skipped"), std::string::npos);
    }
    // The information is taken once.
    EXPECT_EQ(s.reattach.info.load(), nullptr);
  }
}

TEST_F(StepsTest, JoinTakesTheConsumedOffsetFromTheInformation) {
  NoteReattachInfo(s_, R"({"mode":"join","offset":4242})");
  // The prefix says otherwise; the information wins.
  std::string payload = Prefixed("x");
  payload[7] = 9;
  (void)TakeFirstReplay(s_, payload);
  EXPECT_EQ(s_.stream.consumed.load(), 4242);
  EXPECT_TRUE(s_.stream.history_fill_due.load());
}

TEST_F(StepsTest, SkipStopsTheFirstOpenMargin) {
  s_.first_open.rows.store(4);
  NoteReattachInfo(s_, R"({"mode":"skip","offset":1,"rows":24})");
  (void)TakeFirstReplay(s_, Prefixed(""));
  EXPECT_EQ(s_.first_open.rows.load(), 0);
}

// Only a replay from the very offset the stream asked from goes on where the
// terminal's output stood; the swap's settling repaint is left out for it.
TEST_F(StepsTest, AReplayGoesOnOnlyFromTheOffsetAsked) {
  struct Case {
    const char* what;
    std::int64_t asked;
    std::string info;     // frame 29's payload, or none
    std::int64_t prefix;  // the replay's own offset
    bool continues;
  };
  const Case cases[] = {
      {"a first attach", 0, "", 0, false},
      {"join at the offset asked", 77, R"({"mode":"join","offset":77})", 77, true},
      {"skip past it", 77, R"({"mode":"skip","offset":90,"rows":24})", 90, false},
      {"resize: a fresh drawing", 77, R"({"mode":"resize","offset":77,"cols":80,"rows":24})", 77, false},
      {"another pty's join", 77, R"({"mode":"join","offset":40})", 40, false},
      {"no information, the offset asked", 77, "", 77, true},
      {"no information, another pty's offset", 77, "", 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttachSession s;
    s.stream.clock = &clock_;
    s.stream.hooks.terminal_size = [] { return WireSize{80, 24}; };
    s.stream.daemon.NoteHello(session::DaemonHello{.version = "v0.5.0"});
    s.stream.consumed.store(c.asked);
    if (!c.info.empty()) NoteReattachInfo(s, c.info);
    std::string payload = Prefixed("hello");
    for (int i = 0; i < 8; ++i) payload[7 - i] = static_cast<char>((c.prefix >> (8 * i)) & 0xff);
    (void)TakeFirstReplay(s, payload);
    EXPECT_EQ(s.drop.replay_continues.load(), c.continues);
  }
}

TEST(GapDividerPrefixTest, Bytes) {
  const base::Time now = base::Time::Date(2026, 12, 15, 10, 0);
  // Six columns: the lift only, no divider lines and nothing scrolled after.
  EXPECT_EQ(GapDividerPrefixLifting(24, 5, 6, 10, true, {}, now), "\x1b[24;1H\n\n\n\n\n");
  EXPECT_EQ(GapDividerPrefixLifting(0, 5, 80, 10, true, {}, now), "");
  const std::vector<std::string> lines = gap_divider::Render(40, 10, true, {}, now);
  ASSERT_EQ(lines.size(), 3u);
  const std::string drawn = "\x1b[1;1H" + lines[0] + "\x1b[2;1H" + lines[1] + "\x1b[3;1H" + lines[2];
  // The divider stays on the screen; the replay goes on below it.
  EXPECT_EQ(GapDividerPrefixLifting(24, 2, 40, 10, true, {}, now), "\x1b[24;1H\n\n" + drawn + "\x1b[4;1H");
  // Three rows leave no room below it: it goes up into the scrollback.
  EXPECT_EQ(GapDividerPrefixLifting(3, 2, 40, 10, true, {}, now), "\x1b[3;1H\n\n" + drawn + "\x1b[3;1H\n\n\n");
}

TEST_F(StepsTest, SixColumnsLeaveTheDividerFlagClear) {
  s_.stream.hooks.terminal_size = [] { return WireSize{6, 24}; };
  NoteReattachInfo(s_, R"({"mode":"skip","offset":1,"rows":24})");
  const std::string payload = Prefixed("");
  const FirstReplay got = TakeFirstReplay(s_, payload);
  EXPECT_TRUE(got.divider.starts_with("\x1b[24;1H"));
  EXPECT_EQ(got.divider.find("\xE2\x95\xAD"), std::string::npos);
  EXPECT_FALSE(s_.out.divider_in_frame.load());
}

TEST_F(StepsTest, GapLift) {
  // Nothing known: the whole screen.
  EXPECT_EQ(GapLift(s_, 24), 24);
  s_.first_open.open_row.store(6);
  EXPECT_EQ(GapLift(s_, 24), 7);
}

TEST_F(StepsTest, ReattachScreens) {
  struct Case {
    std::string version;
    std::int64_t consumed;
    int want;
  };
  const Case cases[] = {{"v0.4.7", 10, 2}, {"v0.4.6", 10, 0}, {"v0.5.0", 10, 2}, {"dev", 10, 2}, {"v0.4.7", 0, 0},
                        {"", 10, 0}};
  for (const Case& c : cases) {
    AttachSession s;
    s.stream.daemon.NoteHello(session::DaemonHello{.version = c.version});
    EXPECT_EQ(ReattachScreensFor(s, c.consumed), c.want) << c.version << " " << c.consumed;
  }
}

}  // namespace
}  // namespace attach_steps_test
}  // namespace vantel::app::attach
