// How an attach ends: close outcomes over reasons, listings and the start
// budget; what a closed stream leaves for the picker; and verdicts that
// release the remote attachment of a real stream on the daemon stand-in.
#include "cli/app/attach_ends/attach_verdict.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/routes/conn_events/conn_events.h"
#include "cli/internal/sessions/flow_errors/flow_errors.h"
#include "cli/app/testutil/attach_standin_testutil.h"
#include "cli/app/attach/composer_draw.h"
#include "core/conn_log/conn_log.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::attach_ends {
using attach::AttachSession;
using attach::DropEvent;

namespace attach_verdict_test {
namespace {

namespace pty = protocol::pty;
using picker_cause::CloseOutcome;
using namespace std::chrono_literals;

std::vector<conn_log::Entry> LogEntries(const std::string& dir) {
  std::vector<conn_log::Entry> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    for (const std::string& l : base::strings::Split(vantel::testing::ReadFileOrEmpty(f.path().string()), "\n")) {
      if (l.empty()) continue;
      conn_log::Entry e;
      EXPECT_TRUE(base::json::Unmarshal(l, e).ok()) << l;
      out.push_back(e);
    }
  }
  return out;
}

// The causes of the log's events of one kind, in order.
std::vector<std::string> Causes(const std::string& dir, std::string_view event) {
  std::vector<std::string> out;
  for (const conn_log::Entry& e : LogEntries(dir)) {
    if (e.event == event) out.push_back(e.cause);
  }
  return out;
}

// A listing step that answers `state` at once.
std::function<std::string()> Listed(std::string state) {
  return [state] { return state; };
}

struct OutcomeCase {
  std::string name;
  std::string reason;
  std::string listed;             // what the listing says of the session
  bool budget_running = false;    // no live output seen since the stream attached
  base::Duration since_budget{};  // how long the budget has run
  std::int32_t move_state = 0;
  CloseOutcome want;
};

class CloseOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(CloseOutcomeTest, Classifies) {
  const OutcomeCase& c = GetParam();
  base::FakeClock clock;
  AttachSession s;
  s.args.sid = "s1";
  s.verdict.clock = &clock;
  s.sid_state = Listed(c.listed);
  s.drop.move_state.store(c.move_state);
  if (c.budget_running) s.stream.start_budget_at.store(clock.Now().UnixNano());
  clock.Advance(c.since_budget);
  EXPECT_EQ(CloseOutcomeFor(s, c.reason), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, CloseOutcomeTest,
    ::testing::Values(
        OutcomeCase{"WriterRefused", "writer refused", "live", false, {}, 0, CloseOutcome::kWriteRefused},
        OutcomeCase{"ReadOnlyDevice", "read-only device", "live", true, 5s, 0, CloseOutcome::kWriteRefused},
        OutcomeCase{"Superseded", "superseded", "live", false, {}, 0, CloseOutcome::kSuperseded},
        OutcomeCase{"OtherReasonReconnects", "idle", "exited", false, {}, 0, CloseOutcome::kTransient},
        OutcomeCase{"EmptyReasonReconnects", "", "", false, {}, 0, CloseOutcome::kTransient},
        OutcomeCase{"ExitedButListedRunning", "exited", "live", false, {}, 0, CloseOutcome::kTransient},
        OutcomeCase{"ExitedAndListedExitedAfterOutput", "exited", "exited", false, {}, 0, CloseOutcome::kEnded},
        OutcomeCase{"ExitedAndListedClosedBeforeOutput", "exited", "closed", true, 1s, 0, CloseOutcome::kStopped},
        OutcomeCase{"ShellExitedAfterOutput", "shell exited", "live", false, {}, 0, CloseOutcome::kEnded},
        OutcomeCase{"ShellExitedBeforeOutput", "shell exited", "live", true, 1s, 0, CloseOutcome::kStopped},
        OutcomeCase{"ClosedAfterOutput", "closed", "live", false, {}, 0, CloseOutcome::kEnded},
        OutcomeCase{"ClosedAndListedStopped", "closed", "exited", true, 10s, 0, CloseOutcome::kStopped},
        OutcomeCase{"ClosedRunningAt10s", "closed", "live", true, 10s, 0, CloseOutcome::kTransient},
        OutcomeCase{"ClosedRunningAt70s", "closed", "live", true, 70s, 0, CloseOutcome::kDidNotStart},
        OutcomeCase{"ClosedRunningAtTheMinute", "closed", "live", true, 60s, 0, CloseOutcome::kDidNotStart},
        OutcomeCase{"RouteMoveOwnsAnyClose", "writer refused", "live", false, {}, 1, CloseOutcome::kRouteMove},
        OutcomeCase{"RouteMoveOwnsAPlainDrop", "", "", false, {}, 2, CloseOutcome::kRouteMove}),
    [](const ::testing::TestParamInfo<OutcomeCase>& i) { return i.param.name; });

TEST(SidStoppedTest, AListingThatNeverAnswersCountsAsRunning) {
  AttachSession s;
  s.args.sid = "s1";
  base::Chan<session::Pulse> release(0);
  s.sid_state = [release] {
    (void)release.Recv();
    return std::string("exited");
  };
  EXPECT_FALSE(SidStopped(s));
  // A "closed" close 10 s into the budget therefore reconnects.
  base::FakeClock clock;
  s.verdict.clock = &clock;
  s.stream.start_budget_at.store(clock.Now().UnixNano());
  clock.Advance(10s);
  EXPECT_EQ(CloseOutcomeFor(s, "closed"), CloseOutcome::kTransient);
  release.Close();
}

TEST(SidStoppedTest, NoListingIsNotStopped) {
  AttachSession s;
  EXPECT_FALSE(SidStopped(s));
  s.sid_state = Listed("closed");
  EXPECT_TRUE(SidStopped(s));
}

struct EndCase {
  std::string name;
  CloseOutcome outcome;
  std::string reason;
  std::string cause;   // the picker event
  std::string notice;  // for the picker's next pass
};

class ReportSessionEndedTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(ReportSessionEndedTest, LogsTheCauseAndKeepsTheNotice) {
  const EndCase& c = GetParam();
  vantel::testing::TempDir tmp;
  auto s = std::make_shared<AttachSession>();
  s->args.sid = "0123456789abcdef";
  s->conn_ev = conn_events::ConnEvents(conn_events::OpenConnLog(tmp.Join("logs")), s->args.sid);
  const session::DropEnd end = OnDropClosed(s, DropEvent{.err = {}, .closed = true, .reason = c.reason}, c.outcome);
  EXPECT_TRUE(end.ends);
  EXPECT_TRUE(base::Is(end.err, flow_errors::ReturnToPicker())) << end.err.Text();
  EXPECT_EQ(s->closed_reason, c.reason);
  EXPECT_EQ(s->picker_notice, c.notice);
  EXPECT_EQ(Causes(tmp.Join("logs"), "picker"), std::vector<std::string>{c.cause});
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ReportSessionEndedTest,
    ::testing::Values(
        EndCase{"WriterRefused", CloseOutcome::kWriteRefused, "writer refused", "writer_refused:writer_refused",
                "session 01234567: writer refused"},
        EndCase{"Superseded", CloseOutcome::kSuperseded, "superseded", "demoted:superseded", ""},
        EndCase{"DidNotStart", CloseOutcome::kDidNotStart, "closed", "start_timeout:closed",
                "session 01234567 did not start within 60s"},
        EndCase{"EndedAfterOutput", CloseOutcome::kEnded, "shell exited", "session_ended:shell_exited",
                "session 01234567 ended"},
        // Until a stopped session can be started again, it ends as one that
        // ended after live output.
        EndCase{"StoppedEndsLikeEnded", CloseOutcome::kStopped, "closed", "session_ended:closed",
                "session 01234567 ended"}),
    [](const ::testing::TestParamInfo<EndCase>& i) { return i.param.name; });

TEST(DemotionOutcomeTest, ASupersededWriterDropsIntoViewingTheSameSession) {
  AttachSession s;
  s.closed_reason = "superseded";
  const base::Error viewing = DemotionOutcome(s, "s1", flow_errors::ReturnToPicker());
  const auto* view = base::As<flow_errors::ViewRequest>(viewing);
  ASSERT_NE(view, nullptr) << viewing.Text();
  EXPECT_EQ(view->sid, "s1");
  EXPECT_EQ(view->banner, "another device took write — viewing");
  // Any other end, or another reason, is left alone.
  EXPECT_TRUE(base::Is(DemotionOutcome(s, "s1", flow_errors::Quit()), flow_errors::Quit()));
  s.closed_reason = "writer refused";
  EXPECT_TRUE(base::Is(DemotionOutcome(s, "s1", flow_errors::ReturnToPicker()), flow_errors::ReturnToPicker()));
}

TEST(OnDropClosedTest, ARouteMoveThatFinishedPostsAPlainDrop) {
  auto s = std::make_shared<AttachSession>();
  EXPECT_FALSE(OnDropClosed(s, DropEvent{.err = {}, .closed = true, .reason = "x"}, CloseOutcome::kRouteMove).ends);
  std::optional<DropEvent> posted = s->run.drop.TryRecv();
  ASSERT_TRUE(posted.has_value());
  EXPECT_FALSE(posted->closed);
  // A move still running takes the close over (state 2), and nothing is posted.
  s->drop.move_state.store(1);
  EXPECT_FALSE(OnDropClosed(s, DropEvent{.err = {}, .closed = true, .reason = "x"}, CloseOutcome::kRouteMove).ends);
  EXPECT_EQ(s->drop.move_state.load(), 2);
  EXPECT_FALSE(s->run.drop.TryRecv().has_value());
  EXPECT_TRUE(s->closed_reason.empty());
}

TEST(OnDropClosedTest, AnEndWhileLockedWaitsForTheUnlock) {
  vantel::testing::TempDir tmp;
  auto s = std::make_shared<AttachSession>();
  s->args.sid = "s1";
  s->conn_ev = conn_events::ConnEvents(conn_events::OpenConnLog(tmp.Join("logs")), "s1");
  ScopedVerdictSteps locked(VerdictSteps{.lock_engaged = [](AttachSession&) { return true; }});
  const session::DropEnd end =
      OnDropClosed(s, DropEvent{.err = {}, .closed = true, .reason = "writer refused"}, CloseOutcome::kWriteRefused);
  EXPECT_FALSE(end.ends);
  EXPECT_TRUE(Causes(tmp.Join("logs"), "picker").empty());
  ASSERT_TRUE(s->verdict.held_while_locked);
  EXPECT_TRUE(base::Is(s->verdict.held_while_locked(), flow_errors::ReturnToPicker()));
  EXPECT_EQ(Causes(tmp.Join("logs"), "picker"), std::vector<std::string>{"writer_refused_locked:writer_refused"});
}

TEST(SettleVerdictBoxTest, TheBoxStays400msOnTheClock) {
  base::FakeClock clock;
  AttachSession s;
  s.verdict.clock = &clock;
  s.spin_state.store(5);
  s.verdict.verdict_armed_at.store(clock.Now().UnixNano());
  clock.Advance(100ms);
  std::thread settle([&] { SettleVerdictBox(s); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(299ms);
  EXPECT_EQ(clock.Pending(), 1u) << "the stay ended early";
  EXPECT_EQ(s.spin_state.load(), 5);
  clock.Advance(1ms);
  settle.join();
  EXPECT_EQ(s.spin_state.load(), 0);
}

TEST(SettleVerdictBoxTest, AnUnarmedOrLongShownBoxDoesNotWait) {
  base::FakeClock clock;
  AttachSession s;
  s.verdict.clock = &clock;
  s.spin_state.store(6);
  SettleVerdictBox(s);  // never drawn: no stay
  EXPECT_EQ(s.spin_state.load(), 0);
  s.verdict.verdict_armed_at.store(clock.Now().UnixNano());
  clock.Advance(400ms);
  SettleVerdictBox(s);
  EXPECT_EQ(clock.Pending(), 0u);
}

TEST(ReleaseReasonTest, ByAction) {
  EXPECT_EQ(ReleaseReason(picker_cause::kVerdictSwitch), pty::kReleaseSwitch);
  EXPECT_EQ(ReleaseReason(picker_cause::kVerdictQuit), pty::kReleaseQuit);
  EXPECT_EQ(ReleaseReason(picker_cause::kVerdictDetach), pty::kReleaseDetach);
  EXPECT_EQ(ReleaseReason(0), pty::kReleaseDetach);
}

using VerdictStandinTest = testutil::AttachedOnStandin;

TEST_F(VerdictStandinTest, QuitOnV021WritesTheReleaseFrameAndTakesTheByeAck) {
  Attach("v0.2.1");
  const base::Error end = HandleVerdict(s_, picker_cause::kVerdictQuit);
  EXPECT_TRUE(base::Is(end, flow_errors::Quit())) << end.Text();
  EXPECT_EQ(Frames("in", pty::kRelease), std::vector<std::string>{"\x02"});
  // The stand-in acknowledged, and the release's wait took that
  // acknowledgement (a wait that ran out would have left it queued).
  EXPECT_EQ(Frames("out", pty::kByeAck).size(), 1u);
  EXPECT_FALSE(s_->run.bye_ack.TryRecv().has_value());
  EXPECT_FALSE(IsConnected(*s_));
  bool detached = false;
  for (const auto& l : Logged("control", "in")) detached = detached || l.verb == "session.detach";
  EXPECT_FALSE(detached);
}

TEST_F(VerdictStandinTest, QuitOnV020DetachesByTheControlVerb) {
  Attach("v0.2.0");
  const base::Error end = HandleVerdict(s_, picker_cause::kVerdictQuit);
  EXPECT_TRUE(base::Is(end, flow_errors::Quit())) << end.Text();
  ASSERT_TRUE(Eventually([&] {
    for (const auto& l : Logged("control", "in")) {
      if (l.verb == "session.detach") return true;
    }
    return false;
  }));
  for (const auto& l : Logged("control", "in")) {
    if (l.verb != "session.detach") continue;
    const base::json::Value& payload = l.json["payload"];
    EXPECT_EQ(payload.size(), 1u);
    EXPECT_EQ(payload["sid"].text(), "s1");
  }
  EXPECT_TRUE(Frames("in", pty::kRelease).empty());
}

TEST_F(VerdictStandinTest, DetachReturnsToThePickerWithItsEvent) {
  Attach("v0.5.0");
  const base::Error end = HandleVerdict(s_, picker_cause::kVerdictDetach);
  EXPECT_TRUE(base::Is(end, flow_errors::ReturnToPicker())) << end.Text();
  EXPECT_EQ(Frames("in", pty::kRelease), std::vector<std::string>{"\x01"});
  EXPECT_EQ(Causes(LogDir(), "picker"), std::vector<std::string>{"verdict_detach"});
}

TEST_F(VerdictStandinTest, TheVerdictBoxOverTheComposerStays400msOnTheClock) {
  Attach("v0.2.1");
  base::FakeClock clock;
  s_->verdict.clock = &clock;
  setComposer(*s_, true, "", 0);
  drawBoxFeedback(*s_, "", 0, "", "");
  ASSERT_TRUE(boxPaintState(*s_).shown);
  std::optional<base::Error> end;
  std::thread verdict([&] { end = HandleVerdict(s_, picker_cause::kVerdictQuit); });
  // The daemon acknowledges at once; the box still waits out its stay.
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_EQ(Frames("in", pty::kRelease), std::vector<std::string>{"\x02"});
  EXPECT_EQ(s_->spin_state.load(), attach::kSpinQuit);
  // The drawing reaches the test through a pipe its own thread drains.
  EXPECT_TRUE(Eventually([&] { return Drawn().find("quitting…") != std::string::npos; })) << Drawn();
  clock.Advance(399ms);
  EXPECT_EQ(clock.Pending(), 1u) << "the box went early";
  clock.Advance(1ms);
  verdict.join();
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(base::Is(*end, flow_errors::Quit())) << end->Text();
  EXPECT_EQ(s_->spin_state.load(), 0);
}

TEST_F(VerdictStandinTest, LeavingAViewPaysTheRepaintOwedForDroppedOutput) {
  Attach("v0.5.0");
  s_->pager_open.store(true);
  s_->out.repaint_owed.store(true);
  LeaveModalScreen(*s_, "\x1b[?1049l", /*restore=*/false);
  EXPECT_FALSE(s_->pager_open.load());
  EXPECT_FALSE(s_->out.repaint_owed.load());
  ASSERT_TRUE(Eventually([&] { return !Frames("in", pty::kRepaintRequest).empty(); }));
  EXPECT_EQ(Frames("in", pty::kRepaintRequest), std::vector<std::string>{""});
  EXPECT_TRUE(Eventually([&] { return Drawn().find("\x1b[?1049l") != std::string::npos; })) << Drawn();
  // Nothing more is owed: a second leave asks for nothing.
  LeaveModalScreen(*s_, "", /*restore=*/false);
  EXPECT_EQ(Frames("in", pty::kRepaintRequest).size(), 1u);
}

TEST(LeaveModalScreenTest, WritesThroughTheWriterAndCountsAsActivity) {
  AttachSession s;
  std::string written;
  ScopedVerdictSteps steps(VerdictSteps{.write_screen = [&](AttachSession&, std::string_view t) { written += t; }});
  s.title_closed = true;  // no title on the test's own terminal
  s.pager_open.store(true);
  s.idle_lock_active = true;
  LeaveModalScreen(s, "bye", /*restore=*/true);
  EXPECT_EQ(written, "bye");
  EXPECT_FALSE(s.pager_open.load());
  EXPECT_TRUE(s.run.activity.TryRecv().has_value());
}

}  // namespace
}  // namespace attach_verdict_test
}  // namespace vantel::app::attach_ends
