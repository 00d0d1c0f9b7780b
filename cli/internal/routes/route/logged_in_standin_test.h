// Test fixture: the ravudid stand-in with one enrolled user, "alice", whose
// ed25519 key the fixture makes, selected as the local route. Stream steps
// that would touch the configuration record are turned off.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/testing.h"
#include "cli/internal/routes/client_auth/signers.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/routes/route/route.h"
#include "cli/internal/routes/route/stream.h"
#include "standin/harness.h"

namespace vantel::route::testutil {

class LoggedInStandin : public ::testing::Test {
 protected:
  void SetUp() override { key_ = client_auth::testkeys::Keygen(dir_.path(), "id", "ed25519"); }
  void TearDown() override { SelectRoute(nullptr); }

  // The scenario: alice's login, then `members` (JSON members such as
  // `"control":{…}`, without a leading comma; empty for none).
  std::string Scenario(const std::string& members) const {
    std::string s = R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"alice":{"enrolled":[")" +
                    client_auth::testkeys::PubLine(key_) + R"("]}}})";
    if (!members.empty()) s += "," + members;
    return s + "}";
  }

  // Starts the stand-in on Scenario(members) and selects it as the local route.
  void Start(const std::string& members) {
    standin_ = client_auth::testkeys::StartStandin(Scenario(members));
    ASSERT_TRUE(standin_);
    SelectRoute(NewLocal(standin_->socket_path()));
  }

  // alice's login state with the fixture's key.
  AuthState State() {
    auto set = client_auth::LoadSigners(key_);
    EXPECT_TRUE(set.ok());
    return AuthState{.user = "alice", .signers = set.ok() ? set->signers : decltype(set->signers){}, .origin = {}};
  }

  vantel::testing::TempDir dir_;
  std::string key_;
  std::unique_ptr<standin::DaemonStandin> standin_;
  ScopedStreamSteps steps_{[] {
    StreamSteps s = DefaultStreamSteps();
    s.dialledBoxIdentity = [](std::string_view) { return std::pair<std::string, std::string>{}; };
    s.noteInstanceID = [](std::string_view, std::string_view) {};
    return s;
  }()};
};

}  // namespace vantel::route::testutil
