/*
 * Checks the log causes, the screen notices and the end errors against tables of inputs and
 * expected results. The text tests build on each other: first the bare reason word, then the word
 * joined to a cause, then the full cause with outcome and suffix. The error tests look at identity
 * and wrapping as well as text, because callers tell these errors apart by sentinel or type. No
 * state is shared between the tests, and a failing table row is named by its reason or action.
 */
#include "cli/internal/sessions/picker_cause/picker_cause.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/internal/sessions/flow_errors/flow_errors.h"
#include "cli/internal/sessions/local_session/local_session.h"

namespace vantel::picker_cause {
namespace picker_cause_test {
namespace {

// The near misses matter most here. "Idle" and "shell exited " with its trailing space must both
// give "other", which pins exact matching, while "take already" is too short for the one prefix
// rule.
TEST(PickerCause, ReasonTokens) {
  struct {
    std::string reason, token;
  } cases[] = {
      {"", ""},
      {"idle", "idle"},
      {"Idle", "other"},
      {"closed", "closed"},
      {"exited", "exited"},
      {"timeout", "take_timeout"},
      {"detached", "detached"},
      {"superseded", "superseded"},
      {"shell exited", "shell_exited"},
      {"shell exited ", "other"},
      {"writer refused", "writer_refused"},
      {"read-only device", "read_only_device"},
      {"take already pending", "take_pending"},
      {"take already pending from p-1", "take_pending"},
      {"take already", "other"},
      {"something new", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReasonToken(c.reason), c.token) << c.reason;
}

// Only an empty reason drops the colon; an unknown one still adds ":other".
TEST(PickerCause, WithReason) {
  EXPECT_EQ(WithReason("session_closed", ""), "session_closed");
  EXPECT_EQ(WithReason("session_closed", "timeout"), "session_closed:take_timeout");
  EXPECT_EQ(WithReason("demoted", "whatever"), "demoted:other");
}

// The rows cover suffixes with and without a reason word after them. "superseded" appears under
// two outcomes with the same cause, since the reason decides there.
TEST(PickerCause, ClosedCauses) {
  struct {
    CloseOutcome outcome;
    std::string reason, suffix, cause;
  } cases[] = {
      {CloseOutcome::kWriteRefused, "writer refused", "", "writer_refused:writer_refused"},
      {CloseOutcome::kDidNotStart, "closed", "_direct", "start_timeout_direct:closed"},
      {CloseOutcome::kEnded, "idle", "_locked", "session_ended_locked:idle"},
      {CloseOutcome::kEnded, "shell exited", "", "session_ended:shell_exited"},
      {CloseOutcome::kSuperseded, "superseded", "", "demoted:superseded"},
      {CloseOutcome::kStopped, "superseded", "", "demoted:superseded"},
      {CloseOutcome::kTransient, "take already pending (p-1)", "", "session_closed:take_pending"},
      {CloseOutcome::kTransient, "timeout", "", "session_closed:take_timeout"},
      {CloseOutcome::kStopped, "", "", "session_closed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClosedPickerCause(c.outcome, c.reason, c.suffix), c.cause) << c.reason;
  }
}

// The id has 16 characters, so a notice that failed to cut it to 8 would show. Padded reasons such
// as "  gone away\t" must come out trimmed, and kEnded must leave its reason out.
TEST(PickerCause, ClosedNotices) {
  const std::string sid = "0123456789abcdef";
  struct {
    CloseOutcome outcome;
    std::string reason, notice;
  } cases[] = {
      {CloseOutcome::kWriteRefused, "read-only device", "session 01234567: read-only device"},
      {CloseOutcome::kSuperseded, "superseded", ""},
      {CloseOutcome::kRouteMove, "closed", ""},
      {CloseOutcome::kDidNotStart, "closed", "session 01234567 did not start within 60s"},
      {CloseOutcome::kEnded, "shell exited", "session 01234567 ended"},
      {CloseOutcome::kStopped, "closed", "session 01234567 is stopped"},
      {CloseOutcome::kTransient, "  gone away\t", "session 01234567 ended (gone away)"},
      {CloseOutcome::kTransient, "closed", "session 01234567 is stopped"},
      {CloseOutcome::kStopped, "  shell exited \n", "session 01234567 ended (shell exited)"},
      {CloseOutcome::kTransient, "idle", "session 01234567 ended (idle)"},
      {CloseOutcome::kStopped, "", "session 01234567 ended"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClosedPickerNotice(c.outcome, c.reason, sid), c.notice) << c.reason;
  // An id shorter than 8 characters is used whole.
  EXPECT_EQ(ClosedPickerNotice(CloseOutcome::kEnded, "", "ab"), "session ab ended");
}

TEST(PickerCause, VerdictReturns) {
  // Only the identity of this pointer is checked. The quit and detach rows pass it too, to show
  // that a target alone does not cause a switch.
  auto target = std::make_shared<local_session::Session>("/nonexistent", local_session::Meta{});
  struct {
    int action;
    bool with_target;
    std::string logged;  // empty: nothing logged
    const char* want;    // "quit", "switch", "picker"
  } cases[] = {
      {kVerdictQuit, true, "", "quit"},
      {kVerdictSwitch, true, "", "switch"},
      {kVerdictSwitch, false, "verdict_switch_nil_reconnecting", "picker"},
      {kVerdictDetach, true, "verdict_detach_reconnecting", "picker"},
      {7, false, "verdict_detach_reconnecting", "picker"},
  };
  for (const auto& c : cases) {
    // Fresh for each row, so a cause logged by one row can't satisfy the next.
    std::vector<std::string> logged;
    base::Error err = VerdictReturn([&](std::string_view cause) { logged.emplace_back(cause); }, "_reconnecting",
                                    c.action, c.with_target ? target : nullptr);
    const std::string want = c.want;
    if (want == "quit") {
      EXPECT_TRUE(err.SameAs(flow_errors::Quit())) << c.action;
    }
    if (want == "picker") {
      EXPECT_TRUE(err.SameAs(flow_errors::ReturnToPicker())) << c.action;
    }
    if (want == "switch") {
      // A switch error carries its target, so it is found by type and opened rather than compared
      // with a sentinel.
      const flow_errors::SwitchTo* sw = base::As<flow_errors::SwitchTo>(err);
      ASSERT_NE(sw, nullptr) << c.action;
      EXPECT_EQ(sw->target, target);
    }
    // An empty expectation means the callback was not called at all; otherwise it must have been
    // called exactly once, with the suffix attached.
    if (c.logged.empty()) {
      EXPECT_TRUE(logged.empty()) << c.action;
    } else {
      EXPECT_EQ(logged, std::vector<std::string>{c.logged}) << c.action;
    }
  }
}

// Follows a notice into the error and back out, then tries the inputs that must pass through
// unchanged.
TEST(PickerCause, SessionOutcomeCarriesTheNotice) {
  base::Error with = SessionOutcome(flow_errors::ReturnToPicker(), "session 01234567 ended");
  const PickerNoticeReturn* ret = base::As<PickerNoticeReturn>(with);
  ASSERT_NE(ret, nullptr);
  EXPECT_EQ(ret->notice, "session 01234567 ended");
  // The sentinel is still found inside the wrapper, so code that asks only whether to return to
  // the picker needs no knowledge of notices.
  EXPECT_TRUE(base::Is(with, flow_errors::ReturnToPicker()));
  // Searches for the tail only, because the client name in front depends on the build channel.
  EXPECT_NE(with.Text().find(": return to picker: session 01234567 ended"), std::string::npos);

  EXPECT_TRUE(SessionOutcome(flow_errors::ReturnToPicker(), "").SameAs(flow_errors::ReturnToPicker()));
  EXPECT_TRUE(SessionOutcome(flow_errors::Quit(), "a notice").SameAs(flow_errors::Quit()));
  // A default error means success, and a notice must not turn it into a failure.
  EXPECT_TRUE(SessionOutcome(base::Error{}, "a notice").ok());
}

}  // namespace
}  // namespace picker_cause_test
}  // namespace vantel::picker_cause
