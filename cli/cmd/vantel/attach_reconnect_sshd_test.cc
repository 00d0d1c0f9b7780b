// An interactive attach over the ssh route, as a whole process on a real
// terminal of a private tmux server, through a real sshd on 127.0.0.1 to the
// daemon stand-in: what the terminal's history holds of a stream of numbered
// lines when the tunnel's ssh is killed and the ssh server restarted while
// the lines are printed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/app/attach/attach_drop.h"
#include "cli/app/attach/attach_repaint.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/route/real_sshd_test.h"
#include "cli/internal/config/ssh_config/ssh_config.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "core/protocol/pty_frame.h"

namespace vantel::cmd {
namespace attach_reconnect_sshd_test {
namespace {

using verb_kit::testing::TmuxRun;
using vantel::testing::Eventually;

// How many times shorter than planned the reconnect's waits run.
constexpr int kDivisor = 10;

using route::testutil::Running;
using route::testutil::TunnelsInto;

// The number in "n123", or 0.
int NumberOf(const std::string& line) {
  if (line.size() < 2 || line[0] != 'n') return 0;
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
  }
  return std::atoi(line.c_str() + 1);
}

class ReconnectSSHD : public route::testutil::RealSSHD {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    RealSSHD::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ServeBoxOverSSH(R"("session.*":{"reply":{"sessions":[{"sid":"w1-0001","name":"w1","state":"live",)"
                    R"("alive":true,"pty":true,"cols":80,"rows":24}]}})",
                    R"("pty":{"program":["/bin/sh"],"env":{"PS1":"$ "}})");
  }
  void TearDown() override {
    run_.reset();
    for (pid_t p : TunnelsInto(dir_.Join("tmp"))) (void)::kill(p, SIGKILL);
    RealSSHD::TearDown();
  }

  // The stanza for box, naming sshd's port and the stand-in's socket.
  void PointStanza() {
    WriteGoodStanza();
    ASSERT_FALSE(ssh_config::SetSocket(ssh_config::DefaultPath(), kAlias, standin_->socket_path()));
  }

  // `vantel ssh box -s w1-0001` on an 80x24 pane with a long history, its
  // reconnect waits divided by divisor.
  void Attach(int divisor = kDivisor) {
    run_ = std::make_unique<TmuxRun>(
        dir_.Join("home"), std::vector<std::string>{"-i", key_, "ssh", "box", "-s", "w1-0001"},
        std::vector<std::string>{"USER=root", "SHELL=/bin/sh", "TMPDIR=" + dir_.Join("tmp"),
                                 "XDG_RUNTIME_DIR=" + dir_.Join("rt"), "VANTEL_STATE_DIR=" + dir_.Join("state"),
                                 "TZ=UTC", std::string(app::attach::kRetryDivisorEnv) + "=" + std::to_string(divisor)},
        verb_kit::testing::TmuxOptions{
            .cols = 80, .rows = 24, .stderr_path = dir_.Join("attach.err"), .history_limit = 200000});
    ASSERT_TRUE(run_->started());
  }

  // Kills every tunnel's ssh, as `kill -9` would.
  void KillTunnels() {
    const std::vector<pid_t> all = TunnelsInto(dir_.Join("tmp"));
    ASSERT_FALSE(all.empty()) << run_->Screen() << Err();
    for (pid_t p : all) (void)::kill(p, SIGKILL);
  }

  // The frames of the stand-in's log: the pty init lines read, and the
  // repaint requests read after the n-th of them.
  std::vector<std::string> PtyInitLines() const {
    std::vector<std::string> out;
    auto log = standin_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "init" && l.dir == "in" && l.raw.find("\"kind\":\"pty\"") != std::string::npos) out.push_back(l.raw);
    }
    return out;
  }
  int RepaintAsksAfterInit(std::size_t n) const {
    auto log = standin_->FrameLog();
    if (!log.ok()) return 0;
    std::size_t inits = 0;
    int asks = 0;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "init" && l.dir == "in" && l.raw.find("\"kind\":\"pty\"") != std::string::npos) ++inits;
      const std::string& p = l.payload();
      if (inits >= n && l.kind == "frame" && l.dir == "in" && !p.empty() && p[0] == protocol::pty::kRepaintRequest) {
        ++asks;
      }
    }
    return asks;
  }

  // The numbered lines of the pane's whole history, in order.
  std::vector<int> Numbers() {
    std::vector<int> out;
    for (const std::string& line : base::strings::Split(run_->History(), "\n")) {
      const int n = NumberOf(base::strings::TrimSpace(line));
      if (n != 0) out.push_back(n);
    }
    return out;
  }
  // Whether the history holds a numbered line from n on.
  bool PrintedFrom(int n) {
    const std::vector<int> got = Numbers();
    return !got.empty() && got.back() >= n;
  }

  std::string Err() const { return vantel::testing::ReadFileOrEmpty(dir_.Join("attach.err")); }

  // The reattaches the connection log holds as made.
  std::size_t Attaches() const {
    std::size_t n = 0;
    for (const conn_log::Entry& e : tmux_rig::ConnLogEvents(dir_.Join("state"), "attach")) n += e.ok ? 1 : 0;
    return n;
  }

  // The program's pid: the pane's shell runs it as its only child.
  pid_t ClientPid() {
    const std::string pane = run_->Query("#{pane_pid}");
    const std::vector<std::string> children = base::strings::Fields(
        vantel::testing::ReadFileOrEmpty("/proc/" + pane + "/task/" + pane + "/children"));
    return children.size() == 1 ? std::stoi(children[0]) : 0;
  }
  // What pid's descriptors name ("pipe:[123]", "anon_inode:[eventfd]"…),
  // sorted.
  static std::vector<std::string> Descriptors(pid_t pid) {
    std::vector<std::string> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    auto names = base::Readdir(dir);
    if (!names.ok()) return out;
    for (const std::string& n : *names) {
      char target[256];
      const ssize_t len = ::readlink((dir + "/" + n).c_str(), target, sizeof target - 1);
      if (len > 0) out.emplace_back(target, static_cast<std::size_t>(len));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The kinds of descriptors ("socket", "pipe", "anon_inode:[eventfd]", or
  // the path) with their numbers.
  static std::string Kinds(const std::vector<std::string>& fds) {
    std::map<std::string, int> kinds;
    for (const std::string& f : fds) {
      const auto colon = f.find(":[");
      ++kinds[colon == std::string::npos || f.compare(0, 10, "anon_inode") == 0 ? f : f.substr(0, colon)];
    }
    std::string out;
    for (const auto& [k, n] : kinds) out += k + " x" + std::to_string(n) + "\n";
    return out;
  }

  std::unique_ptr<TmuxRun> run_;
};

// sshd stopped, the tunnel's ssh killed while a loop prints numbered lines,
// and sshd started again: once the attach is back, the terminal's history
// holds every line once, in order, as the headless follow's output does,
// also past the time the reattach's settling repaint would take.
TEST_F(ReconnectSSHD, TheTerminalsHistoryKeepsEveryLineOnceAcrossATunnelDeath) {
  Attach();
  ASSERT_TRUE(run_->WaitForScreen("$ ")) << run_->Screen() << Err();
  ASSERT_FALSE(TunnelsInto(dir_.Join("tmp")).empty()) << run_->Screen() << Err();
  // The loop waits while the test holds it, and ends ten lines after the
  // test says it may.
  const std::string hold = dir_.Join("hold");
  const std::string end = dir_.Join("end");
  ASSERT_TRUE(run_->SendKeys({"i=0; k=0; while [ $k -lt 10 ]; do i=$((i+1)); echo n$i; [ -e " +
                                  base::strings::ShellQuote(end) + " ] && k=$((k+1)); [ $((i % 20)) = 0 ] && "
                                  "sleep 0.02; while [ -e " + base::strings::ShellQuote(hold) +
                                  " ]; do sleep 0.02; done; done; echo lo''op done",
                              "Enter"}));
  ASSERT_TRUE(Eventually([&] { return PrintedFrom(100); })) << run_->Screen();

  // sshd goes down and the tunnels' ssh die with lines in flight; the loop
  // is held a moment later, and sshd comes back (on a port of its own,
  // which the stanza then names): a second stream.
  StopSSHD();
  KillTunnels();
  ASSERT_FALSE(base::WriteFile(hold, ""));
  StartSSHDAgain();
  ASSERT_FALSE(HasFatalFailure());
  PointStanza();
  ASSERT_TRUE(Eventually([&] { return PtyInitLines().size() == 2; })) << run_->Screen() << Err() << SSHDLog();
  // The box gone, the swap has settled; the lines go on.
  ASSERT_TRUE(Eventually([&] { return run_->Screen().find("d detach") == std::string::npos; })) << run_->Screen();
  const auto settled =
      std::chrono::steady_clock::now() + app::attach::kSettleRepaintAfter + std::chrono::milliseconds(1500);
  ASSERT_FALSE(base::Remove(hold));

  // Past the time the settling repaint would take (or once it was asked
  // for), and lines later, which come behind any answer on the stream.
  (void)Eventually([&] {
    return RepaintAsksAfterInit(2) > 0 || std::chrono::steady_clock::now() > settled;
  });
  const int shown = Numbers().empty() ? 0 : Numbers().back();
  ASSERT_TRUE(Eventually([&] { return PrintedFrom(shown + 50); })) << run_->Screen() << Err();
  ASSERT_FALSE(base::WriteFile(end, ""));
  ASSERT_TRUE(Eventually([&] { return run_->History().find("\nloop done") != std::string::npos; }))
      << run_->Screen();

  const std::vector<int> got = Numbers();
  ASSERT_FALSE(got.empty());
  std::map<int, int> seen;
  bool ordered = true;
  int last = 0;
  for (int n : got) {
    ++seen[n];
    ordered = ordered && n > last;
    last = n;
  }
  EXPECT_TRUE(ordered) << run_->History();
  int missing = 0;
  int twice = 0;
  for (int n = 1; n <= last; ++n) {
    missing += seen[n] == 0;
    twice += seen[n] > 1;
  }
  EXPECT_EQ(missing, 0) << "of " << last << " lines";
  EXPECT_EQ(twice, 0) << "of " << last << " lines";
  EXPECT_GT(last, shown + 50);
}

// The connection log tells a drop the daemon made from a dead tunnel: the
// daemon's own end of the stream is "peer_eof", the stream of a killed ssh
// ended with an error ("tcp_error"), although both read as the stream's end.
TEST_F(ReconnectSSHD, ATunnelDeathIsLoggedAsAFailureAndTheDaemonsDropAsItsEnd) {
  Attach();
  ASSERT_TRUE(run_->WaitForScreen("$ ")) << run_->Screen() << Err();
  ASSERT_FALSE(standin_->Command("drop"));
  ASSERT_TRUE(Eventually([&] { return PtyInitLines().size() == 2; })) << run_->Screen() << Err();
  KillTunnels();
  ASSERT_TRUE(Eventually([&] { return PtyInitLines().size() == 3; })) << run_->Screen() << Err() << SSHDLog();
  std::vector<std::string> causes;
  ASSERT_TRUE(Eventually([&] {
    causes.clear();
    for (const conn_log::Entry& e : tmux_rig::ConnLogEvents(dir_.Join("state"), "drop")) causes.push_back(e.cause);
    return causes.size() >= 2;
  })) << base::strings::Join(causes, " ");
  EXPECT_EQ(base::strings::Join(causes, " "), "peer_eof tcp_error");
}

// The tunnel's ssh killed with `kill -9` again and again, each time once the
// attach is back on a new one: the client holds the descriptors it held
// after its first attach, no more, and once it exits no tunnel folder is
// left in $TMPDIR. The reconnect's first wait (a second) runs a hundred
// times shorter, so that each round is a tunnel's start and an attach. Six
// rounds keep the case short; VANTEL_TEST_TUNNEL_KILLS sets another number
// for a longer run by hand (fifty take about a minute).
TEST_F(ReconnectSSHD, RepeatedTunnelKillsLeakNoDescriptorsAndNoFolders) {
  const char* kills_env = std::getenv("VANTEL_TEST_TUNNEL_KILLS");
  const int kKills = kills_env != nullptr && std::atoi(kills_env) > 0 ? std::atoi(kills_env) : 6;
  Attach(/*divisor=*/100);
  ASSERT_TRUE(run_->WaitForScreen("$ ")) << run_->Screen() << Err();
  ASSERT_TRUE(run_->SendKeys({"echo fir''st", "Enter"}));
  ASSERT_TRUE(run_->WaitForScreen("\nfirst")) << run_->Screen() << Err();
  const pid_t client = ClientPid();
  ASSERT_GT(client, 0);
  const std::size_t attached = Attaches();
  // Beside the attach's stream and its session watch, which last, the
  // client may open a short stream of its own now and then (a daemon call of
  // one of its threads): the descriptors are counted while only the lasting
  // tunnels run, every one of them with its folder.
  const std::size_t lasting = 2;
  auto quiet = [&] {
    return ForwardFolders().size() == lasting && TunnelsInto(dir_.Join("tmp")).size() == lasting;
  };
  std::vector<std::string> first;
  ASSERT_TRUE(Eventually([&] {
    if (!quiet()) return false;
    first = Descriptors(client);
    return quiet();
  })) << base::strings::Join(ForwardFolders(), " ");

  for (int round = 1; round <= kKills; ++round) {
    KillTunnels();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Eventually([&] { return Attaches() == attached + round; }))
        << "kill " << round << "\n" << run_->Screen() << Err() << SSHDLog();
  }
  // The reattach's settling repaint can clear the screen a moment after
  // the attach is logged (the stand-in repaints no rows), taking a line
  // typed before it along: the line is typed again until its output shows.
  bool ran = false;
  for (int attempt = 0; attempt < 10 && !ran; ++attempt) {
    ASSERT_TRUE(run_->SendKeys({"C-u", "echo la''st", "Enter"}));
    ran = vantel::testing::EventuallyWithin(std::chrono::seconds(1),
                                            [&] { return run_->Screen().find("\nlast") != std::string::npos; });
  }
  ASSERT_TRUE(ran) << run_->Screen() << Err();
  // What the dead tunnels held goes a moment after each one ended.
  std::vector<std::string> now;
  EXPECT_TRUE(Eventually([&] {
    if (!quiet()) return false;
    now = Descriptors(client);
    return quiet() && now.size() <= first.size();
  })) << "after the first attach:\n"
      << Kinds(first) << "after " << kKills << " kills:\n"
      << Kinds(now) << "folders: " << base::strings::Join(ForwardFolders(), " ");

  // The remote shell's end brings the picker, which q ends.
  ASSERT_TRUE(run_->SendKeys({"exit", "Enter"}));
  ASSERT_TRUE(run_->WaitForScreen("new session (n)")) << run_->Screen() << Err();
  ASSERT_TRUE(run_->SendKeys({"q"}));
  EXPECT_EQ(run_->WaitForExit(), 0) << run_->Screen() << Err();
  EXPECT_TRUE(Eventually([&] { return TunnelsInto(dir_.Join("tmp")).empty(); }));
  EXPECT_EQ(base::strings::Join(ForwardFolders(), " "), "");
}

// A hung-up terminal ends the client at once (130): the tunnel's ssh and its
// folder go with it, as on every other way out.
TEST_F(ReconnectSSHD, AHangUpLeavesNoTunnelAndNoFolder) {
  Attach();
  ASSERT_TRUE(run_->WaitForScreen("$ ")) << run_->Screen() << Err();
  ASSERT_FALSE(TunnelsInto(dir_.Join("tmp")).empty()) << run_->Screen() << Err();
  // The pane's shell runs the program as its child.
  const std::string pane = run_->Query("#{pane_pid}");
  const std::vector<std::string> children = base::strings::Fields(
      vantel::testing::ReadFileOrEmpty("/proc/" + pane + "/task/" + pane + "/children"));
  ASSERT_EQ(children.size(), 1u) << pane;
  ASSERT_EQ(::kill(std::stoi(children[0]), SIGHUP), 0);
  EXPECT_EQ(run_->WaitForExit(), 130) << run_->Screen() << Err();
  EXPECT_TRUE(Eventually([&] { return TunnelsInto(dir_.Join("tmp")).empty(); }));
  auto left = base::Readdir(dir_.Join("tmp"));
  ASSERT_TRUE(left.ok());
  for (const std::string& name : *left) EXPECT_FALSE(base::strings::HasPrefix(name, "vantel-ssh")) << name;
}

}  // namespace
}  // namespace attach_reconnect_sshd_test
}  // namespace vantel::cmd
