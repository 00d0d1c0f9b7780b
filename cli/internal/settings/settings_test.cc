#include "cli/internal/settings/settings.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/client_config/client_config.h"

namespace vantel::settings {
namespace {

TEST(SaveSetting, DockTurnsComposeDockOnAndOffKeepingTheRest) {
  vantel::testing::TempDir dir;
  const std::string path = dir.Join("config.json");
  // A missing file is fine.
  ASSERT_FALSE(saveSetting(path, "dock", 0, true, "", "", Kind::kBool));
  std::string text = vantel::testing::ReadFileOrEmpty(path);
  EXPECT_NE(text.find("\"compose_dock\":true"), std::string::npos) << text;

  ASSERT_FALSE(base::WriteFileAtomic(path, "{\"autostart\": false, \"compose_dock\": true}\n", 0600));
  ASSERT_FALSE(saveSetting(path, "dock", 0, false, "", "", Kind::kBool));
  client_config::Config cfg;
  ASSERT_FALSE(client_config::LoadFromWithEnv(path, "dev", cfg));
  ASSERT_TRUE(cfg.ComposeDock.has_value());
  EXPECT_FALSE(*cfg.ComposeDock);
  ASSERT_TRUE(cfg.Autostart.has_value());
  EXPECT_FALSE(*cfg.Autostart);

  EXPECT_TRUE(base::Is(saveSetting(path, "nope", 0, true, "", "", Kind::kBool), kErrUnknownSetting));
}

}  // namespace
}  // namespace vantel::settings
