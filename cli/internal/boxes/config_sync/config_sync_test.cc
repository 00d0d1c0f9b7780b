/*
 * Runs ConfigSync against a real file in a temporary directory with its watcher thread live. The
 * fixture writes and loads a first configuration, and StartQuiet uses up the signal that Start
 * sends, so a later pending change comes from the file. A test that expects a signal waits for it
 * with Eventually and then calls Refresh itself, since nothing is reloaded before that. The last
 * two tests need no watcher and check how the banner is clipped.
 */
#include "cli/internal/boxes/config_sync/config_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/files.h"
#include "base/flock.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/screen_text/glyph/glyph.h"

namespace vantel::config_sync {
namespace config_sync_test {
namespace {

using vantel::testing::Eventually;

constexpr auto kPeriod = std::chrono::milliseconds(10);

class ConfigSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The glyph set is shared by the whole process, so TearDown puts the emoji set back for other
    // tests; the text set gives the plain marks that the banner strings below expect.
    glyph::Use(glyph::For(glyph::ModeText));
    Write(R"({"last_gateway": "a1"})");
    ASSERT_FALSE(client_config::LoadFromWithEnv(path_, "dev", cfg_));
  }
  void TearDown() override { glyph::Use(glyph::For(glyph::ModeEmoji)); }

  void Write(const std::string& text) { ASSERT_FALSE(base::WriteFileAtomic(path_, text, 0600)); }
  // Drops the signal Start sends, so that later signals are the file's own.
  void StartQuiet(ConfigSync& sync) {
    sync.Start(kPeriod);
    ASSERT_TRUE(sync.ChangePending());
    EXPECT_FALSE(sync.Refresh(cfg_));  // the file is as it was loaded
  }

  vantel::testing::TempDir dir_;
  // Declared after dir_, which its initialiser uses; members are initialised in the order of
  // declaration.
  std::string path_ = dir_.Join("config.json");
  client_config::Config cfg_;
};

TEST_F(ConfigSyncTest, AChangeElsewhereIsReloadedUnderTheUnsavedOnes) {
  ConfigSync sync(path_, "dev");
  StartQuiet(sync);
  cfg_.MaxCarriers = 3;  // unsaved here
  // The new file has no value for MaxCarriers, so the 3 below can only come from the unsaved
  // change in memory.
  Write(R"({"last_gateway": "b2"})");
  ASSERT_TRUE(Eventually([&] { return sync.ChangePending(); }));
  EXPECT_TRUE(sync.Refresh(cfg_));
  EXPECT_EQ(sync.state(), Banner::kReloaded);
  EXPECT_EQ(cfg_.LastGateway, "b2");
  EXPECT_EQ(cfg_.MaxCarriers, 3);
  EXPECT_EQ(sync.BannerLine(80), "\x1b[38;2;245;200;120m -> config changed \xE2\x80\x94 reloaded\x1b[0m");
}

// Same size and the same modification time: the new inode tells.
TEST_F(ConfigSyncTest, AFileRenamedOverItIsNoticedByItsInode) {
  ConfigSync sync(path_, "dev");
  StartQuiet(sync);
  const Stamp before = StampOf(path_);
  const std::string next = dir_.Join("next.json");
  // "b1" is as long as "a1", so the size stays equal.
  ASSERT_FALSE(base::WriteFile(next, R"({"last_gateway": "b1"})", 0600));
  const timespec times[2] = {{.tv_sec = before.mod_nano / 1000000000, .tv_nsec = before.mod_nano % 1000000000},
                             {.tv_sec = before.mod_nano / 1000000000, .tv_nsec = before.mod_nano % 1000000000}};
  // The times are set on the new file before the rename, which keeps them and the inode; set
  // afterwards, the watcher could see a different time first.
  ASSERT_EQ(::utimensat(AT_FDCWD, next.c_str(), times, 0), 0);
  ASSERT_EQ(::rename(next.c_str(), path_.c_str()), 0);
  const Stamp after = StampOf(path_);
  EXPECT_EQ(after.size, before.size);
  EXPECT_EQ(after.mod_nano, before.mod_nano);
  EXPECT_NE(after.inode, before.inode);
  ASSERT_TRUE(Eventually([&] { return sync.ChangePending(); }));
  EXPECT_TRUE(sync.Refresh(cfg_));
  EXPECT_EQ(cfg_.LastGateway, "b1");
}

TEST_F(ConfigSyncTest, ATouchWithoutNewContentChangesNoBanner) {
  ConfigSync sync(path_, "dev");
  StartQuiet(sync);
  // The second entry is the modification time, the only one of the two that a Stamp holds.
  const timespec later[2] = {{.tv_sec = 0, .tv_nsec = UTIME_NOW}, {.tv_sec = 2000000000, .tv_nsec = 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), later, 0), 0);
  ASSERT_TRUE(Eventually([&] { return sync.ChangePending(); }));
  EXPECT_FALSE(sync.Refresh(cfg_));
  EXPECT_EQ(sync.state(), Banner::kNone);
  EXPECT_EQ(sync.BannerLine(80), "");
}

TEST_F(ConfigSyncTest, SavesShowTheirProgressAndTheirOwnWritesAreNoOutsideChange) {
  ConfigSync sync(path_, "dev");
  std::vector<Banner> painted;
  sync.paint = [&] { painted.push_back(sync.state()); };
  StartQuiet(sync);
  cfg_.LastGateway = "c3";
  EXPECT_FALSE(sync.Save(cfg_));
  EXPECT_EQ(painted, std::vector<Banner>{Banner::kSaving});
  EXPECT_EQ(sync.state(), Banner::kSaved);
  EXPECT_EQ(sync.BannerLine(80), "\x1b[2m ok config saved\x1b[0m");
  // Save's own write changes the stamp and is signalled like any other; Refresh finds the same
  // revision and leaves the saved banner.
  ASSERT_TRUE(Eventually([&] { return sync.ChangePending(); }));
  EXPECT_FALSE(sync.Refresh(cfg_));
  EXPECT_EQ(sync.state(), Banner::kSaved);
}

// A file that cannot be read: the reason shows; once it can, the save that
// was owed runs again after the reload.
TEST_F(ConfigSyncTest, AFailedReloadShowsWhyAndTheNextChangeSavesAgain) {
  ConfigSync sync(path_, "dev");
  StartQuiet(sync);
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  // A directory at the path can be examined but not read as a file. Whether the watcher saw the
  // short gap or the directory, Refresh reads what is there now.
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  ASSERT_TRUE(Eventually([&] { return sync.ChangePending(); }));
  EXPECT_TRUE(sync.Refresh(cfg_));
  EXPECT_EQ(sync.state(), Banner::kNotSaved);
  EXPECT_FALSE(sync.reason().empty());
  // Finding the text at position 0, with the search limited to that position, is a prefix test;
  // the wording of the reason is left open.
  EXPECT_EQ(sync.BannerLine(80).rfind("\x1b[38;2;255;215;70m !! config not saved \xE2\x80\x94 ", 0), 0u)
      << sync.BannerLine(80);

  cfg_.MaxCarriers = 5;
  ASSERT_EQ(::rmdir(path_.c_str()), 0);
  Write(R"({"last_gateway": "d4"})");
  ASSERT_TRUE(Eventually([&] { return sync.ChangePending(); }));
  EXPECT_TRUE(sync.Refresh(cfg_));
  // Saved, not reloaded: Refresh went on to Save because the state was still kNotSaved.
  EXPECT_EQ(sync.state(), Banner::kSaved);
  client_config::Config on_disk;
  ASSERT_FALSE(client_config::LoadFromWithEnv(path_, "dev", on_disk));
  EXPECT_EQ(on_disk.LastGateway, "d4");
  EXPECT_EQ(on_disk.MaxCarriers, 5);
}

// A save refused while another process holds the lock keeps its changes;
// once that process has written, the change it made brings the save again.
TEST_F(ConfigSyncTest, AFailedSaveIsTriedAgainAfterTheNextChange) {
  ConfigSync sync(path_, "dev");
  StartQuiet(sync);
  // The test itself holds the lock file beside the configuration, in place of another process.
  base::Result<base::FileLock> other =
      base::FileLock::Acquire(path_ + ".lock", std::chrono::steady_clock::now() + std::chrono::seconds(30));
  ASSERT_TRUE(other.ok());
  cfg_.MaxCarriers = 7;
  EXPECT_TRUE(base::Is(sync.Save(cfg_), client_config::kErrConfigLocked));
  EXPECT_EQ(sync.state(), Banner::kNotSaved);
  EXPECT_EQ(cfg_.MaxCarriers, 7);
  Write(R"({"last_gateway": "f6"})");
  // Released before Refresh, whose repeated save needs the lock.
  ASSERT_FALSE(other->Unlock());
  ASSERT_TRUE(Eventually([&] { return sync.ChangePending(); }));
  EXPECT_TRUE(sync.Refresh(cfg_));
  EXPECT_EQ(sync.state(), Banner::kSaved);
  client_config::Config on_disk;
  ASSERT_FALSE(client_config::LoadFromWithEnv(path_, "dev", on_disk));
  EXPECT_EQ(on_disk.LastGateway, "f6");
  EXPECT_EQ(on_disk.MaxCarriers, 7);
}

TEST_F(ConfigSyncTest, StartAndStopAreIdempotent) {
  ConfigSync sync(path_, "dev");
  sync.Stop();  // never started
  sync.Start(kPeriod);
  sync.Start(kPeriod);  // no second watcher, no second signal
  EXPECT_FALSE(sync.Refresh(cfg_));
  EXPECT_FALSE(sync.ChangePending());
  sync.Stop();
  sync.Stop();
  // A stopped watcher signals nothing more.
  Write(R"({"last_gateway": "e5"})");
  // Checked without waiting, because Stop has already joined the thread.
  EXPECT_FALSE(sync.ChangePending());
  // It can be started again.
  sync.Start(kPeriod);
  EXPECT_TRUE(sync.ChangePending());
}

TEST(ClipBanner, CutsWithinTheWidth) {
  // The literal with \x01 is split in two, since the b would otherwise be read as part of the hex
  // escape.
  struct Case {
    std::string text;
    int width;
    std::string want;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "ab\xE2\x80\xA6"},
      {"abc", 1, "\xE2\x80\xA6"},
      {"a\x01" "b", 5, "a?b"},
      {"\xE7\x95\x8C\xE7\x95\x8C", 3, "\xE7\x95\x8C\xE2\x80\xA6"},  // wide: 2 + the ellipsis
      {"", 4, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ClipBanner(c.text, c.width), c.want) << c.text << " " << c.width;
}

TEST(BannerLine, ClipsToOneColumnLessThanTheTerminal) {
  glyph::Use(glyph::For(glyph::ModeText));
  ConfigSync sync("/nonexistent/config.json", "dev");
  sync.set_state(Banner::kSaved);
  // Of the 9 usable columns the text " ok conf" takes 8 and the ellipsis 1.
  EXPECT_EQ(sync.BannerLine(10), "\x1b[2m ok conf\xE2\x80\xA6\x1b[0m");
  EXPECT_EQ(sync.BannerLine(1), "\x1b[2m\xE2\x80\xA6\x1b[0m");
  EXPECT_EQ(sync.BannerLine(0), "\x1b[2m ok config saved\x1b[0m");
  // Put back by hand, as this test has no fixture to do it.
  glyph::Use(glyph::For(glyph::ModeEmoji));
}

}  // namespace
}  // namespace config_sync_test
}  // namespace vantel::config_sync
