// The tunnel against a scripted `ssh` on PATH (testdata/fake_ssh), which
// forwards the local socket to a listener of the test or fails the way it is
// told to.
#include "cli/internal/routes/ssh_tunnel/ssh_tunnel.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/unix_socket.h"

namespace vantel::ssh_tunnel {
namespace ssh_tunnel_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Whether a process has ended (a zombie nobody reaps counts as ended).
bool Gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

// Waits (generously) for fn to hold.
template <class F>
bool Eventually(F fn, std::chrono::nanoseconds bound = seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!fn()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// An echo server on a unix socket.
class Echo {
 public:
  explicit Echo(const std::string& path) {
    auto ln = base::ListenUnix(path);
    EXPECT_TRUE(ln.ok()) << ln.error().Text();
    ln_ = std::move(*ln);
    thread_ = std::thread([this] {
      for (;;) {
        auto c = ln_->Accept();
        if (!c.ok()) return;
        std::thread([conn = *c] {
          char buf[4096];
          for (;;) {
            auto n = conn->Read(buf, sizeof buf);
            if (!n.ok() || conn->Write(std::string_view(buf, *n))) return;
          }
        }).detach();
      }
    });
  }
  ~Echo() {
    (void)ln_->Close();
    thread_.join();
  }

 private:
  std::unique_ptr<base::Listener> ln_;
  std::thread thread_;
};

class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(base::MkdirAll(dir_.Join("bin")));
    ASSERT_FALSE(base::MkdirAll(dir_.Join("tmp")));
    ASSERT_FALSE(base::Symlink(testing::SourceDir() + "/cli/internal/routes/ssh_tunnel/testdata/fake_ssh",
                               dir_.Join("bin/ssh")));
  }
  void TearDown() override { CloseAll(); }

  std::string Remote() const { return dir_.Join("remote.sock"); }
  std::string Pids() const { return dir_.Join("pids"); }

  // The vantel-ssh folders in the temporary folder.
  std::vector<std::string> ForwardDirs(const std::string& tmp = "") const {
    std::vector<std::string> out;
    auto names = base::Readdir(tmp.empty() ? dir_.Join("tmp") : tmp);
    if (!names.ok()) return out;
    for (const auto& n : *names) {
      if (base::strings::HasPrefix(n, "vantel-ssh")) out.push_back(n);
    }
    return out;
  }

  // The fake's pid and its sleeper's, once it wrote them.
  std::pair<pid_t, pid_t> ReadPids() const {
    std::string text;
    EXPECT_TRUE(Eventually([&] {
      text = testing::ReadFileOrEmpty(Pids());
      return !text.empty();
    }));
    std::istringstream in(text);
    pid_t a = 0, b = 0;
    in >> a >> b;
    return {a, b};
  }

  base::Result<std::shared_ptr<base::Conn>> Open(const std::string& user = "", const std::string& config = "") {
    return OpenContext(base::Background(), "box", Remote(), user, config);
  }

  testing::TempDir dir_;
  testing::ScopedEnv path_{"PATH", dir_.Join("bin")};
  testing::ScopedEnv tmpdir_{"TMPDIR", dir_.Join("tmp")};
  testing::ScopedEnv mode_{"FAKE_SSH_MODE", std::nullopt};
  testing::ScopedEnv stderr_{"FAKE_SSH_STDERR", std::nullopt};
};

TEST_F(TunnelTest, CarriesAStreamAndCloseEndsTheGroup) {
  Echo echo(Remote());
  testing::ScopedEnv pids("FAKE_SSH_PIDS", Pids());
  auto conn = Open();
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  const auto [ssh, sleeper] = ReadPids();
  EXPECT_EQ(LiveCount(), 1u);
  EXPECT_EQ(ProcessGroup(**conn), ssh);
  EXPECT_EQ(ForwardDirs().size(), 1u);

  ASSERT_FALSE((*conn)->Write("ping"));
  char buf[4];
  ASSERT_FALSE(base::ReadFull(**conn, buf, 4));
  EXPECT_EQ(std::string(buf, 4), "ping");

  EXPECT_FALSE((*conn)->Close());
  EXPECT_EQ(LiveCount(), 0u);
  EXPECT_EQ(ProcessGroup(**conn), 0);
  EXPECT_TRUE(ForwardDirs().empty());
  EXPECT_TRUE(Gone(ssh));
  EXPECT_TRUE(Eventually([&] { return Gone(sleeper); }));
  // A second Close changes nothing and reports nothing.
  EXPECT_FALSE((*conn)->Close());
  EXPECT_EQ(LiveCount(), 0u);
}

TEST_F(TunnelTest, ArgumentList) {
  const std::string cfg = dir_.Join("ssh_config");
  ASSERT_FALSE(base::WriteFile(cfg, "Host *\n"));
  testing::ScopedEnv mode("FAKE_SSH_MODE", "exit");
  testing::ScopedEnv log("FAKE_SSH_ARGV_LOG", dir_.Join("argv.json"));
  struct Case {
    std::string user, config;
    std::vector<std::string> tail;  // after -L
  };
  const Case cases[] = {
      {"", "", {"--", "box"}},
      {"bob", cfg, {"--", "bob@box"}},
      {"", dir_.Join("missing"), {"--", "box"}},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(Open(c.user, c.config).ok());
    std::vector<std::string> argv;
    ASSERT_FALSE(base::json::Unmarshal(testing::ReadFileOrEmpty(dir_.Join("argv.json")), argv));
    std::vector<std::string> want = {"-N", "-o", "BatchMode=yes", "-o", "ExitOnForwardFailure=yes"};
    if (c.config == cfg) want.insert(want.end(), {"-F", cfg});
    want.push_back("-L");
    ASSERT_EQ(argv.size(), want.size() + 1 + c.tail.size()) << c.user;
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + want.size()), want);
    const std::string& fwd = argv[want.size()];
    EXPECT_TRUE(base::strings::HasPrefix(fwd, dir_.Join("tmp/vantel-ssh"))) << fwd;
    EXPECT_TRUE(base::strings::HasSuffix(fwd, "/fwd.sock:" + Remote())) << fwd;
    EXPECT_EQ(std::vector<std::string>(argv.end() - c.tail.size(), argv.end()), c.tail);
  }
  EXPECT_TRUE(ForwardDirs().empty());
}

TEST_F(TunnelTest, EarlyExitIsClassified) {
  const std::string cfg = dir_.Join("ssh_config");
  ASSERT_FALSE(base::WriteFile(cfg, "Host *\n"));
  testing::ScopedEnv mode("FAKE_SSH_MODE", "exit");
  const std::string texts[] = {
      "channel 2: open failed: connect failed: No such file or directory\n",
      "channel 2: open failed: connect failed: open failed\n",
      "kex_exchange_identification: read: Connection reset by peer\n",
      "root@127.0.0.1: Permission denied (publickey).\n",
      "Host key verification failed.\n",
      "Connection closed by 127.0.0.1 port 22\n",
      "ssh: connect to host box port 22: Connection refused\n",
      "no rule matches this\n",
  };
  for (const std::string& text : texts) {
    testing::ScopedEnv err("FAKE_SSH_STDERR", text);
    auto r = Open("", cfg);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_TRUE(base::Is(r.error(), ErrForwardFailed));
    EXPECT_EQ(r.error().Text(), ErrForwardFailed.Text() + ": " + Classify(text, "box", Remote(), cfg));
  }
  // The key refusal, word for word.
  testing::ScopedEnv err("FAKE_SSH_STDERR", "root@127.0.0.1: Permission denied (publickey).\n");
  auto r = Open();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(),
            "ssh_tunnel: the ssh forward did not come up: root@127.0.0.1: Permission denied (publickey).\n"
            "  box refused every key ssh offered — add one to your agent (ssh-add) or name one in ~/.ssh/config");
  EXPECT_FALSE(Transient(r.error()));
  EXPECT_TRUE(ForwardDirs().empty());
}

TEST_F(TunnelTest, LimitStopsTheWait) {
  ScopedForwardLimit limit(milliseconds(300));
  testing::ScopedEnv mode("FAKE_SSH_MODE", "hang");
  testing::ScopedEnv err("FAKE_SSH_STDERR", "debug1: still trying\n");
  testing::ScopedEnv pids("FAKE_SSH_PIDS", Pids());
  auto r = Open();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrForwardFailed));
  // What ssh wrote by then follows; on a slow machine it may not have got
  // that far, so either form is right.
  const std::string prefix = "ssh_tunnel: the ssh forward did not come up: no forward socket after 300ms: ";
  const std::string& text = r.error().Text();
  EXPECT_TRUE(text == prefix || text == prefix + "debug1: still trying") << text;
  EXPECT_TRUE(Transient(r.error()));
  // ssh was stopped before Open returned: a fake that had not yet written
  // its pids by then (a slow start) never will, and left no sleeper.
  if (!testing::ReadFileOrEmpty(Pids()).empty()) {
    const auto [ssh, sleeper] = ReadPids();
    EXPECT_TRUE(Gone(ssh));
    EXPECT_TRUE(Eventually([&] { return Gone(sleeper); }));
  }
  EXPECT_TRUE(ForwardDirs().empty());
}

TEST_F(TunnelTest, CancellationEndsTheWait) {
  testing::ScopedEnv mode("FAKE_SSH_MODE", "hang");
  testing::ScopedEnv pids("FAKE_SSH_PIDS", Pids());
  const base::Error why = base::Error::New("picker closed");
  for (bool with_cause : {false, true}) {
    (void)base::Remove(Pids());
    auto [ctx, cancel] = base::WithCancelCause(base::Background());
    std::thread canceller([&, cancel = cancel] {
      // Cancel once ssh runs, so the wait is what is cut short.
      EXPECT_TRUE(Eventually([&] { return !testing::ReadFileOrEmpty(Pids()).empty(); }));
      cancel(with_cause ? why : base::Error());
    });
    auto r = OpenContext(ctx, "box", Remote(), "", "");
    canceller.join();
    ASSERT_FALSE(r.ok());
    const base::Error& cause = with_cause ? why : base::kCanceled;
    EXPECT_TRUE(base::Is(r.error(), ErrForwardFailed));
    EXPECT_TRUE(base::Is(r.error(), cause));
    EXPECT_EQ(r.error().Text(), ErrForwardFailed.Text() + ": " + cause.Text());
    const auto [ssh, sleeper] = ReadPids();
    EXPECT_TRUE(Gone(ssh));
    EXPECT_TRUE(Eventually([&, s = sleeper] { return Gone(s); }));
    EXPECT_TRUE(ForwardDirs().empty());
  }
}

TEST_F(TunnelTest, NoSSHOnThePath) {
  testing::ScopedEnv path("PATH", dir_.Join("tmp"));
  auto r = Open();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrNoSSH));
  EXPECT_FALSE(base::Is(r.error(), ErrForwardFailed));
  EXPECT_EQ(r.error().Text(), "ssh_tunnel: no ssh(1) available: exec: \"ssh\": executable file not found in $PATH");
  EXPECT_FALSE(Transient(r.error()));
  EXPECT_TRUE(ForwardDirs().empty());
}

TEST_F(TunnelTest, ForwardPathLengthLimit) {
  Echo echo(Remote());
  // <tmp>/vantel-sshXXXXXX/fwd.sock is the folder's length plus 26 bytes.
  const std::string base = dir_.Join("t");
  ASSERT_LT(base.size() + 1, std::size_t{74});
  for (std::size_t len : {std::size_t{74}, std::size_t{75}}) {
    const std::string tmp = base + "/" + std::string(len - base.size() - 1, 'x');
    ASSERT_EQ(tmp.size(), len);
    ASSERT_FALSE(base::MkdirAll(tmp));
    testing::ScopedEnv env("TMPDIR", tmp);
    auto r = Open();
    if (len == 74) {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(ForwardDirs(tmp).size(), 1u);
      EXPECT_FALSE((*r)->Close());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_FALSE(base::Is(r.error(), ErrForwardFailed));
      const std::string t = r.error().Text();
      EXPECT_TRUE(base::strings::HasPrefix(t, "ssh_tunnel: forward socket path \"" + tmp + "/vantel-ssh")) << t;
      EXPECT_TRUE(base::strings::HasSuffix(
          t, "/fwd.sock\" is 101 bytes, over the 100-byte sun_path limit (set $TMPDIR to something shorter)"))
          << t;
    }
    EXPECT_TRUE(ForwardDirs(tmp).empty());
  }
}

TEST_F(TunnelTest, ForwardThatRefusesConnections) {
  testing::ScopedEnv mode("FAKE_SSH_MODE", "file");
  testing::ScopedEnv err("FAKE_SSH_STDERR", "ssh: bind: odd\n");
  auto r = Open();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrForwardFailed));
  const std::string t = r.error().Text();
  EXPECT_TRUE(base::strings::HasPrefix(t, ErrForwardFailed.Text() + ": dial forward: dial unix ")) << t;
  EXPECT_TRUE(base::strings::HasSuffix(t, ": ssh: bind: odd")) << t;
  EXPECT_TRUE(ForwardDirs().empty());
}

// The socket is there a moment before ssh listens on it: the open waits for
// the listener rather than failing on the refused dial.
TEST_F(TunnelTest, ABoundSocketIsWaitedForUntilItListens) {
  Echo echo(Remote());
  testing::ScopedEnv later("FAKE_SSH_LISTEN_AFTER", "0.5");
  auto conn = Open();
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  ASSERT_FALSE((*conn)->Write("ping"));
  char buf[4];
  ASSERT_FALSE(base::ReadFull(**conn, buf, 4));
  EXPECT_EQ(std::string(buf, 4), "ping");
}

TEST_F(TunnelTest, StderrIsCappedAt64KiB) {
  testing::ScopedEnv mode("FAKE_SSH_MODE", "exit");
  testing::ScopedEnv bytes("FAKE_SSH_STDERR_BYTES", "70000");
  auto r = Open();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), ErrForwardFailed.Text() + ": " + std::string(kStderrCap, 'e'));
}

TEST_F(TunnelTest, DiagnoseClassifiesWhatSshWrote) {
  Echo echo(Remote());
  {
    testing::ScopedEnv err("FAKE_SSH_STDERR", "channel 3: open failed: connect failed: open failed\n");
    auto conn = Open();
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    // ssh wrote before it made the socket; the copier may still be on its
    // way on a busy machine, so ask until it has caught up.
    std::string diag;
    EXPECT_TRUE(Eventually([&] { return !(diag = Diagnose(**conn)).empty(); }));
    EXPECT_EQ(diag, Classify("channel 3: open failed: connect failed: open failed", "box", Remote(), ""));
    EXPECT_FALSE((*conn)->Close());
    EXPECT_EQ(Diagnose(**conn), "");
  }
  auto quiet = Open();
  ASSERT_TRUE(quiet.ok()) << quiet.error().Text();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Diagnose(**quiet), "");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, milliseconds(250));
  // A stream that is no tunnel's has nothing to say.
  auto pair = base::SocketPair();
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(Diagnose(*pair->first), "");
}

TEST_F(TunnelTest, CloseAllClosesEveryTunnel) {
  CloseAll();  // none open: nothing happens
  Echo echo(Remote());
  auto a = Open();
  auto b = Open();
  ASSERT_TRUE(a.ok() && b.ok()) << (a.ok() ? "" : a.error().Text()) << (b.ok() ? "" : b.error().Text());
  EXPECT_EQ(LiveCount(), 2u);
  EXPECT_EQ(ForwardDirs().size(), 2u);
  CloseAll();
  EXPECT_EQ(LiveCount(), 0u);
  EXPECT_TRUE((*a)->closed() && (*b)->closed());
  EXPECT_TRUE(ForwardDirs().empty());
}

TEST_F(TunnelTest, ExitClosesWhatWasLeftOpen) {
  Echo echo(Remote());
  testing::ScopedEnv pids("FAKE_SSH_PIDS", Pids());
  base::ProcessSpec launch;
  launch.argv = {testing::BinaryDir() + "/cli/internal/routes/ssh_tunnel/vantel_ssh_tunnel_open_and_exit", Remote()};
  base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + seconds(60));
  ASSERT_TRUE(r.status.success()) << r.err << r.error.Text();
  const auto [ssh, sleeper] = ReadPids();
  EXPECT_TRUE(Gone(ssh));
  EXPECT_TRUE(Eventually([&, s = sleeper] { return Gone(s); }));
  EXPECT_TRUE(ForwardDirs().empty());
}

// A thread that keeps opening tunnels while the program ends (a poll due
// at the exit) leaves no folder behind: once the exit handler ran, no
// tunnel opens, and one that was opening is ended with its folder.
TEST_F(TunnelTest, OpensRacingTheExitLeaveNoFolder) {
  Echo echo(Remote());
  testing::ScopedEnv pids("FAKE_SSH_PIDS", Pids());
  for (int round = 0; round < 8; ++round) {
    base::ProcessSpec launch;
    launch.argv = {testing::BinaryDir() + "/cli/internal/routes/ssh_tunnel/vantel_ssh_tunnel_open_and_exit", Remote(),
                   "racing"};
    base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + seconds(60));
    ASSERT_TRUE(r.status.exited()) << r.err << r.error.Text();
    ASSERT_EQ(base::strings::Join(ForwardDirs(), " "), "") << "round " << round;
  }
}

// The descriptors this process holds.
int OpenDescriptors() {
  auto names = base::Readdir("/proc/self/fd");
  return names.ok() ? static_cast<int>(names->size()) : -1;
}

// An ssh killed under its stream, again and again, the stream then closed
// or only let go of: every tunnel's folder, descriptors and processes go, so
// the process holds what it held after the first one.
TEST_F(TunnelTest, KilledSSHLeavesNothingBehindItsStream) {
  Echo echo(Remote());
  testing::ScopedEnv pids("FAKE_SSH_PIDS", Pids());
  int after_first = -1;
  std::vector<pid_t> sleepers;
  for (int round = 0; round < 10; ++round) {
    (void)base::Remove(Pids());
    auto conn = Open();
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    const auto [ssh, sleeper] = ReadPids();
    sleepers.push_back(sleeper);
    ASSERT_EQ(::kill(ssh, SIGKILL), 0);
    char buf[1];
    EXPECT_FALSE((*conn)->Read(buf, 1).ok());
    // ssh is gone: its folder and its group go without waiting for the
    // stream's owner.
    EXPECT_TRUE(Eventually([&] { return ForwardDirs().empty(); })) << round;
    EXPECT_TRUE(Eventually([&, s = sleeper] { return Gone(s); })) << round;
    if (round % 2 == 0) {
      EXPECT_FALSE((*conn)->Close());
    }
    conn = base::Result<std::shared_ptr<base::Conn>>(base::MakeError("let go"));
    EXPECT_TRUE(Eventually([] { return LiveCount() == 0; })) << round;
    if (round == 0) {
      ASSERT_TRUE(Eventually([&] {
        after_first = OpenDescriptors();
        std::this_thread::sleep_for(milliseconds(50));
        return after_first == OpenDescriptors();
      }));
    }
  }
  EXPECT_TRUE(Eventually([&] { return OpenDescriptors() <= after_first; }))
      << OpenDescriptors() << " descriptors, " << after_first << " after the first tunnel";
  EXPECT_TRUE(ForwardDirs().empty());
  for (pid_t s : sleepers) EXPECT_TRUE(Gone(s));
}

// A stream let go of without a Close ends its tunnel like a Close.
TEST_F(TunnelTest, StreamLetGoOfEndsItsTunnel) {
  Echo echo(Remote());
  testing::ScopedEnv pids("FAKE_SSH_PIDS", Pids());
  pid_t ssh = 0, sleeper = 0;
  {
    auto conn = Open();
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    std::tie(ssh, sleeper) = ReadPids();
    EXPECT_EQ(LiveCount(), 1u);
    EXPECT_EQ(ForwardDirs().size(), 1u);
  }
  EXPECT_EQ(LiveCount(), 0u);
  EXPECT_TRUE(Gone(ssh));
  EXPECT_TRUE(Eventually([&] { return Gone(sleeper); }));
  EXPECT_TRUE(ForwardDirs().empty());
}

// A stream whose ssh died ends as ssh's failure, not as the daemon's end.
TEST_F(TunnelTest, EndedNamesTheSSHThatDiedUnderTheStream) {
  Echo echo(Remote());
  testing::ScopedEnv pids("FAKE_SSH_PIDS", Pids());
  auto conn = Open();
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  const auto [ssh, sleeper] = ReadPids();
  // While ssh lives, a failure is the stream's own.
  EXPECT_EQ(Ended(**conn, base::kEOF).Text(), base::kEOF.Text());
  EXPECT_FALSE(Ended(**conn, base::Error()));
  ASSERT_EQ(::kill(ssh, SIGKILL), 0);
  char buf[1];
  auto n = (*conn)->Read(buf, 1);
  ASSERT_FALSE(n.ok());
  const base::Error err = Ended(**conn, n.error());
  EXPECT_TRUE(base::Is(err, ErrTunnelEnded));
  EXPECT_TRUE(base::Is(err, n.error()));
  EXPECT_EQ(err.Text(), "ssh_tunnel: the ssh tunnel ended: ssh to box ended (signal: killed)");
  // What ssh said before it died comes with it, classified.
  EXPECT_FALSE((*conn)->Close());
  (void)base::Remove(Pids());
  testing::ScopedEnv said("FAKE_SSH_STDERR", "ssh: connect to host box port 22: Connection refused\n");
  auto again = Open();
  ASSERT_TRUE(again.ok()) << again.error().Text();
  const auto [ssh2, sleeper2] = ReadPids();
  ASSERT_EQ(::kill(ssh2, SIGKILL), 0);
  auto m = (*again)->Read(buf, 1);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(Ended(**again, m.error()).Text(),
            "ssh_tunnel: the ssh tunnel ended: ssh to box ended (signal: killed): ssh: connect to host box port 22: "
            "Connection refused\n  ssh could not reach box");
}

}  // namespace
}  // namespace ssh_tunnel_test
}  // namespace vantel::ssh_tunnel
