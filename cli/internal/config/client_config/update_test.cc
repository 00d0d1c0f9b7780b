/*
 * Checks saving against real files and real competing processes: that no change is lost, that a
 * refused save alters neither file nor record, and that modes, backups and revisions come out
 * right. The fixture points HOME at a temporary directory, so DefaultPath and the spawned
 * vantel_config_update work on the same file. Contention comes from that tool, either as eight
 * writers or as one holder of the lock. Interleavings within one process are made by loading two
 * records before either is saved.
 */
#include "cli/internal/config/client_config/update.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/files.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "base/format.h"
#include "base/process.h"
#include "base/testing.h"
#include "cli/internal/config/client_config/save.h"

namespace vantel::client_config {
namespace update_test {
namespace {

std::string Tool() { return testing::BinaryDir() + "/cli/internal/config/client_config/vantel_config_update"; }

// Gives 0 after a failed stat, so the caller's comparison fails as well instead of reading an
// absent result.
mode_t ModeOf(const std::string& path) {
  base::Result<base::FileInfo> st = base::Stat(path);
  EXPECT_TRUE(st.ok() && st->exists) << path;
  return st.ok() ? st->mode : 0;
}

// Despite its name this only records a failed expectation and still returns the record. A missing
// file is accepted and leaves an empty configuration, which is how most tests start.
Config LoadOrDie(const std::string& path) {
  Config c;
  base::Error err = LoadFromWithEnv(path, "", c);
  EXPECT_TRUE(!err || base::Is(err, base::kNotExist)) << err.Text();
  return c;
}

BoxPref Box(const std::string& id, const std::string& fp) {
  BoxPref b;
  b.ID = id;
  b.GatewayFP = fp;
  return b;
}

// The order of the members matters: HOME is set from dir_, and DefaultPath must run after that.
// Reordering them would aim the tests at another configuration.
class UpdateTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::ScopedEnv home_{"HOME", dir_.path()};
  std::string path_ = DefaultPath();
};

// Output is dropped unless the caller passes a pipe, as the lock test does to learn when the lock
// is held. Errors go to the test's own stderr, where a failing updater's message can be read.
base::Process SpawnTool(const std::vector<std::string>& args, base::Stdio out = base::Stdio::Null()) {
  base::ProcessSpec launch;
  launch.argv = {Tool()};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.out = out;
  launch.err = base::Stdio::Inherit();
  base::Result<base::Process> p = base::Spawn(launch);
  EXPECT_TRUE(p.ok()) << p.error().Text();
  return std::move(p).value();
}

// Eight tools make 50 saves each under one umask, so 8 * 50 = 400 entries must remain. The two
// masks are the extremes: 000 removes no permission bits, and 077 removes those of group and
// others. The modes checked below must be the same under both.
TEST_F(UpdateTest, EightProcessesKeepAllFourHundredChanges) {
  for (mode_t mask : {mode_t(000), mode_t(077)}) {
    ASSERT_TRUE(base::RemoveAll(base::filepath::Dir(path_)).ok());
    const mode_t old = ::umask(mask);
    std::vector<base::Process> procs;
    // The mask belongs to the whole process and is inherited on spawning, so it is changed just
    // for this loop and put back before anything else creates files.
    for (int i = 0; i < 8; ++i) procs.push_back(SpawnTool({base::Sprintf("p%d", i), "50"}));
    ::umask(old);
    for (base::Process& p : procs) {
      // The time limit turns a deadlock among the updaters into a failure instead of a test that
      // hangs.
      base::Result<base::ExitStatus> st = p.WaitFor(std::chrono::minutes(3));
      ASSERT_TRUE(st.ok()) << "an updater did not finish";
      EXPECT_TRUE(st->success()) << st->String();
    }
    Config c = LoadOrDie(path_);
    EXPECT_FALSE(c.LoadErr());
    ASSERT_EQ(c.TrellLaunch.size(), 400u);
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 50; ++j) {
        EXPECT_EQ(c.TrellLaunch[base::Sprintf("p%d-%d", i, j)], base::Sprintf("run %d", j));
      }
    }
    // Every save added one entry, so each backup holds one fewer than the next.
    for (int k = 1; k <= 3; ++k) {
      // With 400 entries in the file, backup 1 holds 399, backup 2 holds 398 and backup 3 holds
      // 397. A lost update or a skipped backup would break this sequence.
      Config backup = LoadOrDie(base::Sprintf("%s.%d", path_, k));
      EXPECT_FALSE(backup.LoadErr());
      EXPECT_EQ(backup.TrellLaunch.size(), static_cast<std::size_t>(400 - k)) << "backup " << k;
      EXPECT_EQ(ModeOf(base::Sprintf("%s.%d", path_, k)), 0600u);
    }
    EXPECT_EQ(ModeOf(path_), 0600u);
    EXPECT_EQ(ModeOf(path_ + ".lock"), 0600u);
    EXPECT_EQ(ModeOf(base::filepath::Dir(path_)), 0700u);
    base::Result<std::vector<std::string>> names = base::Readdir(base::filepath::Dir(path_));
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(names->size(), 5u);  // P, P.1-P.3, P.lock: no temporary left
  }
}

// The holder sleeps for 120 s, far beyond the 5 s an update waits, so the timeout is certain as
// long as the holder lives.
TEST_F(UpdateTest, LockHeldElsewhereFailsAfterTheWaitAndKeepsTheChanges) {
  base::Process holder = SpawnTool({"--hold", "120"}, base::Stdio::Pipe());
  // Bounds the wait for the holder's line, so a tool that never gets the lock fails the test
  // instead of blocking it.
  holder.stdout_pipe()->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  // Exactly the seven bytes of "locked" and its newline, with no terminator, hence the string
  // built from an explicit length below. Once they arrive the lock is held.
  char line[7];
  ASSERT_TRUE(base::ReadFull(*holder.stdout_pipe(), line, sizeof line).ok());
  ASSERT_EQ(std::string(line, sizeof line), "locked\n");

  Config c = LoadOrDie(path_);
  c.Autostart = false;
  base::Result<UpdateResult> res = UpdateAt(path_, "", c);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(base::Is(res.error(), kErrConfigLocked));
  EXPECT_EQ(res.error().Text(), "config is locked by another " + std::string(build_channel::Names().Client) +
                                  " process: " + path_ + ".lock (waited 5s)");
  // The record still carries the change after the failure, and no file has appeared; the second
  // attempt below depends on both.
  EXPECT_EQ(c.Autostart, std::optional<bool>(false));
  EXPECT_FALSE(base::Stat(path_)->exists);

  ASSERT_TRUE(holder.Kill(SIGKILL).ok());
  // Waiting makes sure the holder is gone before the retry. The lock has to end with its process,
  // since a killed holder cannot unlock.
  holder.Wait();
  res = UpdateAt(path_, "", c);  // the same changes, saved now
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(testing::ReadFileOrEmpty(path_), R"({"autostart":false})");
}

// Both records are loaded while there is no file, and B saves first. A's record has never seen B's
// box, so writing it out whole would drop the box; replaying A's single operation keeps it.
TEST_F(UpdateTest, ConcurrentChangesToDifferentMembersBothSurvive) {
  Config a = LoadOrDie(path_);
  Config b = LoadOrDie(path_);
  b.BoxSet["bbbb0001"] = Box("bbbb0001", "fpb");
  ASSERT_TRUE(UpdateAt(path_, "", b).ok());
  a.Autostart = false;
  base::Result<UpdateResult> res = UpdateAt(path_, "", a);
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_TRUE(res->Written);
  ASSERT_EQ(res->Ops.size(), 1u);
  EXPECT_EQ(testing::ReadFileOrEmpty(path_),
            R"({"autostart":false,"boxes":{"bbbb0001":{"id":"bbbb0001","gateway_fp":"fpb"}}})");
  // A's record is the file now: B's box, a fresh base and revision.
  EXPECT_TRUE(a.BoxSet.contains("bbbb0001"));
  EXPECT_EQ(a.Revision(), res->Revision);
  EXPECT_EQ(a.Revision(), revisionOf(testing::ReadFileOrEmpty(path_)));
  // An empty diff shows that the base moved along with the record; an old base would make the next
  // save replay the same change.
  EXPECT_TRUE(DiffConfig(a)->empty());
}

TEST_F(UpdateTest, NothingChangedWritesNothing) {
  ASSERT_TRUE(base::MkdirAll(base::filepath::Dir(path_)).ok());
  ASSERT_TRUE(base::WriteFile(path_, R"({"autostart":true})").ok());
  const base::FileInfo before = *base::Stat(path_);
  Config c = LoadOrDie(path_);
  base::Result<UpdateResult> res = UpdateAt(path_, "", c);
  ASSERT_TRUE(res.ok());
  EXPECT_FALSE(res->Written);
  EXPECT_TRUE(res->Ops.empty());
  EXPECT_EQ(res->Revision, revisionOf(R"({"autostart":true})"));
  // The bytes alone could not tell an untouched file from one replaced by an equal copy; the inode
  // number can.
  EXPECT_EQ(base::Stat(path_)->ino, before.ino);

  // ApplyOps with no operations on a missing file writes nothing either.
  const std::string missing = dir_.Join("other/config.json");
  res = ApplyOps(missing, {});
  ASSERT_TRUE(res.ok());
  EXPECT_FALSE(res->Written);
  // A missing file has the empty string as its revision.
  EXPECT_EQ(res->Revision, "");
  EXPECT_FALSE(base::Stat(missing)->exists);
}

// The record has no changes of its own, so the migration alone causes the write. The old bytes
// must survive as the first backup, and the flag is clear afterwards because the record was read
// back from the new file.
TEST_F(UpdateTest, LegacyFileIsRewrittenMigratedWithoutChanges) {
  ASSERT_TRUE(base::MkdirAll(base::filepath::Dir(path_)).ok());
  const std::string legacy =
      testing::ReadFileOrEmpty(testing::SourceDir() + "/cli/internal/config/client_config/testdata/legacy_config.json");
  ASSERT_FALSE(legacy.empty());
  ASSERT_TRUE(base::WriteFile(path_, legacy).ok());
  Config c;
  ASSERT_TRUE(LoadFromWithEnv(path_, "envu", c).ok());
  ASSERT_TRUE(c.Migrated());
  base::Result<UpdateResult> res = UpdateAt(path_, "envu", c);
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_TRUE(res->Written);
  EXPECT_NE(testing::ReadFileOrEmpty(path_), legacy);
  EXPECT_EQ(testing::ReadFileOrEmpty(path_ + ".1"), legacy);
  EXPECT_FALSE(c.Migrated());
}

// A changes max_carriers, then B saves a box, then A reloads. A must show both, but its diff must
// hold max_carriers alone: B's box now belongs to the base and is not A's change.
TEST_F(UpdateTest, ReloadKeepsUnsavedChangesOnTop) {
  Config a = LoadOrDie(path_);
  a.MaxCarriers = 3;
  Config b = LoadOrDie(path_);
  b.BoxSet["bbbb0001"] = Box("bbbb0001", "fpb");
  ASSERT_TRUE(UpdateAt(path_, "", b).ok());
  ASSERT_TRUE(Reload(path_, "", a).ok());
  EXPECT_EQ(a.Revision(), b.Revision());
  EXPECT_TRUE(a.BoxSet.contains("bbbb0001"));
  EXPECT_EQ(a.MaxCarriers, 3);
  base::Result<std::vector<Op>> ops = DiffConfig(a);
  ASSERT_TRUE(ops.ok());
  ASSERT_EQ(ops->size(), 1u);
  EXPECT_EQ((*ops)[0].Path, std::vector<std::string>{"max_carriers"});
}

// The record is loaded before the broken file exists, so it has no load error and the refusal
// comes from reading the file under the lock. Two attempts are refused, but the reporter receives
// one line.
TEST_F(UpdateTest, UnreadableFileIsRefusedAndTheRecordKept) {
  std::vector<std::string> lines;
  ScopedRefusalReporter report([&lines](std::string_view line) { lines.emplace_back(line); });
  Config c = LoadOrDie(path_);
  c.Autostart = false;
  ASSERT_TRUE(base::MkdirAll(base::filepath::Dir(path_)).ok());
  ASSERT_TRUE(base::WriteFile(path_, "[1,").ok());
  for (int i = 0; i < 2; ++i) {
    base::Result<UpdateResult> res = UpdateAt(path_, "", c);
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(base::Is(res.error(), kErrConfigUnreadable));
  }
  EXPECT_EQ(c.Autostart, std::optional<bool>(false));
  EXPECT_EQ(testing::ReadFileOrEmpty(path_), "[1,");
  EXPECT_EQ(lines.size(), 1u);
}

// Files that must not be decoded: reading them would never end, block, or
// change their bytes on the next save. Each loads as a failure, is refused by
// every save and keeps its bytes; the refusal is reported once.
TEST_F(UpdateTest, FilesThatAreNotSmallRegularUTF8AreRefusedAndKept) {
  // One kind of file: how to create it at the given path, and the error its load must match.
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> make;
    base::Error sentinel;
  };
  // The opening text takes 6 bytes and the closing text 2, so the padding is 8 short of the wanted
  // size of kMaxConfigBytes + 1. The content is otherwise valid JSON, leaving size as the only
  // ground for refusal.
  const std::string big = "{\"x\":\"" + std::string(kMaxConfigBytes + 1 - 8, 'a') + "\"}";
  const Case cases[] = {
      {"symlink to /dev/zero", [](const std::string& p) { ASSERT_TRUE(base::Symlink("/dev/zero", p).ok()); },
       base::kNotRegularFile},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, base::kNotRegularFile},
      {"one byte over the cap", [&big](const std::string& p) { ASSERT_TRUE(base::WriteFile(p, big).ok()); },
       base::kFileTooLarge},
      {"invalid byte in a string",
       [](const std::string& p) { ASSERT_TRUE(base::WriteFile(p, "{\"socket\":\"/run/a\xff.sock\"}").ok()); },
       kErrConfigNotUTF8},
      {"escape of half a surrogate pair",
       [](const std::string& p) { ASSERT_TRUE(base::WriteFile(p, R"({"socket":"/run/a\udc00\ud800.sock"})").ok()); },
       kErrConfigNotUTF8},
      {"invalid bytes in map keys",
       [](const std::string& p) {
         // The two keys differ only in their invalid byte. A decoder that put the same replacement
         // character in both places would merge them and lose an entry.
         ASSERT_TRUE(base::WriteFile(p, "{\"trell_launch\":{\"a\xfe\":\"one\",\"a\xff\":\"two\"}}").ok());
       },
       kErrConfigNotUTF8},
  };
  ASSERT_EQ(big.size(), kMaxConfigBytes + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::RemoveAll(base::filepath::Dir(path_)).ok());
    ASSERT_TRUE(base::MkdirAll(base::filepath::Dir(path_)).ok());
    Config earlier = LoadOrDie(path_);  // loaded while there was no file yet
    earlier.MaxCarriers = 2;
    c.make(path_);
    // Lstat describes the entry itself; following the link would report on the device instead.
    base::Result<base::FileInfo> before = base::Lstat(path_);
    ASSERT_TRUE(before.ok());
    const std::string bytes = before->is_reg ? testing::ReadFileOrEmpty(path_) : "";

    std::vector<std::string> lines;
    ScopedRefusalReporter report([&lines](std::string_view line) { lines.emplace_back(line); });
    Config loaded;
    base::Error err = LoadFromWithEnv(path_, "", loaded);
    EXPECT_TRUE(err);
    EXPECT_TRUE(base::Is(err, c.sentinel)) << err.Text();
    EXPECT_FALSE(base::Is(err, base::kNotExist));
    EXPECT_TRUE(loaded.LoadErr().SameAs(err));
    EXPECT_TRUE(loaded.TrellLaunch.empty());

    loaded.MaxCarriers = 5;
    // The two records are refused at different points: loaded for its own load error, before any
    // lock, and earlier when the current file is read under the lock.
    for (Config* record : {&loaded, &earlier}) {
      base::Result<UpdateResult> res = UpdateAt(path_, "", *record);
      EXPECT_TRUE(!res.ok() && base::Is(res.error(), kErrConfigUnreadable));
    }
    // The save step refuses as well when it is called directly, so the protection does not rest on
    // UpdateAt alone.
    EXPECT_TRUE(base::Is(saveUnlocked(path_, earlier), kErrConfigUnreadable));

    base::Result<base::FileInfo> after = base::Lstat(path_);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->ino, before->ino);
    EXPECT_EQ(after->is_symlink, before->is_symlink);
    if (before->is_reg) {
      EXPECT_EQ(testing::ReadFileOrEmpty(path_), bytes);
    }
    if (before->is_symlink) {
      EXPECT_EQ(base::Readlink(path_).value_or(""), "/dev/zero");
    }
    EXPECT_FALSE(base::Lstat(path_ + ".1")->exists);
    // Three refusals came before this: two updates and the direct save.
    EXPECT_EQ(lines.size(), 1u);
    for (const std::string& line : lines) {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix and leaves the cause after it open.
      EXPECT_EQ(line.rfind(std::string(build_channel::Names().Client) + ": " + path_ +
                               " not saved: config exists but cannot be read; not saving over it: ",
                           0),
                0u)
          << line;
    }
  }
}

// The names are added in an order that is not alphabetical and across two saves. Sorting would
// give amy, bob, mia, zed, so the expected list tells insertion order from sorted order.
TEST_F(UpdateTest, AddedUsersKeepTheOrderTheyWereAddedIn) {
  Config c = LoadOrDie(path_);
  c.BoxSet["aaaa0001"] = Box("aaaa0001", "fp1");
  ASSERT_TRUE(c.AddGatewayUser("fp1", "mia").ok());
  ASSERT_TRUE(UpdateAt(path_, "", c).ok());
  for (const char* name : {"zed", "amy", "bob"}) ASSERT_TRUE(c.AddGatewayUser("fp1", name).ok());
  ASSERT_TRUE(UpdateAt(path_, "", c).ok());
  std::vector<std::string> names;
  for (const UserPref& u : LoadOrDie(path_).GatewayUsers("fp1")) names.push_back(u.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"mia", "zed", "amy", "bob"}));
}

// Three outcomes of a merge without any file: an unknown operation fails, a string where autostart
// needs a boolean fails only on decoding, and an unrecognised transport is no error but moves to
// StaleTransport, leaving Transport empty.
TEST(MergeOps, FailingOpsAndUndecodableResults) {
  Config current;
  EXPECT_FALSE(mergeOps({{"bogus", {"a"}, {}, false}}, current).ok());
  base::Result<Config> bad = mergeOps({{"set", {"autostart"}, base::json::Raw(R"("yes")"), false}}, current);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text().rfind("config apply: result does not decode: ", 0), 0u) << bad.error().Text();
  base::Result<Config> stale = mergeOps({{"set", {"transport"}, base::json::Raw(R"("odd")"), true}}, current);
  ASSERT_TRUE(stale.ok());
  EXPECT_EQ(stale->StaleTransport, "odd");
  EXPECT_EQ(stale->Transport, "");
}

}  // namespace
}  // namespace update_test
}  // namespace vantel::client_config
