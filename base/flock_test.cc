#include "base/flock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/fd_testutil.h"
#include "base/process.h"
#include "base/testing.h"
#include "base/wait_testutil.h"

namespace vantel::base {
namespace flock_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The open flags of our descriptor for path (from /proc/self/fdinfo), or -1.
long OpenFlagsOf(const std::string& path) {
  for (int fd = 0; fd < 1024; ++fd) {
    char link[4096];
    const std::string p = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(p.c_str(), link, sizeof link);
    if (n <= 0 || std::string(link, static_cast<std::size_t>(n)) != path) continue;
    std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
    for (std::string key; in >> key;) {
      if (key == "flags:") {
        std::string octal;
        in >> octal;
        return std::stol(octal, nullptr, 8);
      }
    }
  }
  return -1;
}

TEST(FileLock, HeldByAnotherProcessTimesOut) {
  testing::TempDir dir;
  const std::string path = dir.Join("config.json.lock");
  ProcessSpec holder;
  holder.argv = {"flock", "-x", path, "-c", "echo locked; exec sleep 60"};
  holder.out = Stdio::Pipe();
  holder.group = ProcessSpec::Group::kNewGroup;  // the command inherits the lock: kill both
  auto p = Spawn(holder);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  char buf[7];
  ASSERT_FALSE(ReadFull(*p->stdout_pipe(), buf, sizeof buf));  // "locked\n"

  auto l = FileLock::AcquireWithin(path, milliseconds(100));
  ASSERT_FALSE(l.ok());
  EXPECT_TRUE(Is(l.error(), kTimeout));
  EXPECT_EQ(l.error().Text(), "lock " + path + ": i/o timeout");

  // Once the holder is gone the lock is ours.
  ASSERT_FALSE(p->Kill(SIGKILL));
  p->Wait();
  auto l2 = FileLock::AcquireWithin(path, seconds(30));
  ASSERT_TRUE(l2.ok()) << l2.error().Text();
  EXPECT_TRUE(l2->held());

  // And another process now waits for us.
  ProcessSpec probe;
  probe.argv = {"flock", "-n", path, "true"};
  EXPECT_EQ(base::Run(probe, {}).status.code, 1);
  ASSERT_FALSE(l2->Unlock());
  EXPECT_TRUE(base::Run(probe, {}).status.success());
}

TEST(FileLock, ExclusiveWithinTheProcessTooAndCloseOnExec) {
  testing::TempDir dir;
  const std::string path = dir.Join("x.lock");
  testutil::ScopedUmask mask(0);
  auto a = FileLock::AcquireWithin(path, seconds(1));
  ASSERT_TRUE(a.ok()) << a.error().Text();
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const long flags = OpenFlagsOf(path);
  ASSERT_GE(flags, 0);
  EXPECT_TRUE(flags & O_CLOEXEC);

  EXPECT_TRUE(Is(FileLock::AcquireWithin(path, milliseconds(30)).error(), kTimeout));
  FileLock moved = std::move(a).value();
  EXPECT_TRUE(moved.held());
  EXPECT_TRUE(Is(FileLock::AcquireWithin(path, milliseconds(30)).error(), kTimeout));
  { FileLock gone = std::move(moved); }  // released on destruction
  EXPECT_TRUE(FileLock::AcquireWithin(path, milliseconds(30)).ok());

  auto bad = FileLock::AcquireWithin(dir.Join("no/such/dir.lock"), milliseconds(30));
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(Is(bad.error(), kNotExist));
}

// The registry's writers' lock: a 0644 file whatever the umask, no link
// followed, and no wait for a holder, in this process or another.
TEST(FileLock, AtOnceWithModeAndNoLink) {
  testing::TempDir dir;
  const std::string path = dir.Join(".lock");
  testutil::ScopedUmask mask(077);
  LockOptions opts;
  opts.mode = 0644;
  opts.no_follow = true;
  auto a = FileLock::Acquire(path, opts);
  ASSERT_TRUE(a.ok()) << a.error().Text();
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  auto second = FileLock::Acquire(path, opts);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(Is(second.error(), kLockHeld));
  EXPECT_FALSE(Is(second.error(), kTimeout));
  EXPECT_EQ(second.error().Text(), "lock " + path + ": locked by another holder");
  ProcessSpec probe;
  probe.argv = {"flock", "-n", path, "true"};
  EXPECT_EQ(base::Run(probe, {}).status.code, 1);
  ASSERT_FALSE(a->Unlock());
  EXPECT_TRUE(FileLock::Acquire(path, opts).ok());

  // A link at the name is refused, wherever it points.
  const std::string link = dir.Join("link.lock");
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  auto linked = FileLock::Acquire(link, opts);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(ErrnoOf(linked.error()), ELOOP) << linked.error().Text();
  const std::string dangling = dir.Join("dangling.lock");
  ASSERT_EQ(::symlink(dir.Join("nowhere").c_str(), dangling.c_str()), 0);
  EXPECT_FALSE(FileLock::Acquire(dangling, opts).ok());
  EXPECT_NE(::access(dir.Join("nowhere").c_str(), F_OK), 0);
}

// Whether a flock of this process waits in the kernel ("->" rows of
// /proc/locks name the waiters).
bool ThisProcessWaits() {
  std::ifstream in("/proc/locks");
  const std::string pid = " " + std::to_string(::getpid()) + " ";
  for (std::string line; std::getline(in, line);) {
    if (line.find("->") != std::string::npos && line.find(pid) != std::string::npos) return true;
  }
  return false;
}

// A holder of the lock in another process, until it is killed.
Result<Process> HoldIn(const std::string& path, const char* mode) {
  ProcessSpec holder;
  holder.argv = {"flock", mode, path, "-c", "echo locked; exec sleep 60"};
  holder.out = Stdio::Pipe();
  holder.group = ProcessSpec::Group::kNewGroup;
  VANTEL_ASSIGN_OR_RETURN(Process p, Spawn(holder));
  char buf[7];
  VANTEL_TRY(ReadFull(*p.stdout_pipe(), buf, sizeof buf));
  return p;
}

TEST(FileLockWait, ReadersShareAndAWriterHoldsItAlone) {
  testing::TempDir dir;
  const std::string path = dir.Join("lock");
  auto a = FileLock::Wait(path, FileLock::Mode::kShared);
  auto b = FileLock::Wait(path, FileLock::Mode::kShared);
  ASSERT_TRUE(a.ok() && b.ok());
  ProcessSpec shared{.argv = {"flock", "-n", "-s", path, "true"}};
  ProcessSpec exclusive{.argv = {"flock", "-n", "-x", path, "true"}};
  EXPECT_TRUE(base::Run(shared, {}).status.success());
  EXPECT_EQ(base::Run(exclusive, {}).status.code, 1);
  ASSERT_FALSE(a->Unlock());
  ASSERT_FALSE(b->Unlock());
  auto w = FileLock::Wait(path, FileLock::Mode::kExclusive);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(base::Run(shared, {}).status.code, 1);
  EXPECT_EQ(OpenFlagsOf(path) & O_CLOEXEC, O_CLOEXEC);

  auto bad = FileLock::Wait(dir.Join("no/such/lock"), FileLock::Mode::kShared);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(Is(bad.error(), kNotExist));
}

void Interrupt(int) {}

// A signal that interrupts the wait (a handler without SA_RESTART) does not
// end it: the lock is taken once its holder lets go.
TEST(FileLockWait, GoesOnWaitingThroughASignal) {
  testing::TempDir dir;
  const std::string path = dir.Join("lock");
  auto holder = HoldIn(path, "-s");
  ASSERT_TRUE(holder.ok()) << holder.error().Text();
  struct sigaction sa {};
  struct sigaction old {};
  sa.sa_handler = Interrupt;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);

  std::atomic<bool> done{false};
  Error err;
  std::thread waiter([&] {
    auto l = FileLock::Wait(path, FileLock::Mode::kExclusive);
    if (!l.ok()) err = l.error();
    done.store(true);
  });
  ASSERT_TRUE(vantel::testing::Eventually([] { return ThisProcessWaits(); }));
  ASSERT_EQ(::pthread_kill(waiter.native_handle(), SIGUSR1), 0);
  // Interrupted, it waits again.
  ASSERT_TRUE(vantel::testing::Eventually([&] { return done.load() || ThisProcessWaits(); }));
  EXPECT_FALSE(done.load());
  ASSERT_FALSE(holder->Kill(SIGKILL));
  holder->Wait();
  waiter.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_FALSE(err) << err.Text();
}

// A lock another holder keeps is waited for until the holder lets go, or
// until the caller's context ends.
TEST(FileLock, UntilDoneWaitsForTheHolderOrTheContext) {
  testing::TempDir dir;
  const std::string path = dir.Join(".lock");
  const LockOptions opts{.mode = 0600, .no_follow = true};
  auto held = FileLock::Acquire(path, opts);
  ASSERT_TRUE(held.ok()) << held.error().Text();

  auto [ctx, cancel] = WithCancel(Background());
  std::thread later([&, cancel = cancel] {
    std::this_thread::sleep_for(milliseconds(50));  // the waiter is waiting by now, or soon is
    cancel();
  });
  auto gave_up = FileLock::AcquireUntilDone(path, opts, ctx);
  later.join();
  ASSERT_FALSE(gave_up.ok());
  EXPECT_TRUE(Is(gave_up.error(), kLockHeld));
  EXPECT_TRUE(Is(gave_up.error(), kCanceled));
  EXPECT_EQ(gave_up.error().Text(), "lock " + path + ": locked by another holder: context canceled");

  auto [ctx2, cancel2] = WithCancel(Background());
  std::thread release([&] {
    std::this_thread::sleep_for(milliseconds(50));
    (void)held->Unlock();
  });
  auto got = FileLock::AcquireUntilDone(path, opts, ctx2);
  release.join();
  EXPECT_TRUE(got.ok()) << got.error().Text();
  cancel2();

  // A failure other than the holder's ends it at once.
  auto linked = FileLock::AcquireUntilDone(dir.Join("missing/.lock"), opts, Background());
  EXPECT_TRUE(Is(linked.error(), kNotExist)) << linked.error().Text();
}

}  // namespace
}  // namespace flock_test
}  // namespace vantel::base
