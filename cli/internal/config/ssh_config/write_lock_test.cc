// Concurrent writers, in threads and in processes, keep every change; a
// writer that cannot get the lock fails and writes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/flock.h"
#include "base/format.h"
#include "base/process.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::ssh_config {
namespace write_lock_test {
namespace {

// 8 writers with 4 aliases each make 32 stanzas in one file.
constexpr int kWriters = 8;
constexpr int kPerWriter = 4;

std::string Tool() { return testing::BinaryDir() + "/cli/internal/config/ssh_config/vantel_ssh_config_add"; }

// Each pair gives its own alias, such as w3-2 for writer 3 and k 2; a repeated alias would fail
// with ErrAlreadyHost instead of testing the lock.
std::string AliasOf(int writer, int k) { return base::Sprintf("w%d-%d", writer, k); }

// A set, because the order of the stanzas in the file depends on which writer gets the lock first.
std::set<std::string> WantAliases() {
  std::set<std::string> want;
  for (int i = 0; i < kWriters; ++i) {
    for (int k = 0; k < kPerWriter; ++k) want.insert(AliasOf(i, k));
  }
  return want;
}

class SSHConfigLock : public ::testing::Test {
 protected:
  // The aliases in the file, each checked to be a plain stanza with its
  // HostName.
  std::set<std::string> Aliases() {
    base::Result<std::vector<Stanza>> got = Load(path_);
    // EXPECT with an early return, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(got.ok()) << got.error().Text();
    std::set<std::string> out;
    if (!got.ok()) return out;
    for (const Stanza& s : *got) {
      EXPECT_FALSE(s.Wildcard) << s.Alias;
      EXPECT_EQ(s.HostName, s.Alias + ".example");
      // The set alone would hide a stanza written twice, so a failed insert is reported.
      EXPECT_TRUE(out.insert(s.Alias).second) << "twice: " << s.Alias;
    }
    return out;
  }

  testing::TempDir dir_;
  // The folder cfg does not exist yet, so the first writers also race to create it. dir_ must be
  // declared before path_, whose initializer uses it.
  std::string path_ = dir_.Join("cfg/ssh_config");
};

TEST_F(SSHConfigLock, ConcurrentThreadsKeepEveryStanza) {
  // Holds the threads back until all 8 have arrived, so that their first Adds overlap.
  std::latch start(kWriters);
  // Sized before the threads start and never resized: each Add stores its result in its own slot,
  // for example 3 * 4 + 2 = 14 for writer 3 and k 2, so the threads need no mutex.
  std::vector<base::Error> errs(kWriters * kPerWriter);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    // i is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int k = 0; k < kPerWriter; ++k) {
        const std::string alias = AliasOf(i, k);
        errs[i * kPerWriter + k] = Add(path_, Stanza{alias, alias + ".example", "", "", false});
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // A writer that waited longer than the lock allows would show up here as ErrLocked.
  for (const base::Error& err : errs) EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(Aliases(), WantAliases());
  EXPECT_EQ(base::Stat(path_)->mode, 0600u);
  EXPECT_EQ(base::Stat(path_ + ".lock")->mode, 0600u);
}

TEST_F(SSHConfigLock, ConcurrentProcessesKeepEveryStanza) {
  std::vector<base::Process> procs;
  for (int i = 0; i < kWriters; ++i) {
    base::ProcessSpec launch;
    // The tool takes the path first and then the aliases, and gives each the same HostName as the
    // thread test, so Aliases can check both.
    launch.argv = {Tool(), path_};
    for (int k = 0; k < kPerWriter; ++k) launch.argv.push_back(AliasOf(i, k));
    launch.err = base::Stdio::Inherit();
    base::Result<base::Process> p = base::Spawn(launch);
    ASSERT_TRUE(p.ok()) << p.error().Text();
    procs.push_back(std::move(p).value());
  }
  // Waiting starts only after every process has been spawned; waiting inside the first loop would
  // run them one after another.
  for (base::Process& p : procs) {
    // Far above the longest lock wait of one process, which is 4 Adds of 5 seconds, or 20 seconds.
    base::Result<base::ExitStatus> st = p.WaitFor(std::chrono::minutes(3));
    ASSERT_TRUE(st.ok()) << "a writer did not finish";
    EXPECT_TRUE(st->success()) << st->String();
  }
  EXPECT_EQ(Aliases(), WantAliases());
  // Only the file and its lock: no temporary file left by any writer.
  EXPECT_EQ(*base::Readdir(dir_.Join("cfg")), (std::vector<std::string>{"ssh_config", "ssh_config.lock"}));
}

TEST_F(SSHConfigLock, HeldLockFailsTheWriterAndWritesNothing) {
  // Also creates the folder cfg, which must exist before the test can open the lock file in it.
  ASSERT_TRUE(Add(path_, Stanza{"a", "a.example", "", "", false}).ok());
  const std::string before = testing::ReadFileOrEmpty(path_);
  {
    // flock conflicts between open files, so a lock held here blocks a
    // writer of this same process as it would one of another.
    base::Result<base::FileLock> held =
        base::FileLock::AcquireWithin(path_ + ".lock", std::chrono::seconds(60));
    ASSERT_TRUE(held.ok()) << held.error().Text();
    // Blocks for the full 5 seconds of the writer's lock wait before it fails.
    base::Error err = Add(path_, Stanza{"b", "b.example", "", "", false});
    EXPECT_TRUE(base::Is(err, ErrLocked)) << err.Text();
    EXPECT_EQ(err.Text(), base::Sprintf("ssh_config: locked: %s.lock is held by another %s process (waited 5s)",
                                        path_, build_channel::Names().Client));
    EXPECT_EQ(testing::ReadFileOrEmpty(path_), before);
  }
  // The end of the block above released the lock. The lock file itself is still there, which shows
  // that its mere presence does not block a writer.
  ASSERT_TRUE(Add(path_, Stanza{"b", "b.example", "", "", false}).ok());
  EXPECT_EQ(Aliases(), (std::set<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace write_lock_test
}  // namespace vantel::ssh_config
