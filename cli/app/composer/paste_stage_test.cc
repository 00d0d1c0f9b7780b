/*
 * Checks the expiry rule and then the sweeps built on it, on real files in a temporary home. Each
 * test passes a fixed time in December 2026 as now, and ages are set relative to it. Dated folders
 * are judged by their name, while loose files are judged by their modification time, which the
 * fixture sets back. The tests compare both the returned count and what is left on disk, since a
 * right count alone could hide a wrong deletion.
 */
#include "cli/app/composer/paste_stage.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"
#include "cli/app/composer/upload_sweep.h"
#include "cli/internal/composing/paste_rules/paste_home_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::app::composer {
namespace paste_stage_test {
namespace {

constexpr std::int64_t kDay = 24LL * 3600;

// The paste rules' temporary HOME, with the sweep's own steps.
class PasteHome : public paste_rules::testing::PasteHome {
 protected:
  // The path must already exist, and writing to it afterwards would make it new again, so this
  // comes after the file's creation. A link would be stamped itself, not its target.
  static void Age(const std::string& path, base::Time now, std::int64_t seconds) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(now.Unix() - seconds);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  // Lstat looks at the entry itself, so a link counts as present whatever became of its target.
  static bool Exists(const std::string& path) {
    base::Result<base::FileInfo> st = base::Lstat(path);
    return st.ok() && st->exists;
  }
};

// Only the UTC date of now matters, not its hour: at 05:00 and at 23:59:59 on 14 December,
// 2026-11-14 is still 30 days old and stays. Names that are not strict, real dates never expire.
TEST(PasteSweep, IsExpiredCountsWholeUTCDaysPastThirty) {
  struct Case {
    const char* name;
    base::Time now;
    bool expired;
  };
  const base::Time dec14 = base::Time::Date(2026, 12, 14, 5, 0, 0);
  const Case cases[] = {
      {"2026-11-13", dec14, true},    // 31 days before today
      {"2026-11-14", dec14, false},   // 30 days
      {"2020-01-01", dec14, true},
      {"2026-12-14", dec14, false},   // today
      {"2027-01-01", dec14, false},   // the future
      {"2026-1-01", dec14, false},    // a one-digit month
      {"2026-02-30", dec14, false},   // no such day
      {"2026-11-1x", dec14, false},
      {"old-stuff", dec14, false},
      {"", dec14, false},
      // Now's UTC date counts: 23:30 at UTC-3 is already 15 December in UTC.
      {"2026-11-14", base::Time::Date(2026, 12, 14, 23, 30, 0, 0, -3 * 3600), true},
      {"2026-11-14", base::Time::Date(2026, 12, 14, 23, 59, 59), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsExpired(c.name, c.now), c.expired) << c.name << " at " << c.now.Unix();
}

TEST_F(PasteHome, DateFoldersGoAfterThirtyDays) {
  const base::Time now = base::Time::Date(2026, 12, 14, 5, 0, 0);
  const std::string tmp = build_channel::StateFile(".tmp") + "";
  File(tmp + "/2026-11-13/paste-1-a.txt");  // 31 days
  File(tmp + "/2026-11-14/paste-1-b.txt");  // 30 days
  File(tmp + "/2025-02-30/x");              // not a date
  File(tmp + "/old-stuff/x");
  // A link named as an old date, pointing at an old folder outside.
  File(Home() + "/outside/2020-01-01/keep.txt");
  ASSERT_FALSE(base::Symlink(Home() + "/outside/2020-01-01", tmp + "/2020-01-01"));
  // One folder is removed and counted once, without its file. The link 2020-01-01 has an expired
  // name but adds nothing to the count.
  EXPECT_EQ(Sweep(tmp, now), 1);
  EXPECT_FALSE(Exists(tmp + "/2026-11-13"));
  EXPECT_TRUE(Exists(tmp + "/2026-11-14/paste-1-b.txt"));
  EXPECT_TRUE(Exists(tmp + "/2025-02-30/x"));
  EXPECT_TRUE(Exists(tmp + "/old-stuff/x"));
  EXPECT_TRUE(Exists(Home() + "/outside/2020-01-01/keep.txt"));
  // A missing root counts as nothing to remove.
  EXPECT_EQ(Sweep(Home() + "/missing", now), 0);
}

TEST_F(PasteHome, UploadFolderSweepKeepsLocksAndLinkTargets) {
  const base::Time now = base::Time::Date(2026, 12, 14, 5, 0, 0);
  const std::string up = Home() + "/cfg/trell/uploads";
  File(up + "/old.png");
  // 31 and 29 days put the two files on either side of the limit.
  Age(up + "/old.png", now, 31 * kDay);
  File(up + "/new.png");
  Age(up + "/new.png", now, 29 * kDay);
  File(up + "/sub/old.txt");
  Age(up + "/sub/old.txt", now, 40 * kDay);
  // As old as sub/old.txt, which goes, so only its place under .locks spares it.
  File(up + "/.locks/old.lock");
  Age(up + "/.locks/old.lock", now, 40 * kDay);
  File(Home() + "/outside/victim.txt");
  // Old enough to be removed if the sweep went through link.txt or linkdir; its survival shows
  // that links are not followed.
  Age(Home() + "/outside/victim.txt", now, 40 * kDay);
  ASSERT_FALSE(base::Symlink(Home() + "/outside/victim.txt", up + "/link.txt"));
  ASSERT_FALSE(base::Symlink(Home() + "/outside", up + "/linkdir"));

  const SweepCount c = sweepDir(up, now);
  EXPECT_EQ(c.removed, 3) << "old.png, sub/old.txt and the emptied sub";
  EXPECT_FALSE(c.emptied);
  EXPECT_FALSE(Exists(up + "/old.png"));
  EXPECT_FALSE(Exists(up + "/sub"));
  EXPECT_TRUE(Exists(up + "/new.png"));
  EXPECT_TRUE(Exists(up + "/.locks/old.lock"));
  EXPECT_TRUE(Exists(up + "/link.txt"));
  EXPECT_TRUE(Exists(Home() + "/outside/victim.txt"));
}

TEST_F(PasteHome, SweepClientTmpAddsUpTheFourSweeps) {
  const base::Time now = base::Time::Date(2026, 12, 14, 5, 0, 0);
  // Pastes stage in the channel's temporary folder; the transfers keep their
  // parts in the per-user folder's ".tmp" whatever the channel.
  const std::string parts = build_channel::UserDir() + "/.tmp";
  File(build_channel::StateFile(".tmp") + "/2026-10-01/paste-1-a.txt");  // staged paste folder
  File(Home() + "/cfg/trell/uploads/a.png");                           // trell upload
  Age(Home() + "/cfg/trell/uploads/a.png", now, 31 * kDay);
  File(Home() + "/state/vantel/trell-views/box1/uploads/b.png");       // a view's upload
  Age(Home() + "/state/vantel/trell-views/box1/uploads/b.png", now, 31 * kDay);
  File(parts + "/uploads/.parts/c.json");  // upload record
  Age(parts + "/uploads/.parts/c.json", now, 31 * kDay);
  File(parts + "/downloads/.parts/d.part");  // download part
  Age(parts + "/downloads/.parts/d.part", now, 31 * kDay);
  File(parts + "/downloads/.parts/fresh.part");
  // One dated paste folder, one trell upload, one view upload and two transfer records: 1 + 1 + 1
  // + 2 = 5.
  EXPECT_EQ(sweepClientTmp(now), 5);
  EXPECT_TRUE(Exists(parts + "/downloads/.parts/fresh.part"));
  // The upload folder lost its last file but stays itself, and is not in the count.
  EXPECT_TRUE(Exists(Home() + "/cfg/trell/uploads"));
  // A second run at the same time finds nothing more to remove.
  EXPECT_EQ(sweepClientTmp(now), 0);
}

}  // namespace
}  // namespace paste_stage_test
}  // namespace vantel::app::composer
