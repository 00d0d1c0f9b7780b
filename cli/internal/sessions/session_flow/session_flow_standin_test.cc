// The least take-over question of a direct attach, against the daemon
// stand-in's real session listing.
#include <gtest/gtest.h>

#include "cli/internal/routes/route/logged_in_standin_test.h"
#include "cli/internal/sessions/session_flow/session_flow.h"

namespace vantel::session_flow {
namespace session_flow_standin_test {
namespace {

class DirectTakeoverTest : public route::testutil::LoggedInStandin {
 protected:
  RunRecord Record() {
    route::AuthState s = State();
    RunRecord r;
    r.auth = client_auth::AuthState{.user = s.user, .signers = s.signers, .origin = s.origin};
    return r;
  }
};

TEST_F(DirectTakeoverTest, UnlistedSessionIsMissing) {
  Start(R"("control":{"session.list":{"reply":{"sessions":[{"sid":"s1","name":"one"},{"sid":"s2"}]}}})");
  RunRecord r = Record();
  EXPECT_EQ(DirectTakeoverOK()("", "local", "s1", r), 0);
  EXPECT_EQ(DirectTakeoverOK()("", "local", "s2", r), 0);
  EXPECT_EQ(DirectTakeoverOK()("", "local", "s3", r), 2);
}

// A listing that fails says nothing about the session: the attach goes
// ahead and reports its own failure.
TEST_F(DirectTakeoverTest, FailedListingAttaches) {
  Start(R"("control":{"session.list":{"reply":{"error":"not allowed"}}})");
  RunRecord r = Record();
  EXPECT_EQ(DirectTakeoverOK()("", "local", "s3", r), 0);
}

}  // namespace
}  // namespace session_flow_standin_test
}  // namespace vantel::session_flow

namespace vantel::session_flow {
namespace session_flow_standin_test {
namespace {

TEST_F(DirectTakeoverTest, PlanCarriesTheListedSession) {
  testing::ScopedEnv state("VANTEL_STATE_DIR", dir_.Join("state"));
  Start(R"("control":{"session.list":{"reply":{"sessions":[{"sid":"s1","name":"one","name_source":"auto"}]}}})");
  RunRecord r = Record();
  for (const auto& [sid, want_name] : std::vector<std::pair<std::string, std::string>>{{"s1", "one"}, {"s9", ""}}) {
    auto ls = findOrCreateLocal("", "local", "alice", sid);
    ASSERT_TRUE(ls.ok());
    auto plan = PlanAttach()("", *ls, "local", r.auth);
    ASSERT_TRUE(plan.ok()) << plan.error().Text();
    EXPECT_EQ(plan->info.has_value(), !want_name.empty()) << sid;
    if (plan->info) {
      EXPECT_EQ(plan->info->name, want_name);
      EXPECT_EQ(plan->info->name_source, "auto");
    }
  }
}

}  // namespace
}  // namespace session_flow_standin_test
}  // namespace vantel::session_flow
