// The connection events of an attach as lines of the log: each event's
// members, the close tokens, durations in whole milliseconds, and a log that
// cannot be opened or written leaving the session untouched.
#include "cli/internal/routes/conn_events/conn_events.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::conn_events {
namespace conn_events_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The name depends on the build channel, so expected lines are built around it.
const std::string kLogClient(build_channel::Names().Client);

// Splitting after the last newline leaves an empty piece, which is skipped so that the count
// equals the number of events written.
std::vector<std::string> LogLines(const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& l : base::strings::Split(vantel::testing::ReadFileOrEmpty(path), "\n")) {
    if (!l.empty()) out.push_back(l);
  }
  return out;
}

// A line that does not parse fails the test but still adds an entry, so index i here is the same
// event as index i in LogLines.
std::vector<conn_log::Entry> LogEntries(const std::string& path) {
  std::vector<conn_log::Entry> out;
  for (const std::string& l : LogLines(path)) {
    conn_log::Entry e;
    EXPECT_TRUE(base::json::Unmarshal(l, e).ok()) << l;
    out.push_back(e);
  }
  return out;
}

// Members are initialised in the order declared: dir needs tmp, and file needs dir. The fake clock
// is fixed at 2026-12-10 08:30, which gives both the date in the file name and the "ts" of each
// line.
struct TempLog {
  vantel::testing::TempDir tmp;
  base::FakeClock clock{base::Time::Date(2026, 12, 10, 8, 30, 0)};
  std::string dir = tmp.Join("logs");
  std::string file = dir + "/conn-2026-12-10.log";
};

TEST(ConnEvents, EachEventWritesItsLine) {
  TempLog log;
  auto writer = OpenConnLog(log.dir, log.clock);
  ASSERT_NE(writer, nullptr);
  ConnEvents ev(writer, "s1");
  // 1,999,999 ns is just under 2 ms and must log as 1: durations are cut to whole milliseconds,
  // not rounded.
  ev.Drop("ping_miss", nanoseconds(1'999'999));
  // The two waits differ so that a mix-up of planned and waited shows.
  ev.Attempt(2, milliseconds(2000), milliseconds(3000), true);
  // 7,900,000 ns is 7.9 ms and is expected as 7.
  ev.Dial(milliseconds(5), milliseconds(6), nanoseconds(7'900'000));
  // The steps after the failed one never ran, so their durations are zero.
  ev.DialFailed(kDialNoRoute, milliseconds(1), {}, {});
  ev.Attach({.ok = true, .total = milliseconds(40), .plan = "replay", .replay_bytes = 512,
             .first_frame = milliseconds(12), .daemon_version = "0.5.0", .watchdog = "armed",
             .reattach_info_ms = 3, .role_ms = 4, .replay_read_ms = 5, .replay_rendered_ms = 6});
  // A failed attach that names a plan all the same, to show that Attach drops it.
  ev.Attach({.ok = false, .cause = "x", .plan = "replay"});
  ev.AttachAbandoned(milliseconds(9000));
  ev.Closed("shell exited");
  ev.Picker("session_closed:shell_exited");

  const std::vector<std::string> lines = LogLines(log.file);
  // Nine reports, nine lines. Stops here on a mismatch, since the checks below index up to 8.
  ASSERT_EQ(lines.size(), 9u);
  // Compared as raw text to pin what decoding would hide: the order of the members, which ones are
  // written even at zero, and which are left out when unset, such as planned_ms and plan.
  EXPECT_EQ(lines[0], R"({"ts":"2026-12-10T08:30:00Z","comp":")" + kLogClient +
                          R"(","sid":"s1","event":"drop","cause":"ping_miss","idle_ms":1,"n":0,)"
                          R"("waited_ms":0,"fresh_carrier":false,"open_ms":0,"auth_ms":0,"init_ms":0,"ok":true,)"
                          R"("total_ms":0,"replay_bytes":0,"first_frame_ms":0,"from_offset":0,"serve_ms":0})");
  // The same file read again, now decoded, for checks of single fields.
  const std::vector<conn_log::Entry> e = LogEntries(log.file);
  EXPECT_EQ(e[1].event, "attempt");
  EXPECT_EQ(e[1].n, 2);
  EXPECT_EQ(e[1].waited_ms, 3000);
  EXPECT_EQ(e[1].planned_ms, 2000);
  // Written beside the wait it took.
  EXPECT_NE(lines[1].find(R"("waited_ms":3000,"planned_ms":2000,"fresh_carrier":true)"), std::string::npos) << lines[1];
  EXPECT_TRUE(e[1].fresh_carrier);
  EXPECT_TRUE(e[1].ok);

  EXPECT_EQ(e[2].event, "dial");
  EXPECT_TRUE(e[2].ok);
  EXPECT_EQ(e[2].cause, "");
  EXPECT_EQ(e[2].open_ms, 5);
  EXPECT_EQ(e[2].auth_ms, 6);
  EXPECT_EQ(e[2].init_ms, 7);

  EXPECT_EQ(e[3].event, "dial");
  EXPECT_FALSE(e[3].ok);
  EXPECT_EQ(e[3].cause, "no_route");
  // Nothing in ConnEvents sets trace, so it decodes as empty.
  EXPECT_EQ(e[3].trace, "");

  EXPECT_EQ(e[4].event, "attach");
  EXPECT_TRUE(e[4].ok);
  EXPECT_EQ(e[4].total_ms, 40);
  EXPECT_EQ(e[4].plan, "replay");
  EXPECT_EQ(e[4].replay_bytes, 512);
  EXPECT_EQ(e[4].first_frame_ms, 12);
  EXPECT_EQ(e[4].daemon_ver, "0.5.0");
  EXPECT_EQ(e[4].watchdog, "armed");
  EXPECT_EQ(e[4].reattach_info_ms, 3);
  EXPECT_EQ(e[4].role_ms, 4);
  EXPECT_EQ(e[4].replay_read_ms, 5);
  EXPECT_EQ(e[4].replay_rendered_ms, 6);
  EXPECT_EQ(e[5].plan, "") << "a plan is logged only on success";

  // The abandoned attach as raw text: ok is false, and the 9000 ms since the drop stand in
  // total_ms while idle_ms stays 0.
  EXPECT_EQ(lines[6], R"({"ts":"2026-12-10T08:30:00Z","comp":")" + kLogClient +
                          R"(","sid":"s1","event":"attach","cause":"abandoned","idle_ms":0,"n":0,)"
                          R"("waited_ms":0,"fresh_carrier":false,"open_ms":0,"auth_ms":0,"init_ms":0,"ok":false,)"
                          R"("total_ms":9000,"replay_bytes":0,"first_frame_ms":0,"from_offset":0,"serve_ms":0})");
  EXPECT_EQ(e[7].event, "closed");
  // Closed logs a token, not the reason itself: "shell exited" became "shell_exited".
  EXPECT_EQ(e[7].cause, "shell_exited");
  EXPECT_TRUE(e[7].ok);
  EXPECT_EQ(e[8].event, "picker");
  // Picker, unlike Closed, writes its cause unchanged, so the part after the colon survives.
  EXPECT_EQ(e[8].cause, "session_closed:shell_exited");
  for (const conn_log::Entry& x : e) {
    EXPECT_EQ(x.comp, kLogClient);
    EXPECT_EQ(x.sid, "s1");
  }
}

// The cases cover a reason renamed by its token, one whose trailing id is dropped so that the
// token stays the same for any id, and one in unexpected letter case that falls to "other".
TEST(ConnEvents, CloseTokens) {
  struct {
    std::string reason, token;
  } cases[] = {
      {"timeout", "take_timeout"},
      {"take already pending for p-1", "take_pending"},
      {"Idle", "other"},
      {"", "empty"},
      {"writer refused", "writer_refused"},
  };
  TempLog log;
  ConnEvents ev(OpenConnLog(log.dir, log.clock), "s2");
  // Reported in table order on one log, so entry i belongs to case i.
  for (const auto& c : cases) ev.Closed(c.reason);
  const std::vector<conn_log::Entry> e = LogEntries(log.file);
  ASSERT_EQ(e.size(), std::size(cases));
  for (std::size_t i = 0; i < e.size(); ++i) EXPECT_EQ(e[i].cause, cases[i].token) << cases[i].reason;
}

TEST(ConnEvents, DropCauses) {
  // Both inputs are given here to show which one wins: a clean end hides the recorded cause.
  EXPECT_EQ(DropCause(true, "ping_miss"), "peer_eof");
  EXPECT_EQ(DropCause(false, "ping_miss"), "ping_miss");
  EXPECT_EQ(DropCause(false, ""), "tcp_error");
}

// A folder that cannot be made leaves no log, and reporting still works.
TEST(ConnEvents, NoLogIsQuiet) {
  vantel::testing::TempDir tmp;
  // A regular file where a parent folder is needed makes creating the log folder fail even for
  // root, which permission bits alone would not.
  const std::string blocker = tmp.Join("file");
  ASSERT_TRUE(base::WriteFileAtomic(blocker, "x", 0600).ok());
  EXPECT_EQ(OpenConnLog(blocker + "/logs"), nullptr);
  // The same null writer a failed open hands over; these calls must simply return.
  ConnEvents ev(nullptr, "s3");
  ev.Drop(kDropPeerEOF, {});
  ev.Closed("idle");
  EXPECT_EQ(ev.sid(), "s3");
}

TEST(ConnEvents, LogDirFollowsStateDir) {
  vantel::testing::TempDir tmp;
  {
    vantel::testing::ScopedEnv env("VANTEL_STATE_DIR", tmp.path());
    EXPECT_EQ(ConnLogDir(), tmp.Join("logs"));
  }
  vantel::testing::ScopedEnv env("VANTEL_STATE_DIR", "");
  // The expected folder is asked of the build channel because its name differs by channel.
  EXPECT_EQ(ConnLogDir(), build_channel::StateFile("logs"));
}

// The shared log is opened once, in the state folder of the first use. The
// check runs in a fresh copy of this test program (the threadsafe death-test
// style re-executes it), so no earlier test can have opened the log first.
TEST(ConnEvents, SharedLogOpensInStateDir) {
  // Without this style the child could be a plain fork, which would inherit a shared log that an
  // earlier test had opened.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  vantel::testing::TempDir own;
  // The copy runs this body from the top: it takes the parent's folder from
  // the environment it inherits.
  const char* inherited = std::getenv("VANTEL_TEST_CONN_LOG_STATE");
  // In the copy, its own temporary folder goes unused; it must write where the parent will look.
  const std::string state = inherited != nullptr ? inherited : own.path();
  // Set before the child starts, so that the copy inherits it.
  vantel::testing::ScopedEnv pass_on("VANTEL_TEST_CONN_LOG_STATE", state);
  EXPECT_EXIT(
      {
        vantel::testing::ScopedEnv env("VANTEL_STATE_DIR", state);
        SessionConnLog("s4").Closed("detached");
        SessionConnLog("s5").Picker("verdict_detach");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // Only the parent gets here, since the copy ends inside the statement above. The shared log runs
  // on the real clock, so the file is named by today's UTC date.
  const std::vector<conn_log::Entry> e =
      LogEntries(state + "/logs/conn-" + base::Time::Now().UTC().FormatDate() + ".log");
  // Two separate handles wrote to one file, which shows that they share the writer.
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].sid, "s4");
  EXPECT_EQ(e[0].cause, "detached");
  EXPECT_EQ(e[1].sid, "s5");
  struct stat st {};
  ASSERT_EQ(stat((state + "/logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace conn_events_test
}  // namespace vantel::conn_events
