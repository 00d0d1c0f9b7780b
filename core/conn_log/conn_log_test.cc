/*
 * Runs the log against real files in temporary folders, mostly with a fake clock so that dates,
 * stamps and rotated names are known in advance. The usual chain is OpenDir, then a shared
 * DatedFile, then a Writer on top; keeping the shared pointer lets a test look at the file's state
 * behind the Writer. The tests cover the line format, the change of day, rotation, the switch-off
 * after a failure and writes from several threads.
 */
#include "core/conn_log/conn_log.h"

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/timefmt.h"

namespace vantel::conn_log {
namespace conn_log_test {
namespace {

using vantel::testing::TempDir;

std::vector<std::string> Lines(const std::string& path) {
  base::Result<std::string> text = base::ReadFile(path);
  EXPECT_TRUE(text.ok()) << path;
  std::vector<std::string> out = base::strings::Split(text.value_or(""), "\n");
  // Each record ends in a newline, so Split leaves an empty last piece, which is dropped to make
  // the size equal the number of records.
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

TEST(ConnLog, LineFormatAndFileModes) {
  TempDir tmp;
  // One second before midnight UTC, so a single step of the clock reaches the next day. The
  // 120000000 nanoseconds show as .12 because the format drops trailing zeros.
  base::FakeClock clock(base::Time::Date(2026, 12, 10, 23, 59, 59, 120000000));
  const std::string dir = tmp.Join("state/logs");
  auto file = OpenDir(dir, kPrefix, kMaxFileBytes, clock);
  ASSERT_TRUE(file.ok()) << file.error().Text();
  std::shared_ptr<DatedFile> dest(std::move(*file));
  Writer w(dest, clock);
  Entry e;
  e.comp = "vantel";
  e.sid = "s1";
  e.event = "drop";
  e.cause = "ping_miss";
  // 1,999,999 ns is just short of 2 ms and must come out as 1, which shows that Millis truncates
  // and does not round.
  e.idle_ms = Millis(base::Duration(1'999'999));
  e.ok = true;
  w.Write(e);
  Entry a;
  a.comp = "vantel";
  a.event = "attach";
  a.daemon_ver = "v0.5.0";
  a.watchdog = "armed";
  a.plan = "<join>";
  a.role_ms = 4;
  w.Write(a);

  const std::string path = dir + "/conn-2026-12-10.log";
  const auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 2u);
  // The full line fixes the member order and shows which zero members are written, such as n, and
  // which are left out, such as planned_ms and plan.
  EXPECT_EQ(lines[0],
            R"({"ts":"2026-12-10T23:59:59.12Z","comp":"vantel","sid":"s1","event":"drop","cause":"ping_miss",)"
            R"("idle_ms":1,"n":0,"waited_ms":0,"fresh_carrier":false,"open_ms":0,"auth_ms":0,"init_ms":0,)"
            R"("ok":true,"total_ms":0,"replay_bytes":0,"first_frame_ms":0,"from_offset":0,"serve_ms":0})");
  EXPECT_NE(lines[1].find(R"("daemon_ver":"v0.5.0","watchdog":"armed")"), std::string::npos) << lines[1];
  // The JSON encoder escapes angle brackets, so the plan is matched in its escaped form.
  EXPECT_NE(lines[1].find(R"("plan":"\u003cjoin\u003e")"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(R"("serve_ms":0,"role_ms":4})"), std::string::npos) << lines[1];

  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The first line after midnight UTC goes to the new day's file.
  clock.Advance(std::chrono::seconds(1));
  // The same entry is written again, and the new stamp checked below shows that ts is set at each
  // write.
  w.Write(e);
  EXPECT_EQ(Lines(path).size(), 2u);
  const auto next = Lines(dir + "/conn-2026-12-11.log");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].substr(0, 32), R"({"ts":"2026-12-11T00:00:00.12Z",)");
  EXPECT_FALSE(w.Disabled());
}

TEST(ConnLog, RotatesAtTheLimitBeforeTheNextLine) {
  TempDir tmp;
  base::FakeClock clock(base::Time::Date(2026, 3, 1, 12));
  const std::string path = tmp.Join("conn-2026-03-01.log");
  // A file that already holds exactly the limit.
  ASSERT_TRUE(base::WriteFile(path, std::string(100, 'x')).ok());
  // Opening reads the size of the existing file, so the count starts at 100 with a limit of 100,
  // and the very first write rotates.
  auto file = OpenDir(tmp.path(), "conn", 100, clock);
  ASSERT_TRUE(file.ok());
  DatedFile& f = **file;
  ASSERT_TRUE(f.Write("first\n").ok());
  // The fake clock has not moved since the write, so it still gives the nanosecond value used in
  // the rotated name.
  const std::string aside = path + "." + std::to_string(clock.Now().UnixNano());
  EXPECT_EQ(base::ReadFile(aside).value_or(""), std::string(100, 'x'));
  EXPECT_EQ(base::ReadFile(path).value_or(""), "first\n");
  // A long line may carry the file past the limit: the test comes first.
  const std::string long_line(200, 'y');
  ASSERT_TRUE(f.Write(long_line).ok());
  // The count was 6 before this write, below 100, so no rotation took place and the file holds 6 +
  // 200 = 206 bytes.
  EXPECT_EQ(base::ReadFile(path).value_or("").size(), 206u);
  // Without this step the second rotation would pick the same name as the first, because the fake
  // clock stands still.
  clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(f.Write("third\n").ok());
  EXPECT_EQ(base::ReadFile(path).value_or(""), "third\n");
  auto names = base::Readdir(tmp.path());
  ASSERT_TRUE(names.ok());
  // Two files moved aside and the current one: rotation deletes nothing.
  EXPECT_EQ(names->size(), 3u);
}

TEST(ConnLog, FailuresSwitchTheLogOff) {
  TempDir tmp;
  base::FakeClock clock;
  // A folder that cannot be created: a file stands in its way.
  ASSERT_TRUE(base::WriteFile(tmp.Join("blocked"), "").ok());
  auto none = OpenDir(tmp.Join("blocked/logs"), "conn", kMaxFileBytes, clock);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(base::strings::HasPrefix(none.error().Text(), "conn_log: mkdir " + tmp.Join("blocked/logs") + ": "))
      << none.error().Text();
  Writer absent(nullptr, clock);
  EXPECT_TRUE(absent.Disabled());
  // The write has to return before it touches the null destination.
  absent.Write(Entry{});  // sessions carry on

  // A write that fails (the next day's file cannot be opened: a folder holds
  // its name) disables the log for good.
  base::FakeClock day(base::Time::Date(2026, 5, 1, 23));
  auto file = OpenDir(tmp.Join("logs"), "conn", kMaxFileBytes, day);
  ASSERT_TRUE(file.ok());
  std::shared_ptr<DatedFile> dest(std::move(*file));
  Writer w(dest, day);
  ASSERT_TRUE(base::MkdirAll(tmp.Join("logs/conn-2026-05-02.log")).ok());
  // From 23:00 on 1 May to 01:00 on 2 May, so the next write has to open the blocked name.
  day.Advance(std::chrono::hours(2));
  Entry e;
  e.event = "drop";
  w.Write(e);
  EXPECT_TRUE(w.Disabled());
  EXPECT_TRUE(dest->disabled());
  // A disabled file reports success, so only the write that failed could tell the Writer to switch
  // off.
  EXPECT_TRUE(dest->Write("ignored\n").ok());
  // Even once the way is clear again, nothing more is written.
  ASSERT_TRUE(base::RemoveAll(tmp.Join("logs/conn-2026-05-02.log")).ok());
  w.Write(e);
  EXPECT_FALSE(base::Stat(tmp.Join("logs/conn-2026-05-02.log")).value_or(base::FileInfo{}).exists);
  // The fallback "x" tells a file that cannot be read from one that is empty, as expected here,
  // because the only entry was due in the next day's file.
  EXPECT_EQ(base::ReadFile(tmp.Join("logs/conn-2026-05-01.log")).value_or("x"), "");
}

TEST(ConnLog, DirFromEnv) {
  {
    vantel::testing::ScopedEnv env("VANTEL_STATE_DIR", "/srv/state");
    EXPECT_EQ(DirFromEnv("/home/u/.vantel/logs"), "/srv/state/logs");
  }
  {
    // A variable set to nothing counts as unset; joining it would give a path without the state
    // folder.
    vantel::testing::ScopedEnv env("VANTEL_STATE_DIR", "");
    EXPECT_EQ(DirFromEnv("/home/u/.vantel/logs"), "/home/u/.vantel/logs");
  }
}

// Four threads write 200 entries each through one Writer. Every entry goes out with its newline in
// a single write under the lock, so 800 lines must come back, each starting and ending with a
// brace.
TEST(ConnLog, ConcurrentLinesStayWhole) {
  TempDir tmp;
  auto file = OpenDir(tmp.path(), "conn", kMaxFileBytes);
  ASSERT_TRUE(file.ok());
  std::shared_ptr<DatedFile> dest(std::move(*file));
  Writer w(dest);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&w, t] {
      for (int i = 0; i < 200; ++i) {
        Entry e;
        e.event = "attempt";
        e.sid = "s" + std::to_string(t);
        e.n = i + 1;
        w.Write(e);
      }
    });
  }
  for (auto& th : threads) th.join();
  // The file is read after all the threads have joined, so no line is still on its way.
  const auto lines = Lines(dest->path());
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& l : lines) {
    EXPECT_EQ(l.front(), '{');
    EXPECT_EQ(l.back(), '}');
  }
}

}  // namespace
}  // namespace conn_log_test
}  // namespace vantel::conn_log
