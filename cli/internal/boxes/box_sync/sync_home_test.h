// Test fixture: a temporary HOME with its own configuration file, and the
// ravudid stand-in as this machine's daemon (its socket taken as the system
// socket), where user "alice" logs in with a key the fixture makes. The
// login's identity sync is this component's, writing to err_; the other
// login steps that would write the configuration are turned off.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/io.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/internal/routes/client_auth/signers.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/boxes/box_sync/box_sync.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "cli/internal/routes/route/route.h"
#include "cli/internal/routes/route/stream.h"
#include "standin/harness.h"

namespace vantel::box_sync::testutil {

// The program and daemon names of the build channel, as messages use them.
inline std::string Client() { return std::string(build_channel::Names().Client); }
inline std::string Daemon() { return std::string(build_channel::Names().Daemon); }

class SyncHome : public ::testing::Test {
 protected:
  void SetUp() override { key_ = client_auth::testkeys::Keygen(keys_.path(), "id", "ed25519"); }

  // The scenario: alice's login with `login_members` added to the login
  // object (`"result":{…}`, without a leading comma; empty for none), then
  // `members` at the top level.
  std::string Scenario(const std::string& login_members, const std::string& members = "") const {
    std::string s = R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"alice":{"enrolled":[")" +
                    client_auth::testkeys::PubLine(key_) + R"("]}})";
    if (!login_members.empty()) s += "," + login_members;
    s += "}";
    if (!members.empty()) s += "," + members;
    return s + "}";
  }

  void Start(const std::string& login_members, const std::string& members = "") {
    standin_ = client_auth::testkeys::StartStandin(Scenario(login_members, members));
    ASSERT_TRUE(standin_);
    system_socket_.reset();  // the old override restores the step it saved first
    system_socket_ = std::make_unique<local_transport::ScopedSystemSocket>(
        [path = standin_->socket_path()] { return path; });
  }

  route::AuthState State() {
    auto set = client_auth::LoadSigners(key_);
    EXPECT_TRUE(set.ok());
    return route::AuthState{.user = "alice", .signers = set.ok() ? set->signers : decltype(set->signers){},
                            .origin = {}};
  }

  // Saves cfg as the configuration file and returns the file's bytes.
  std::string Save(client_config::Config& cfg) {
    auto saved = client_config::Update(cfg);
    EXPECT_TRUE(saved.ok()) << saved.error().Text();
    return FileBytes();
  }

  std::string FileBytes() const {
    auto data = base::ReadFile(client_config::DefaultPath());
    return data.ok() ? *data : std::string("<unreadable: ") + data.error().Text() + ">";
  }

  client_config::Config Loaded() const {
    client_config::Config cfg;
    base::Error err = client_config::Load(cfg);
    EXPECT_TRUE(err.ok()) << err.Text();
    return cfg;
  }

  // This machine's daemon enrolled: the legacy entry and the box answering
  // "local", with alice selected.
  static client_config::Config LocalBoxConfig() {
    client_config::Config cfg;
    cfg.Gateways[std::string(client_config::kLocalRoute)].Kind = std::string(client_config::kLocalRoute);
    client_config::BoxPref& b = cfg.BoxSet["0a0a0a0a"];
    b.ID = "0a0a0a0a";
    b.Local = true;
    b.Users = {client_config::UserPref{.Name = "alice"}};
    b.LastUser = "alice";
    return cfg;
  }

  // One login over the local route, its stream closed at once.
  base::Error LoginOnce() {
    auto opened = route::openStreamWalkV(*route::NewLocal(standin_->socket_path()), State());
    if (!opened.ok()) return opened.error();
    (void)opened->stream->Close();
    return {};
  }

  // Waits (generously) until the frame log holds a note with that text.
  bool WaitForNote(const std::string& note) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    vantel::testing::PollPause pause;
    while (std::chrono::steady_clock::now() < until) {
      auto log = standin_->FrameLog();
      if (log.ok()) {
        for (const auto& line : *log) {
          if (line.kind == "note" && line.note == note) return true;
        }
      }
      pause();
    }
    return false;
  }

  // Ends a death test's child: the stand-in is stopped and the folders
  // removed, since the child never runs its destructors.
  [[noreturn]] void ExitChild(bool ok) {
    standin_.reset();
    std::error_code ec;
    std::filesystem::remove_all(home_.path(), ec);
    std::filesystem::remove_all(keys_.path(), ec);
    std::_Exit(ok ? 0 : 1);
  }

  vantel::testing::TempDir home_;
  vantel::testing::TempDir keys_;
  vantel::testing::ScopedEnv home_env_{"HOME", home_.path()};
  std::string key_;
  base::StringWriter err_;
  std::unique_ptr<standin::DaemonStandin> standin_;
  std::unique_ptr<local_transport::ScopedSystemSocket> system_socket_;
  route::ScopedStreamSteps steps_{[this] {
    route::StreamSteps s = route::DefaultStreamSteps();
    s.dialledBoxIdentity = [](std::string_view) { return std::pair<std::string, std::string>{}; };
    s.noteInstanceID = [](std::string_view, std::string_view) {};
    s.syncBoxIdentity = [this](std::string_view key, const client_auth::BoxNames& names,
                               const protocol::AuthResult& result) { SyncBoxIdentity(key, names, err_, result); };
    return s;
  }()};
};

}  // namespace vantel::box_sync::testutil
