#include "cli/internal/lock/lock_gate/lock_gate.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::lock_gate {
namespace lock_gate_test {
namespace {

using base::kSecond;

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

const base::Time kNow = base::Time::FromUnix(1'800'000'000, 250'000'000);
constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();

TEST(LockGate, WaitTable) {
  const int64_t now = kNow.Unix();
  struct Case {
    State s;
    base::Duration want;
  } cases[] = {
      {{0, 0}, base::Duration::zero()},
      {{9, now}, base::Duration::zero()},         // nine failures leave no wait
      {{10, now}, 300 * kSecond - 250 * base::kMillisecond},
      {{11, now - 1}, 299 * kSecond - 250 * base::kMillisecond},
      {{10, now - 299}, 1 * kSecond - 250 * base::kMillisecond},
      {{10, now - 300}, base::Duration::zero()},  // the wait is over
      {{10, now - 301}, base::Duration::zero()},
      {{10, now + 3600}, 300 * kSecond},          // a clock set back waits 300 s, never more
      {{10, 0}, base::Duration::zero()},
      // The file's extremes: never more than the back-off, never none
      // where one is due.
      {{kMost, now}, 300 * kSecond - 250 * base::kMillisecond},
      {{kMost, kMost}, 300 * kSecond},
      {{10, kLeast}, base::Duration::zero()},
      {{kLeast, now}, base::Duration::zero()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.s.Wait(kNow), c.want) << c.s.Failures << " " << c.s.LastFail - now;
  }
}

TEST(LockGate, TenFailuresInARowStartTheWaitAndEachAfterAWaitAnother) {
  State s;
  for (int i = 0; i < 9; ++i) s = s.Fail(kNow);
  EXPECT_EQ(s, (State{9, kNow.Unix()}));
  EXPECT_EQ(s.Wait(kNow), base::Duration::zero());
  s = s.Fail(kNow);
  EXPECT_EQ(WaitNotice(s.Wait(kNow.Add(100 * base::kMillisecond))), "too many attempts — try again in 5m0s");
  const base::Time later = kNow.Add(301 * kSecond);
  EXPECT_EQ(s.Wait(later), base::Duration::zero());
  s = s.Fail(later);
  EXPECT_EQ(s.Failures, 11);
  EXPECT_GT(s.Wait(later), 299 * kSecond);
}

// A count from the file stays a count: the largest stays there (it does not
// wrap round to none) and a negative one reads as none, so that ten
// failures still start the wait.
TEST(LockGate, CountsSaturate) {
  EXPECT_EQ((State{kMost, 0}).Fail(kNow), (State{kMost, kNow.Unix()}));
  EXPECT_GT((State{kMost, 0}).Fail(kNow).Wait(kNow), 299 * kSecond);
  EXPECT_EQ((State{kMost - 1, 0}).Fail(kNow).Failures, kMost);
  EXPECT_EQ((State{kLeast, 0}).Fail(kNow).Failures, 1);
  testing::TempDir dir;
  const std::string path = dir.Join("lock_gate.json");
  ASSERT_FALSE(base::WriteFile(path, R"({"failures":-9223372036854775808,"last_fail_unix":5})"));
  EXPECT_EQ(Load(path), (State{0, 5}));
  ASSERT_FALSE(base::WriteFile(path, R"({"failures":9223372036854775807,"last_fail_unix":5})"));
  EXPECT_EQ(Load(path), (State{kMost, 5}));
}

// A last failure in the future is brought back to now in the file as soon as
// it is seen, so that the wait counts down from then in every process; one
// in the past is left as it is.
TEST(LockGate, CurrentBringsAFutureFailureBackToNow) {
  testing::TempDir dir;
  const std::string path = dir.Join("lock_gate.json");
  ASSERT_FALSE(Save(path, {10, kNow.Unix() + 3600}));
  EXPECT_EQ(Current(path, kNow), (State{10, kNow.Unix()}));
  EXPECT_EQ(Load(path), (State{10, kNow.Unix()}));
  const base::Time later = kNow.Add(60 * kSecond);
  EXPECT_EQ(WaitNotice(Current(path, later).Wait(later)), "too many attempts — try again in 4m0s");
  ASSERT_FALSE(Save(path, {10, kNow.Unix() - 5}));
  EXPECT_EQ(Current(path, kNow), (State{10, kNow.Unix() - 5}));
  EXPECT_EQ(Current(dir.Join("missing.json"), kNow), State{});
  EXPECT_FALSE(base::Stat(dir.Join("missing.json"))->exists);
}

// A try is written down before it is made; where it cannot be, the error
// says so and the caller makes no try.
TEST(LockGate, RecordTryWritesTheFailureFirstOrRefuses) {
  testing::TempDir dir;
  const std::string path = dir.Join("lock_gate.json");
  base::Result<State> first = RecordTry(path, Current(path, kNow), kNow);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(*first, (State{1, kNow.Unix()}));
  EXPECT_EQ(Load(path), *first);
  ASSERT_FALSE(Clear(path));
  ASSERT_FALSE(base::MkdirAll(path, 0700));  // a folder in its place
  EXPECT_FALSE(RecordTry(path, Current(path, kNow), kNow).ok());
  ASSERT_FALSE(base::WriteFile(path + "/inside", "x"));
  EXPECT_FALSE(RecordTry(path, Current(path, kNow), kNow).ok());
  EXPECT_TRUE(base::Stat(path)->is_dir);
  EXPECT_EQ(UnrecordedNotice(path), "cannot record failed tries in lock_gate.json — nothing was tried");
}

TEST(LockGate, WaitNoticeRoundsUp) {
  struct Case {
    base::Duration wait;
    std::string want;
  } cases[] = {
      {base::Duration::zero(), ""},
      {-kSecond, ""},
      {300 * kSecond, "too many attempts — try again in 5m0s"},
      {299 * kSecond + base::kNanosecond, "too many attempts — try again in 5m0s"},
      {299 * kSecond, "too many attempts — try again in 4m59s"},
      {298 * kSecond + 500 * base::kMillisecond, "too many attempts — try again in 4m59s"},
      {59 * kSecond, "too many attempts — try again in 59s"},
      {base::kNanosecond, "too many attempts — try again in 1s"},
      {3600 * kSecond, "too many attempts — try again in 1h0m0s"},
  };
  for (const Case& c : cases) EXPECT_EQ(WaitNotice(c.wait), c.want) << c.wait.count();
}

TEST(LockGate, SaveWritesTheCompactRecordPrivately) {
  testing::TempDir dir;
  const std::string path = dir.Join("a/b/lock_gate.json");
  ASSERT_FALSE(Save(path, {10, 1'800'000'123}));
  EXPECT_EQ(testing::ReadFileOrEmpty(path), R"({"failures":10,"last_fail_unix":1800000123})");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(dir.Join("a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(Load(path), (State{10, 1'800'000'123}));
  // Only the record is left in the folder: no temporary file stays behind.
  EXPECT_EQ(Names(dir.Join("a/b")), std::vector<std::string>{"lock_gate.json"});
  ASSERT_FALSE(Clear(path));
  EXPECT_FALSE(base::Stat(path)->exists);
  EXPECT_FALSE(Clear(path));  // missing: no error
}

TEST(LockGate, LoadReadsAnythingElseAsNoFailures) {
  testing::TempDir dir;
  struct Case {
    std::string text;
    State want;
  } cases[] = {
      {R"({"failures":3,"last_fail_unix":17})", {3, 17}},
      {R"({"failures":4})", {4, 0}},
      {R"({"last_fail_unix":5,"other":true})", {0, 5}},
      {"", {}},
      {"not json", {}},
      {R"({"failures":10,"last_fail_un)", {}},  // a torn record
      {R"({"failures":"ten"})", {}},
      {"[]", {}},
  };
  const std::string path = dir.Join("lock_gate.json");
  for (const Case& c : cases) {
    ASSERT_FALSE(base::WriteFile(path, c.text));
    EXPECT_EQ(Load(path), c.want) << c.text;
  }
  EXPECT_EQ(Load(dir.Join("missing.json")), State{});
  EXPECT_EQ(Load(dir.path()), State{});  // a folder
  const std::string fifo = dir.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(Load(fifo), State{});  // and without waiting for a writer
}

TEST(LockGate, DefaultPathSitsBesideTheConfiguration) {
  const std::string name = build_channel::StateName("lock_gate.json");
  EXPECT_EQ(DefaultPath("/h/.vantel/config.json"), "/h/.vantel/" + name);
  EXPECT_EQ(build_channel::StateNameFor("beta", "lock_gate.json"), "lock_gate.beta.json");
}

// Two processes rewrite the record as fast as they can while this one reads
// it: every read finds a whole record of one of them.
TEST(LockGate, ConcurrentSavesNeverShowATornRecord) {
  testing::TempDir dir;
  const std::string path = dir.Join("lock_gate.json");
  ASSERT_FALSE(Save(path, {1, 1}));
  const std::string tool = testing::BinaryDir() + "/cli/internal/lock/lock_gate/lock-gate-save-loop";
  std::vector<base::Process> writers;
  for (const char* mark : {"1", "2"}) {
    base::ProcessSpec launch;
    launch.argv = {tool, path, "2", mark};
    base::Result<base::Process> p = base::Spawn(launch);
    ASSERT_TRUE(p.ok()) << p.error().Text();
    writers.push_back(std::move(*p));
  }
  int loads = 0;
  int bad = 0;
  std::optional<State> example;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    const State s = Load(path);
    ++loads;
    if (s.Failures < 1 || (s.LastFail != 1 && s.LastFail != 2)) {
      ++bad;
      example = s;
    }
  }
  for (base::Process& w : writers) {
    const base::ExitStatus st = w.Wait();
    EXPECT_TRUE(st.success()) << st.String();
  }
  EXPECT_GT(loads, 0);
  EXPECT_EQ(bad, 0) << "of " << loads << " loads, e.g. " << example->Failures << "/" << example->LastFail;
}

}  // namespace
}  // namespace lock_gate_test
}  // namespace vantel::lock_gate
