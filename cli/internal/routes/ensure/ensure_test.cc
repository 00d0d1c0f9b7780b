#include "cli/internal/routes/ensure/ensure.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"
#include "base/timefmt.h"
#include "base/wait_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/quillane_transport/quillane_transport.h"
#include "standin/quillane_harness.h"

namespace vantel::ensure {
namespace ensure_test {
namespace {

using std::chrono::seconds;

bool Exists(const std::string& path);

// A fresh home with the stand-in's relay programs first on PATH. Unless
// paired, no relay configuration file exists.
class EnsureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_env_.emplace("HOME", home_.path());
    path_env_.emplace("PATH", standin::QuillaneBinDir() + ":" + std::string(std::getenv("PATH")));
  }

  // An empty JSON object will do, because the pairing check only asks whether the file exists. A
  // base::Error is true when it holds an error, so ASSERT_FALSE here means success.
  void Pair() {
    ASSERT_FALSE(base::MkdirAll(home_.Join(".quillane/cli"), 0700));
    ASSERT_FALSE(base::WriteFile(home_.Join(".quillane/cli/config.json"), "{}", 0600));
  }

  // ensure::Socket starts the daemon with no path argument, so the daemon has to arrive at this
  // same path from its environment.
  std::string Socket() const { return home_.Join(".quillane/cli/sockets/transport.sock"); }
  std::string PidFile() const { return home_.Join("daemon.pid"); }
  // The folder is named by the build channel (logs, logs.beta).
  std::string LogsDir() const { return build_channel::StateFile("logs"); }

  // The daemon a test started: not our child, so it is stopped by its pid.
  void TearDown() override {
    if (!daemon_started_) return;
    // A daemon started moments ago may not have written its pid yet.
    const auto written = std::chrono::steady_clock::now() + seconds(30);
    std::string text;
    while ((text = testing::ReadFileOrEmpty(PidFile())).empty() &&
           std::chrono::steady_clock::now() < written) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // No pid within 30 s: there is no process to signal.
    if (text.empty()) return;
    const pid_t pid = static_cast<pid_t>(std::stol(text));
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + seconds(30);
    // Signal 0 sends nothing and only tests that the process exists. waitpid cannot be used for a
    // process that is not our child, so its end is polled for, up to 30 s.
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Declared first because pid_env_ below builds its path from it, and so destroyed last: the
  // variables are put back before the folder goes.
  testing::TempDir home_;
  bool daemon_started_ = false;  // a stand-in daemon of ours may be running
  std::optional<testing::ScopedEnv> home_env_, path_env_;
  testing::ScopedEnv sock_env_{"QUILLANE_TRANSPORT_SOCK", std::nullopt};
  // A value from the outer shell could point at a real pairing file and make an unpaired home look
  // paired.
  testing::ScopedEnv xdg_env_{"XDG_CONFIG_HOME", std::nullopt};
  // Keeps Python from writing .pyc files.
  testing::ScopedEnv pyc_env_{"PYTHONDONTWRITEBYTECODE", "1"};
  testing::ScopedEnv pid_env_{"QUILLANE_STANDIN_PID", home_.Join("daemon.pid")};
  testing::ScopedEnv scenario_env_{"QUILLANE_STANDIN_SCENARIO", std::nullopt};
};

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The parent's pid as Linux reports it in /proc, or -1 when the process is gone or the text does
// not parse.
pid_t ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // pid (comm) state ppid ...: comm may hold blanks, so read after its ')'.
  const std::size_t close = stat.rfind(')');
  // The last ')' is used since the name may hold one itself: in "812 (a) b) S 1" the state is S
  // and the parent 1. A missing file reads as empty text and ends here.
  if (close == std::string::npos) return -1;
  char state;
  long ppid = -1;
  std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid);
  return static_cast<pid_t>(ppid);
}

TEST_F(EnsureTest, StartsADetachedDaemonWithADatedLog) {
  Pair();
  // The date is taken before and after the call, since the run may cross midnight; the log may
  // bear either one.
  const std::string before = base::Time::Now().Local().FormatDate();
  // Set before the call, so TearDown stops the daemon even when the assertion below ends the test.
  daemon_started_ = true;
  // Plain Socket() is the fixture's path, so the function under test needs its namespace.
  ASSERT_FALSE(ensure::Socket(Socket(), "quillane-cli", true));
  const std::string after = base::Time::Now().Local().FormatDate();

  // The socket answers now, without another start.
  auto conn = quillane_transport::DialControl(Socket(), seconds(5));
  ASSERT_TRUE(conn.ok()) << conn.error().Text();

  std::string log = LogsDir() + "/quillane-daemon-" + before + ".log";
  if (!Exists(log)) log = LogsDir() + "/quillane-daemon-" + after + ".log";
  struct stat st;
  ASSERT_EQ(::stat(log.c_str(), &st), 0) << log;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The daemon writes its line and its pid file once it listens, which can
  // be a moment after its socket first answers.
  std::string text;
  EXPECT_TRUE(testing::Eventually([&] {
    text = testing::ReadFileOrEmpty(log);
    // The newline is part of the match, so a line still being written does not count.
    return text.find(" socket " + Socket() + "\n") != std::string::npos;
  })) << text;
  EXPECT_NE(text.find("quillane daemon (stand-in, production) pid "), std::string::npos) << text;

  std::string pid_text;
  EXPECT_TRUE(testing::Eventually([&] {
    pid_text = testing::ReadFileOrEmpty(PidFile());
    // Waits for the final newline, or a half-written pid such as 12 of 1234 could be read as a
    // whole one.
    return pid_text.ends_with('\n');
  })) << pid_text;
  ASSERT_FALSE(pid_text.empty());
  const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
  EXPECT_NE(ParentOf(pid), ::getpid());
  // -1 would also pass the check above without showing anything about the parent.
  EXPECT_NE(ParentOf(pid), -1);
}

TEST_F(EnsureTest, ADaemonThatNeverBindsIsReportedAfterFiveSeconds) {
  Pair();
  const std::string scenario = home_.Join("scenario.json");
  // The spawned daemon inherits the variable set below, reads this file and runs without opening
  // its socket.
  ASSERT_FALSE(base::WriteFile(scenario, R"({"never_bind":true})", 0600));
  testing::ScopedEnv env("QUILLANE_STANDIN_SCENARIO", scenario);
  const std::string date = base::Time::Now().Local().FormatDate();
  // ensure::Socket does not stop a daemon it gave up on, so TearDown has to.
  daemon_started_ = true;
  base::Error e = ensure::Socket(Socket(), "quillane-cli", true);
  ASSERT_TRUE(e);
  // Compared whole: the text must name the socket, the default wait of 5 s and the log to look in.
  EXPECT_EQ(e.Text(), "quillane daemon did not come up at " + Socket() +
                          " within 5s — see " + LogsDir() + "/quillane-daemon-" + date + ".log");
}

TEST_F(EnsureTest, TheWaitNamedInTheMessageFollowsTheSeam) {
  Pair();
  const std::string scenario = home_.Join("scenario.json");
  ASSERT_FALSE(base::WriteFile(scenario, R"({"never_bind":true})", 0600));
  testing::ScopedEnv env("QUILLANE_STANDIN_SCENARIO", scenario);
  // The wait is one value for the whole process; leaving the scope puts the old one back for later
  // tests.
  ScopedStartWait wait(std::chrono::milliseconds(300));
  daemon_started_ = true;
  base::Error e = ensure::Socket(Socket(), "quillane-cli", true);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Text().find(" within 300ms — see "), std::string::npos) << e.Text();
}

TEST_F(EnsureTest, WithoutPairingNothingIsStarted) {
  // Autostart is on, so the missing pairing alone must stop the start.
  base::Error e = ensure::Socket(Socket(), "quillane-cli", true);
  EXPECT_TRUE(base::Is(e, ErrNoGatewayBinding));
  EXPECT_EQ(e.Text(),
            "no quillane gateway binding — pair this device with `quillane bootstrap <blob> <pin>` "
            "(blob + PIN from the console)");
  // The logs folder is made as part of starting the daemon, so its absence shows that the start
  // was never reached.
  EXPECT_FALSE(Exists(LogsDir()));
  EXPECT_FALSE(Exists(PidFile()));
}

TEST_F(EnsureTest, EachPairingFileCounts) {
  // Each file gets a fresh home, where nothing else could count as the pairing. The remaining file
  // under home is the one Pair writes.
  for (const std::string& file : {std::string(".quillane/beta/cli/config.beta.json"),
                                  std::string(".config/quillane/config.json")}) {
    SCOPED_TRACE(file);
    testing::TempDir home;
    testing::ScopedEnv env("HOME", home.path());
    const std::string path = home.Join(file);
    ASSERT_FALSE(base::MkdirAll(path.substr(0, path.rfind('/')), 0700));
    ASSERT_FALSE(base::WriteFile(path, "{}", 0600));
    // A program that does not exist: getting as far as the spawn shows the
    // pairing was found.
    base::Error e = ensure::Socket(home.Join("none.sock"), "/nonexistent/quillane-cli", true);
    ASSERT_TRUE(e);
    // rfind from position 0 tests for a prefix; the system's error text after it is left open.
    EXPECT_EQ(e.Text().rfind("spawn /nonexistent/quillane-cli daemon: ", 0), 0u) << e.Text();
  }
  // XDG_CONFIG_HOME replaces ~/.config.
  testing::TempDir xdg;
  testing::ScopedEnv env("XDG_CONFIG_HOME", xdg.path());
  ASSERT_FALSE(base::MkdirAll(xdg.Join("quillane"), 0700));
  // The fixture's home is unpaired, so only this file can get the call as far as the spawn.
  ASSERT_FALSE(base::WriteFile(xdg.Join("quillane/config.json"), "{}", 0600));
  base::Error e = ensure::Socket(Socket(), "/nonexistent/quillane-cli", true);
  EXPECT_EQ(e.Text().rfind("spawn /nonexistent/quillane-cli daemon: ", 0), 0u) << e.Text();
}

TEST_F(EnsureTest, AnAnsweringSocketNeedsNothingElse) {
  auto s = standin::QuillaneStandin::Start();
  ASSERT_TRUE(s.ok()) << s.error().Text();
  // With autostart off and a program that does not exist, success shows that an answering socket
  // is enough.
  EXPECT_FALSE(ensure::Socket((*s)->socket_path(), "/nonexistent/quillane-cli", false));

  // The home is unpaired too, yet the autostart message is expected: that setting is checked
  // before the pairing.
  base::Error off = ensure::Socket(Socket(), "quillane-cli", false);
  EXPECT_EQ(off.Text(), "quillane daemon not reachable at " + Socket() + " (autostart disabled)");
  EXPECT_FALSE(Exists(LogsDir()));
}

TEST_F(EnsureTest, ASocketOfAnotherUserIsRefused) {
  // Only root can start a process as another user.
  if (::geteuid() != 0) GTEST_SKIP() << "running the stand-in as nobody needs root";
  // Paired and with autostart on, so nothing but the refusal itself can prevent a start.
  Pair();
  standin::QuillaneOptions opts;
  opts.as_nobody = true;
  auto s = standin::QuillaneStandin::Start(opts);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  base::Error e = ensure::Socket((*s)->socket_path(), "quillane-cli", true);
  EXPECT_TRUE(base::Is(e, quillane_transport::ErrDial)) << e.Text();
  // 65534 is the usual uid of nobody on Linux; the message must say who holds the socket.
  EXPECT_NE(e.Text().find("peer uid 65534"), std::string::npos) << e.Text();
  EXPECT_FALSE(Exists(LogsDir()));
}

}  // namespace
}  // namespace ensure_test
}  // namespace vantel::ensure
