#include "cli/internal/routes/attach_auth/attach_auth.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/routes/client_auth/login.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/sessions/flow_errors/flow_errors.h"
#include "cli/internal/routes/pairing/pairing.h"

namespace vantel::attach_auth {
namespace attach_auth_test {
namespace {

using base::kSecond;

TEST(NextRetryDelay, Table) {
  struct Case {
    int attempt;
    bool refused;
    bool had_stream;
    base::Duration want;
  };
  const std::vector<Case> cases = {
      // The plain ladder and its cycle.
      {0, false, false, 1 * kSecond},
      {1, false, false, 1 * kSecond},
      {4, false, false, 5 * kSecond},
      {5, false, false, 10 * kSecond},
      {10, false, false, 5 * kSecond},
      {11, false, false, 10 * kSecond},
      {17, false, false, 10 * kSecond},
      {-3, false, false, 1 * kSecond},
      {9, false, false, 3 * kSecond},
      // A refusal on an attach that once had a stream: never under 10 s.
      {1, true, true, 10 * kSecond},
      {4, true, true, 10 * kSecond},
      {9, true, true, 10 * kSecond},
      // A refusal before any stream keeps the short first delays.
      {1, true, false, 1 * kSecond},
      // A stream without a refusal: the plain ladder.
      {2, false, true, 2 * kSecond},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nextRetryDelay(c.attempt, c.refused, c.had_stream), c.want)
        << "attempt " << c.attempt << " refused " << c.refused << " stream " << c.had_stream;
  }
}

TEST(AttachAuth, RefusalFollowsEveryDialAndSetsTheFloor) {
  AttachAuth a;
  struct Case {
    base::Error err;
    std::int32_t want;
  };
  const std::vector<Case> cases = {
      {client_auth::PendingApprovalError(), 2},
      {base::Error(), 0},
      {client_auth::ErrServerRefused, 3},
      {client_auth::TenantRefusedError(), 5},
      {base::Error::New("no route to the box"), 0},  // another failure clears it too
  };
  for (const Case& c : cases) {
    a.noteAuthRefusal(c.err);
    EXPECT_EQ(a.authRefusal(), c.want) << (c.err ? c.err.Text() : "none");
  }

  a.noteAuthRefusal(client_auth::PendingApprovalError());
  EXPECT_EQ(a.nextRetryDelay(1), 1 * kSecond);  // never attached yet
  a.streamAttachedAt().store(1);
  EXPECT_EQ(a.nextRetryDelay(1), 10 * kSecond);
  EXPECT_EQ(a.nextRetryDelay(9), 10 * kSecond);
  a.noteAuthRefusal(base::Error());
  EXPECT_EQ(a.nextRetryDelay(1), 1 * kSecond);  // a successful dial brings the short delays back
}

TEST(AttachAuth, RefreshKeepsUserAndOriginAndOnlyTakesAFullList) {
  AttachAuth a;
  EXPECT_EQ(a.authNow().user, "");  // nothing set: an empty state
  client_auth::AuthState first;
  first.user = "alice";
  first.signers = {nullptr};
  a.setAuth(first);

  int calls = 0;
  a.refreshAuth(client_auth::SignerRefresher());  // no refresher: nothing happens
  a.refreshAuth([&]() -> std::optional<std::vector<std::shared_ptr<client_auth::Signer>>> {
    ++calls;
    return std::nullopt;  // no longer from the agent
  });
  a.refreshAuth([&]() -> std::optional<std::vector<std::shared_ptr<client_auth::Signer>>> {
    ++calls;
    return std::vector<std::shared_ptr<client_auth::Signer>>{};  // the agent holds no keys
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(a.authNow().signers.size(), 1u);

  a.refreshAuth([&]() -> std::optional<std::vector<std::shared_ptr<client_auth::Signer>>> {
    return std::vector<std::shared_ptr<client_auth::Signer>>{nullptr, nullptr, nullptr};
  });
  client_auth::AuthState now = a.authNow();
  EXPECT_EQ(now.user, "alice");
  EXPECT_EQ(now.signers.size(), 3u);
}

class PairingStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_config::Config cfg;
    ASSERT_FALSE(cfg.AddGatewayUser("gw1", "alice"));
    cfg.SetGatewayUserPaired("gw1", "alice", "SHA256:abc");
    ASSERT_FALSE(cfg.AddGatewayUser("gw1", "carol"));
    ASSERT_TRUE(client_config::Update(cfg).ok());
  }
  testing::TempDir home_;
  testing::ScopedEnv home_env_{"HOME", home_.path()};
};

TEST_F(PairingStatusTest, AuthNeededAndPickerStatus) {
  struct Case {
    const char* gateway;
    const char* user;
    bool needed;
  };
  const std::vector<Case> cases = {
      {"gw1", "alice", false},  // paired
      {"gw1", "Alice", true},   // another letter case is another user
      {"gw1", "carol", true},   // listed, not paired
      {"gw1", "dave", true},    // unlisted
      {"", "alice", false},
      {"gw1", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(authNeeded(c.gateway, c.user), c.needed) << c.gateway << "/" << c.user;
    PickerAuthStatus st = pickerAuth(c.gateway, c.user);
    EXPECT_EQ(st.needed, c.needed) << c.gateway << "/" << c.user;
    EXPECT_EQ(st.status, c.needed ? "not paired — gw1 / " + std::string(c.user) : "");
  }
}

TEST(PairingStatus, UnloadableConfigurationNeedsNothing) {
  testing::TempDir home;
  testing::ScopedEnv home_env("HOME", home.path());
  std::string path = client_config::DefaultPath();
  ASSERT_FALSE(base::MkdirAll(path.substr(0, path.rfind('/')), 0700));
  std::ofstream(path) << "{broken";
  EXPECT_FALSE(authNeeded("gw1", "alice"));
  EXPECT_FALSE(pickerAuth("gw1", "alice").needed);
}

// The re-pairing step asks the gate again, and only a box return survives
// as an error.
TEST(Reauthenticate, GateAnswers) {
  testing::TempDir home;
  testing::ScopedEnv home_env("HOME", home.path());
  struct Case {
    base::Result<bool> gate;
    bool want_ok;
    bool want_paired;
  };
  const std::vector<Case> cases = {
      {true, true, true},
      {false, true, false},
      {base::Error::New("probe failed"), true, false},
      {flow_errors::BoxReturnError({.gw_fp = "gw1", .user = "alice"}), false, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    pairing::GateSteps steps = pairing::DefaultGateSteps();
    steps.gate = [&](const std::string& socket, std::string_view gateway, const client_auth::AuthState& auth,
                     const client_config::Config&) {
      asked.push_back(socket + "|" + std::string(gateway) + "|" + auth.user);
      return c.gate;
    };
    pairing::ScopedGateSteps scoped(std::move(steps));
    client_auth::AuthState auth;
    auth.user = "alice";
    auto got = Reauthenticate()("/relay.sock", "gw1", auth);
    EXPECT_EQ(got.ok(), c.want_ok);
    if (got.ok()) {
      EXPECT_EQ(*got, c.want_paired);
    } else {
      EXPECT_TRUE(base::As<flow_errors::BoxReturn>(got.error()));
    }
    EXPECT_EQ(asked, std::vector<std::string>{"/relay.sock|gw1|alice"});
  }
}

}  // namespace
}  // namespace attach_auth_test
}  // namespace vantel::attach_auth
