#include "cli/internal/picker_cause/picker_cause.h"

#include <gtest/gtest.h>

namespace vantel::picker_cause {
namespace {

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

TEST(PickerCause, WithReason) {
  EXPECT_EQ(WithReason("session_closed", ""), "session_closed");
  EXPECT_EQ(WithReason("session_closed", "timeout"), "session_closed:take_timeout");
  EXPECT_EQ(WithReason("demoted", "whatever"), "demoted:other");
}

}  // namespace
}  // namespace vantel::picker_cause
