// The session watch of a target against the daemon stand-in: the events it
// pushes arrive in order on the queue, the queue closes when the stream
// ends, stop closes the connection, and an unacknowledged watch fails.
#include "cli/internal/routes/agent_target/session_watch.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/internal/routes/client_auth/signers.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/routes/route/stream.h"
#include "standin/harness.h"

namespace vantel::agent_target {
namespace session_watch_standin_test {
namespace {

class WatchOnStandin : public ::testing::Test {
 protected:
  void Start(const std::string& sessions_reply) {
    StartWith(R"("control":{"session.*":{"reply":)" + sessions_reply + "}}");
  }
  // The stand-in with alice's key enrolled and these scenario members.
  void StartWith(const std::string& members) {
    if (key_.empty()) key_ = client_auth::testkeys::Keygen(dir_.path(), "id", "ed25519");
    standin_ = client_auth::testkeys::StartStandin(
        R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"alice":{"enrolled":[")" +
        client_auth::testkeys::PubLine(key_) + R"("]}}},)" + members + "}");
    ASSERT_TRUE(standin_);
  }
  Target LocalTarget() {
    auto set = client_auth::LoadSigners(key_);
    EXPECT_TRUE(set.ok());
    Target t;
    t.cfg = std::make_shared<client_config::Config>();
    t.auth = route::AuthState{.user = "alice", .signers = set.ok() ? set->signers : decltype(set->signers){}};
    t.override.route = route::NewLocal(standin_->socket_path());
    return t;
  }
  bool HasNote(const std::string& note) {
    return vantel::testing::Eventually([&] { return client_auth::testkeys::HasNote(*standin_, note); });
  }

  vantel::testing::TempDir dir_;
  vantel::testing::ScopedEnv home_{"HOME", dir_.path()};
  std::string key_;
  std::unique_ptr<standin::DaemonStandin> standin_;
  route::ScopedStreamSteps steps_{[] {
    route::StreamSteps s = route::DefaultStreamSteps();
    s.dialledBoxIdentity = [](std::string_view) { return std::pair<std::string, std::string>{}; };
    s.noteInstanceID = [](std::string_view, std::string_view) {};
    return s;
  }()};
};

TEST_F(WatchOnStandin, EventsArriveInOrderUntilTheStreamEnds) {
  Start(R"({"sessions":[]})");
  base::Result<SessionEvents> w = WatchAgentSessions(LocalTarget());
  ASSERT_TRUE(w.ok()) << w.error().Text();
  EXPECT_EQ(w->events.Cap(), kSessionEventQueue);
  ASSERT_TRUE(HasNote("watch started"));
  ASSERT_FALSE(standin_->Command(R"(watch-event {"sid":"s1","event":"dead"})"));
  // A frame that is no session event is skipped, the stream goes on.
  ASSERT_FALSE(standin_->Command(R"(watch-event {"sid":"s1","event":"notify","notification":{"id":"x"}})"));
  ASSERT_FALSE(standin_->Command("watch-end"));
  std::optional<protocol::SessionEvent> first = w->events.RecvFor(std::chrono::seconds(30));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->event, "dead");
  std::optional<protocol::SessionEvent> second = w->events.RecvFor(std::chrono::seconds(30));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->event, "notify");
  ASSERT_TRUE(second->notification.has_value());
  EXPECT_EQ(second->notification->id, "x");
  base::ChanStatus st = base::ChanStatus::kOk;
  EXPECT_FALSE(w->events.RecvFor(std::chrono::seconds(30), &st).has_value());
  EXPECT_EQ(st, base::ChanStatus::kClosed);
  w->stop();
  w->stop();
}

TEST_F(WatchOnStandin, StopClosesTheConnection) {
  Start(R"({"sessions":[]})");
  base::Result<SessionEvents> w = WatchAgentSessions(LocalTarget());
  ASSERT_TRUE(w.ok()) << w.error().Text();
  ASSERT_TRUE(HasNote("watch started"));
  w->stop();
  EXPECT_TRUE(HasNote("closed by the client"));
  base::ChanStatus st = base::ChanStatus::kOk;
  EXPECT_FALSE(w->events.RecvFor(std::chrono::seconds(30), &st).has_value());
  EXPECT_EQ(st, base::ChanStatus::kClosed);
}

TEST_F(WatchOnStandin, AnUnacknowledgedWatchFails) {
  Start(R"({"sessions":[],"watch_ok":false})");
  base::Result<SessionEvents> w = WatchAgentSessions(LocalTarget());
  ASSERT_FALSE(w.ok());
  EXPECT_NE(w.error().Text().find("session.watch not acknowledged"), std::string::npos) << w.error().Text();
  EXPECT_TRUE(HasNote("closed by the client"));
}

TEST_F(WatchOnStandin, ARefusalOrAnotherVerbIsUnacknowledgedAndSilenceEndsAtTheDeadline) {
  struct Case {
    std::string members;
    bool unacknowledged;  // else the read's deadline ends the wait
  } cases[] = {
      {R"("control":{"session.watch":{"reply":{"ok":false,"error":"watch refused"}}})", true},
      {R"("control":{"session.watch":{"events":[{"verb":"session.list","payload":{"ok":true},"with_id":true}]}})", true},
      {R"("control":{"session.watch":{"reply":{"ok":true}}},"faults":{"silent_verbs":["session.watch"]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    StartWith(c.members);
    base::Result<SessionEvents> w = WatchAgentSessions(LocalTarget());
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().Text().find("session.watch not acknowledged") != std::string::npos, c.unacknowledged)
        << w.error().Text();
    EXPECT_TRUE(HasNote("closed by the client"));
  }
}

}  // namespace
}  // namespace session_watch_standin_test
}  // namespace vantel::agent_target
