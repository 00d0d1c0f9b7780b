#include "cli/internal/composing/paste_rules/paste_stage.h"

#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/composing/paste_rules/paste_home_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/transfers/transfer/transfer_home.h"

namespace vantel::paste_rules {
namespace {

using transfer::clientTmpRoot;
using transfer::randHex16;

using testing::PasteHome;

TEST_F(PasteHome, StagesUnderTheUTCDateWithPrivateModes) {
  const base::Time t = base::Time::Date(2026, 12, 14, 23, 30, 0, 0, -3600);  // 2026-12-15 00:30 UTC
  base::Result<std::string> p = stageClientPasteFile("hello", t, "0123456789abcdef");
  ASSERT_TRUE(p.ok()) << p.error().Text();
  const std::string dir = build_channel::StateFile(".tmp") + "/2026-12-15";
  EXPECT_EQ(*p, dir + "/paste-" + std::to_string(t.Unix()) + "-0123456789abcdef.txt");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(*p), "hello");
  EXPECT_EQ(base::Stat(*p)->mode, 0600u);
  EXPECT_EQ(base::Stat(dir)->mode, 0700u);
  EXPECT_EQ(stagedPasteName(t, "ab"), "paste-" + std::to_string(t.Unix()) + "-ab.txt");
}

TEST(PasteStage, NoHomeFolderFailsWithInvalidArgumentAndWritesNothing) {
  vantel::testing::TempDir tmp;
  vantel::testing::ScopedEnv home("HOME", "");
  vantel::testing::ScopedEnv tmpdir("TMPDIR", tmp.path());
  EXPECT_EQ(clientTmpRoot(), "");
  base::Result<std::string> p = stageClientPasteFile("x", base::Time::Now(), "0123456789abcdef");
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(base::Is(p.error(), kErrNoStagingHome));
  EXPECT_EQ(p.error().Text(), "invalid argument");
  EXPECT_TRUE(base::Readdir(tmp.path())->empty());
}

TEST(PasteStage, RandHex16) {
  const std::string a = randHex16(), b = randHex16();
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

TEST_F(PasteHome, FileTests) {
  File(Home() + "/f.txt");
  ASSERT_FALSE(base::Symlink(Home() + "/f.txt", Home() + "/link"));
  ASSERT_FALSE(base::MkdirAll(Home() + "/d"));
  EXPECT_TRUE(clientFileExists(Home() + "/f.txt"));
  EXPECT_TRUE(clientFileExists(Home() + "/link"));
  EXPECT_FALSE(clientFileExists(Home() + "/d"));
  EXPECT_FALSE(clientFileExists(Home() + "/missing"));
  EXPECT_EQ(*clientFileSize(Home() + "/link"), 1);
  EXPECT_FALSE(clientFileSize(Home() + "/missing").ok());
}

}  // namespace
}  // namespace vantel::paste_rules
