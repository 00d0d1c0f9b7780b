// /settings on an attach record, with the configuration on disk in a
// temporary home.
#include "cli/app/settings_run/settings_run.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/duration.h"
#include "base/files.h"
#include "base/testing.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::app::settings_run {
namespace settings_run_test {
namespace {

using attach::AttachSession;

class SettingsRun : public ::testing::Test {
 protected:
  void Write(const std::string& text) {
    ASSERT_FALSE(base::MkdirAll(build_channel::UserDir()));
    ASSERT_FALSE(base::WriteFile(client_config::DefaultPath(), text, 0600));
  }
  client_config::Config Loaded() {
    client_config::Config cfg;
    EXPECT_FALSE(client_config::Load(cfg));
    return cfg;
  }
  std::string Composed(const std::string& arg) {
    InstallSettingsCommand();
    return composer::ProcessComposedHooks().at(session::kActionSettings)(*s_, arg).feedback;
  }
  bool ReArmed() { return s_->run.re_arm_idle.TryRecv().has_value(); }

  vantel::testing::TempDir dir_;
  vantel::testing::ScopedEnv home_{"HOME", dir_.path()};
  std::shared_ptr<AttachSession> s_ = std::make_shared<AttachSession>();
};

TEST_F(SettingsRun, ALockTimeoutChangeReArmsARunningIdleLockAtOnce) {
  Write(R"({"lock_passphrase_hash":"$2a$10$abc","lock_timeout":3600})");
  s_->idle_lock_active = true;
  s_->idle_timeout_ns.store(base::kHour.count());
  EXPECT_EQ(Composed("lock-timeout 30m"), "lock-timeout set to 30m");
  EXPECT_EQ(s_->idle_timeout_ns.load(), (30 * base::kMinute).count());
  EXPECT_TRUE(ReArmed());
  EXPECT_EQ(Loaded().LockTimeout, 1800);
  // Turned off, the running timer is stopped rather than left at its old time.
  EXPECT_EQ(Composed("lock-disabled on"), "lock-disabled on — idle-lock off (lock-disabled on)");
  EXPECT_EQ(s_->idle_timeout_ns.load(), 0);
  EXPECT_TRUE(ReArmed());
}

TEST_F(SettingsRun, WithoutAnIdleLockTheChangeWaitsForTheNextLaunch) {
  Write(R"({"lock_passphrase_hash":"$2a$10$abc","lock_timeout":0})");
  EXPECT_EQ(Composed("lock-timeout 30m"), "lock-timeout set to 30m (applies next launch)");
  EXPECT_FALSE(ReArmed());
  EXPECT_EQ(s_->idle_timeout_ns.load(), 0);
  // Nothing to apply when the lock stays off.
  EXPECT_EQ(Composed("lock-timeout 0"), "lock-timeout set to off — idle-lock off (timeout 0)");
}

TEST_F(SettingsRun, RefusalsSummaryAndTheHeldConfiguration) {
  Write(R"({"max_carriers":3})");
  const std::string before = vantel::testing::ReadFileOrEmpty(client_config::DefaultPath());
  EXPECT_EQ(Composed("max-carriers 65"), "settings: usage: <1..64> (carriers the daemon may spread streams across)");
  EXPECT_EQ(runSettingsOn(*s_, " ", nullptr, nullptr), "settings: max-upload 100M · async-upload 8M · lock-timeout 1h · lock-disabled off — "
                          "idle-lock off (no passphrase; set one with `" +
                              std::string(build_channel::Names().Client) + " lock-passphrase`)");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(client_config::DefaultPath()), before);
  EXPECT_EQ(Composed("max-carriers 12"), "max-carriers set to 12 (next attach)");
  EXPECT_EQ(Loaded().MaxCarriers, 12);

  // A screen's held configuration takes the change and its own save runs;
  // the file is not touched here.
  client_config::Config held = Loaded();
  int saves = 0;
  const std::string text = runSettingsOn(*s_, "mode hop view", &held, [&](client_config::Config& c) {
    ++saves;
    EXPECT_EQ(c.Mode, "hop-view");
    return base::Error();
  });
  EXPECT_EQ(text, "mode hop view (next attach)");
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(held.Mode, "hop-view");
  EXPECT_EQ(Loaded().Mode, "");
  EXPECT_EQ(runSettingsOn(*s_, "mode auto write", &held,
                          [](client_config::Config&) { return base::MakeError("config is locked"); }),
            "settings: config is locked");
}

}  // namespace
}  // namespace settings_run_test
}  // namespace vantel::app::settings_run
