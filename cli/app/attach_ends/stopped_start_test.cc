/*
 * These tests pin down what happens when a user attaches to a session that may have stopped:
 * whether to attach, restart, or refuse, and with which words. Two tables check the pure decision
 * and the owner's name. The fixture then runs PlanAttach with the process-wide listing, restart
 * and paint steps replaced by recorders, so no daemon is needed. The last test checks the time
 * limit on a listing that never answers.
 */
#include "cli/app/attach_ends/stopped_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/internal/sessions/flow_errors/flow_errors.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/sessions/picker_cause/picker_cause.h"

namespace vantel::app::attach_ends {
namespace stopped_start_test {
namespace {

using Sessions = std::vector<protocol::SessionInfo>;

// Only the sid and state are set, so every decision checked here rests on these two fields of a
// listed session.
protocol::SessionInfo Listed(std::string sid, std::string state) {
  protocol::SessionInfo s;
  s.sid = std::move(sid);
  s.state = std::move(state);
  return s;
}

// One shared listing serves every row; the sid picks the state, and s9 is in no entry, so it
// stands for a session the daemon no longer lists.
TEST(StoppedSessionAction, Table) {
  const Sessions listed = {Listed("s1", "exited"), Listed("s2", "running"), Listed("s3", "closed"),
                           Listed("s4", "live")};
  struct Row {
    const char* name;
    std::string owner, owner_box, user, box, sid;
    StoppedAction want;
  };
  // State is weighed before ownership: bob on b2 attaches to alice's running s2 from b1. For a
  // stopped or unlisted session ownership decides first, so alice's s9 gives bob kForeign, not
  // kGone. An empty owner with a matching box still counts as his own.
  const Row rows[] = {
      {"running, whoever owns it", "alice", "b1", "bob", "b2", "s2", StoppedAction::kAttach},
      {"any state but closed or exited runs", "", "", "", "", "s4", StoppedAction::kAttach},
      {"stopped and mine", "bob", "b1", "bob", "b1", "s1", StoppedAction::kRestart},
      {"closed counts as stopped", "bob", "b1", "bob", "b1", "s3", StoppedAction::kRestart},
      {"no user on the record, same box", "", "b1", "bob", "b1", "s1", StoppedAction::kRestart},
      {"another user's", "alice", "b1", "bob", "b1", "s1", StoppedAction::kForeign},
      {"another box's", "bob", "b1", "bob", "b2", "s1", StoppedAction::kForeign},
      {"unlisted and mine: gone", "bob", "b1", "bob", "b1", "s9", StoppedAction::kGone},
      {"unlisted and not mine: foreign", "alice", "b1", "bob", "b1", "s9", StoppedAction::kForeign},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(StoppedSessionAction(r.owner, r.owner_box, r.user, r.box, r.sid, listed), r.want) << r.name;
  }
}

TEST(ForeignWho, Table) {
  // With no owner on record there is no name to give, so only the box is mentioned.
  EXPECT_EQ(ForeignWho("", "bob"), "another box");
  EXPECT_EQ(ForeignWho("alice", "bob"), "alice");
  // The names match, so the box must be what differs; the bare name would tell alice that her
  // session belongs to herself.
  EXPECT_EQ(ForeignWho("alice", "alice"), "alice on another box");
  EXPECT_EQ(ForeignWho("alice", ""), "alice on another box");
}

// PlanAttach over an injected listing and restart.
class PlanAttachTest : public ::testing::Test {
 protected:
  // The steps are process-wide and the new hooks capture this fixture, so the saved copy must go
  // back in TearDown before the fixture is destroyed.
  void SetUp() override {
    saved_ = ActiveStoppedSteps();
    ActiveStoppedSteps().list = [this](const std::string&, const client_auth::AuthState&) -> base::Result<Sessions> {
      // The error wins over the sessions, so a test can set both and still see a failed listing.
      if (list_err) return list_err;
      return sessions;
    };
    ActiveStoppedSteps().restart = [this](const std::string&, const std::string& sid, const client_auth::AuthState&) {
      // The sid is recorded before the result is returned, so a restart that fails is counted too.
      restarts.push_back(sid);
      return restart_err;
    };
    ActiveStoppedSteps().paint_starting = [this](std::string_view sid, std::string_view, std::string_view) {
      painted.push_back(std::string(sid));
    };
  }
  void TearDown() override { ActiveStoppedSteps() = saved_; }

  // The record carries just a sid and a user, so the two arguments decide ownership in these
  // tests. The sid has sixteen characters because messages show its first eight, 01234567.
  base::Result<session_flow::AttachPlan> Plan(std::string record_user, std::string auth_user) {
    local_session::Meta meta;
    meta.PtySid = "0123456789abcdef";
    meta.User = std::move(record_user);
    auto ls = std::make_shared<local_session::Session>("/nonexistent", meta);
    client_auth::AuthState auth;
    auth.user = std::move(auth_user);
    return PlanAttach("sock", ls, "", auth);
  }

  Sessions sessions;
  base::Error list_err;
  base::Error restart_err;
  std::vector<std::string> restarts;
  std::vector<std::string> painted;

 private:
  StoppedSteps saved_;
};

TEST_F(PlanAttachTest, StoppedAndMineIsStartedUnderTheStartingBox) {
  sessions = {Listed("0123456789abcdef", "exited")};
  auto plan = Plan("bob", "bob");
  ASSERT_TRUE(plan.ok()) << plan.error().Text();
  EXPECT_TRUE(plan->auto_started);
  ASSERT_TRUE(plan->info.has_value());
  EXPECT_EQ(restarts, std::vector<std::string>{"0123456789abcdef"});
  EXPECT_EQ(painted, std::vector<std::string>{"0123456789abcdef"});
}

// A timeout after the request was sent does not prove that the restart failed, so the plan
// succeeds although restart_err is set.
TEST_F(PlanAttachTest, LateAckCountsAsStarted) {
  sessions = {Listed("0123456789abcdef", "closed")};
  restart_err = RestartAckTimeoutError(base::MakeError("i/o timeout"));
  EXPECT_EQ(restart_err.Text(), "session.restart sent, ack timed out: i/o timeout");
  auto plan = Plan("bob", "bob");
  ASSERT_TRUE(plan.ok()) << plan.error().Text();
  EXPECT_TRUE(plan->auto_started);
}

TEST_F(PlanAttachTest, Refusals) {
  struct Row {
    const char* name;
    Sessions listed;
    std::string record_user, auth_user;
    base::Error restart_err;
    std::string kind, notice;
  };
  // The last row covers a session that vanishes between the listing and the restart: it is still
  // listed as exited, yet the restart's "session not found" gives the same kind and notice as an
  // empty listing.
  const Row rows[] = {
      {"another user's", {Listed("0123456789abcdef", "exited")}, "alice", "bob", {}, "stopped_foreign",
       "session 01234567 belongs to alice"},
      {"gone from the listing", {}, "bob", "bob", {}, "stopped_gone", "session 01234567 no longer exists"},
      {"gone when restarted", {Listed("0123456789abcdef", "exited")}, "bob", "bob",
       base::MakeError("session.restart: session not found"), "stopped_gone", "session 01234567 no longer exists"},
  };
  for (const Row& row : rows) {
    sessions = row.listed;
    // Both fields are overwritten on each pass because the rows share one fixture; a row with an
    // empty error clears the one before it.
    restart_err = row.restart_err;
    auto plan = Plan(row.record_user, row.auth_user);
    ASSERT_FALSE(plan.ok()) << row.name;
    const auto* refusal = base::As<StoppedRefusal>(plan.error());
    ASSERT_NE(refusal, nullptr) << row.name << ": " << plan.error().Text();
    EXPECT_EQ(refusal->kind, row.kind) << row.name;
    EXPECT_EQ(refusal->notice, row.notice) << row.name;
    // The same error must answer to three lookups: the refusal with its kind, the return to the
    // picker, and the notice the picker shows.
    EXPECT_TRUE(base::Is(plan.error(), flow_errors::ReturnToPicker())) << row.name;
    EXPECT_NE(base::As<picker_cause::PickerNoticeReturn>(plan.error()), nullptr) << row.name;
  }
}

TEST_F(PlanAttachTest, OtherRestartFailureNamesTheSession) {
  sessions = {Listed("0123456789abcdef", "exited")};
  // Kept in a variable so that the last check can find this very error beneath the added "start
  // session 01234567" prefix.
  const base::Error refused = base::MakeError("session.restart: busy");
  restart_err = refused;
  auto plan = Plan("bob", "bob");
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().Text(), "start session 01234567: session.restart: busy");
  EXPECT_TRUE(base::Is(plan.error(), refused));
}

TEST_F(PlanAttachTest, RunningOrUnlistableAttachesAsUsual) {
  sessions = {Listed("0123456789abcdef", "running")};
  auto plan = Plan("alice", "bob");
  ASSERT_TRUE(plan.ok());
  EXPECT_FALSE(plan->auto_started);
  // A failed listing does not block the attach: the plan succeeds without info, and nothing is
  // restarted on a guess.
  list_err = base::MakeError("no route");
  plan = Plan("bob", "bob");
  ASSERT_TRUE(plan.ok());
  EXPECT_FALSE(plan->info.has_value());
  EXPECT_TRUE(restarts.empty());
}

TEST(BoundedList, SilentListingTimesOut) {
  // Nothing is ever sent on this channel, so Recv blocks until Close and the listing outlasts any
  // limit. The lambda holds its own copy of the channel, which still reaches the same one.
  base::Chan<int> release(0);
  auto got = BoundedList([release]() -> base::Result<Sessions> {
    (void)release.Recv();  // answers only once the test is done with it
    return Sessions{};
  });
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Text().find("session list did not answer in time"), std::string::npos);
  // Lets the abandoned listing finish before the second call shows that a prompt answer passes
  // through unchanged.
  release.Close();
  auto quick = BoundedList([]() -> base::Result<Sessions> { return Sessions{Listed("s1", "live")}; });
  ASSERT_TRUE(quick.ok());
  EXPECT_EQ(quick->size(), 1u);
}

}  // namespace
}  // namespace stopped_start_test
}  // namespace vantel::app::attach_ends
