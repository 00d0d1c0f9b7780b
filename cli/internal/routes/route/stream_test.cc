#include "cli/internal/routes/route/stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing.h"
#include "cli/internal/routes/client_auth/signers.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "standin/harness.h"

namespace vantel::route {
namespace stream_test {
namespace {

using client_auth::testkeys::Keygen;
using client_auth::testkeys::PubLine;
using client_auth::testkeys::Scenario;
using client_auth::testkeys::StartStandin;

struct Noted {
  std::vector<std::string> instance;  // "key=id"
  std::vector<std::string> synced;    // route keys
};

StreamSteps Recording(Noted& n) {
  StreamSteps s = DefaultStreamSteps();
  s.noteInstanceID = [&n](std::string_view key, std::string_view id) {
    n.instance.push_back(std::string(key) + "=" + std::string(id));
  };
  s.syncBoxIdentity = [&n](std::string_view key, const client_auth::BoxNames&, const protocol::AuthResult&) {
    n.synced.push_back(std::string(key));
  };
  s.dialledBoxIdentity = [](std::string_view) { return std::pair<std::string, std::string>{}; };
  return s;
}

AuthState StateFor(const std::string& key) {
  auto set = client_auth::LoadSigners(key);
  EXPECT_TRUE(set.ok());
  return AuthState{.user = "alice", .signers = set.ok() ? set->signers : decltype(set->signers){}, .origin = {}};
}

TEST(PlainRoad, LogsInOverTheLocalRoute) {
  testing::TempDir dir;
  const std::string key = Keygen(dir.path(), "id", "ed25519");
  auto s = StartStandin(Scenario({PubLine(key)}, R"(,"instance_id":"inst-1")"));
  ASSERT_TRUE(s);
  Noted noted;
  ScopedStreamSteps steps(Recording(noted));
  SelectRoute(NewLocal(s->socket_path()));
  auto opened = openPreferredStreamV("", StateFor(key));
  SelectRoute(nullptr);
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  EXPECT_EQ(opened->hello.version, "v0.5.0");
  EXPECT_TRUE(opened->hello.carrierSession.empty());
  EXPECT_EQ(noted.instance, std::vector<std::string>{"local=inst-1"});
  EXPECT_EQ(noted.synced, std::vector<std::string>{"local"});
  (void)opened->stream->Close();
}

TEST(PlainRoad, NoRouteAndNoDaemon) {
  SelectRoute(nullptr);
  auto none = openPreferredStreamV("", AuthState{});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "no quillane routes — run `quillane bootstrap <blob> <pin>`");

  testing::TempDir dir;
  SelectRoute(NewLocal(dir.Join("none.sock")));
  auto r = openPreferredStreamV("", AuthState{});
  SelectRoute(nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), local_transport::ErrNoDaemon));
  EXPECT_TRUE(base::Is(r.error(), relay_select::kErrRelayWalkAborted));
  EXPECT_EQ(r.error().Text().rfind(local_transport::ErrNoDaemon.Text() + " " + dir.Join("none.sock") + ": ", 0),
            0u);
}

TEST(PlainRoad, LoginFailuresAreWrapped) {
  testing::TempDir dir;
  const std::string key = Keygen(dir.path(), "id", "ed25519");
  const std::string other = Keygen(dir.path(), "other", "ed25519");
  auto s = StartStandin(Scenario({PubLine(other)}));
  ASSERT_TRUE(s);
  Noted noted;
  ScopedStreamSteps steps(Recording(noted));
  auto r = openStreamWalkV(LocalRoute(s->socket_path()), StateFor(key));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), client_auth::ErrServerRefused)) << r.error().Text();
  EXPECT_TRUE(base::Is(r.error(), relay_select::kErrRelayWalkAborted));
  EXPECT_TRUE(noted.instance.empty());
}

TEST(PlainRoad, LocalCloseBeforeChallengeCarriesUser) {
  const base::Error closed = base::Error::Wrap("EOF", {client_auth::ErrConnectionClosed});
  base::Error local = localClosedErr(closed, "local", "alice");
  ASSERT_NE(base::As<LocalClosedBeforeChallenge>(local), nullptr);
  EXPECT_EQ(base::As<LocalClosedBeforeChallenge>(local)->user, "alice");
  EXPECT_EQ(local.Text(), "EOF");
  EXPECT_EQ(base::As<LocalClosedBeforeChallenge>(localClosedErr(closed, "ssh", "alice")), nullptr);

  base::Error tenant = tenantRefusedAt(client_auth::TenantRefusedError(), "local", "local");
  ASSERT_NE(base::As<TenantRefusedAt>(tenant), nullptr);
  EXPECT_EQ(base::As<TenantRefusedAt>(tenant)->gwFP, "local");
  EXPECT_EQ(tenant.Text(), client_auth::TenantRefusedError().Text());
}

TEST(PlainRoad, SilentDaemonFailsWithinTheDeadline) {
  testing::TempDir dir;
  const std::string key = Keygen(dir.path(), "id", "ed25519");
  auto s = StartStandin(Scenario({PubLine(key)}, R"(,"fault":"silent")"));
  ASSERT_TRUE(s);
  Noted noted;
  ScopedStreamSteps steps(Recording(noted));
  auto r = openStreamWalkV(LocalRoute(s->socket_path()), StateFor(key));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), base::kTimeout)) << r.error().Text();
}

}  // namespace
}  // namespace stream_test
}  // namespace vantel::route
