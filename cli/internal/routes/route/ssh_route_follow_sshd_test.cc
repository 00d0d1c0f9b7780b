// A headless follow (`sessions attach`) over the ssh route, as a whole
// process, through a real sshd on 127.0.0.1 to the daemon stand-in: what
// the program says and leaves when its tunnel's ssh is killed, and what it
// leaves when it is ended while a tunnel is still opening, and how its
// verbs print ssh's refusal, and how they find the daemon's socket when the
// ssh configuration names none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/route/discover_socket.h"
#include "cli/internal/routes/route/real_sshd_test.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::route {
namespace ssh_route_follow_sshd_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kWait = seconds(60);

template <class F>
bool Within(F fn, std::chrono::nanoseconds bound = kWait) {
  const auto until = std::chrono::steady_clock::now() + bound;
  vantel::testing::PollPause pause;
  while (!fn()) {
    if (std::chrono::steady_clock::now() > until) return false;
    pause();
  }
  return true;
}

// The live children of pid named ssh.
std::vector<pid_t> SSHChildren(pid_t pid) {
  std::vector<pid_t> out;
  auto names = base::Readdir("/proc");
  if (!names.ok()) return out;
  for (const std::string& n : *names) {
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = vantel::testing::ReadFileOrEmpty("/proc/" + n + "/stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    if (stat.substr(open + 1, close - open - 1) != "ssh") continue;
    const char state = stat[close + 2];
    if (state == 'Z') continue;
    const pid_t ppid = std::atoi(stat.c_str() + close + 4);
    if (ppid == pid) out.push_back(std::stoi(n));
  }
  return out;
}

using testutil::Running;
using testutil::TunnelsInto;

int Descriptors(pid_t pid) {
  auto names = base::Readdir("/proc/" + std::to_string(pid) + "/fd");
  return names.ok() ? static_cast<int>(names->size()) : -1;
}

class SSHFollow : public testutil::RealSSHD {
 protected:
  void SetUp() override {
    RealSSHD::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The daemon's user is the ssh login's (root), with the fixture's key.
    ServeBoxOverSSH(R"("session.*":{"reply":{"sessions":[{"sid":"w1-0001","name":"w1","state":"live",)"
                    R"("alive":true,"pty":true,"cols":120,"rows":40}]}})");
  }
  void TearDown() override {
    if (sshd_) (void)sshd_->Kill(SIGCONT);
    if (attach_ && !attach_->Exited()) {
      (void)attach_->Kill(SIGKILL);
      attach_->Wait();
    }
    for (pid_t p : TunnelsInto(dir_.Join("tmp"))) (void)::kill(p, SIGKILL);
    if (err_ >= 0) ::close(err_);
    RealSSHD::TearDown();
  }

  void StartAttach() {
    err_ = ::open(dir_.Join("attach.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err_, 0);
    base::ProcessSpec launch;
    launch.argv = {vantel::testing::BinaryDir() + "/cli/cmd/vantel/vantel", "-i", key_, "sessions", "attach",
                   "root@box/w1"};
    launch.env = {"HOME=" + dir_.Join("home"), "TMPDIR=" + dir_.Join("tmp"), "XDG_RUNTIME_DIR=" + dir_.Join("rt"),
                  "TZ=UTC"};
    launch.unset_env = {"VANTEL_SID", "VANTEL_HARNESS", "QUILLANE_TRANSPORT_SOCK", "LOOP_BOUND_PROJECT",
                        "SSH_AUTH_SOCK"};
    launch.err = base::Stdio::FromFd(err_);
    auto p = base::Spawn(launch);
    ASSERT_TRUE(p.ok()) << p.error().Text();
    attach_.emplace(std::move(*p));
    ASSERT_TRUE(Within([&] { return base::strings::Contains(Err(), "handle: "); })) << Err() << SSHDLog();
  }
  std::string Err() const { return vantel::testing::ReadFileOrEmpty(dir_.Join("attach.err")); }
  // The one ssh child once it is there and is not `old`.
  pid_t NextSSH(pid_t old) const {
    pid_t got = 0;
    (void)Within([&] {
      std::vector<pid_t> kids = SSHChildren(attach_->pid());
      if (kids.size() != 1 || kids[0] == old) return false;
      got = kids[0];
      return true;
    });
    return got;
  }

  // The follows the stand-in was asked for.
  int Follows() const {
    auto log = standin_->FrameLog();
    int n = 0;
    if (log.ok()) {
      for (const auto& l : *log) n += l.dir == "in" && l.kind == "control" && l.verb == "session.follow";
    }
    return n;
  }
  // The ssh of the follow's stream once the n-th follow was asked for over
  // it (the tunnel is open) and it is the program's only ssh.
  pid_t FollowSSH(int n) const {
    pid_t got = 0;
    (void)Within([&] {
      if (Follows() < n) return false;
      std::vector<pid_t> kids = SSHChildren(attach_->pid());
      if (kids.size() != 1) return false;
      got = kids[0];
      return true;
    });
    return got;
  }

  // What the program printed on standard error when run to its end with args.
  std::string RunToEnd(const std::vector<std::string>& args, std::string* out = nullptr) {
    const std::string path = dir_.Join("run.err");
    const std::string out_path = dir_.Join("run.out");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    if (fd < 0) return "";
    base::ProcessSpec launch;
    launch.argv = {vantel::testing::BinaryDir() + "/cli/cmd/vantel/vantel", "-i", key_};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.env = {"HOME=" + dir_.Join("home"), "TMPDIR=" + dir_.Join("tmp"), "XDG_RUNTIME_DIR=" + dir_.Join("rt"),
                  "TZ=UTC"};
    launch.unset_env = {"VANTEL_SID", "VANTEL_HARNESS", "QUILLANE_TRANSPORT_SOCK", "LOOP_BOUND_PROJECT",
                        "SSH_AUTH_SOCK"};
    launch.err = base::Stdio::FromFd(fd);
    const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(out_fd, 0);
    if (out_fd >= 0) launch.out = base::Stdio::FromFd(out_fd);
    auto p = base::Spawn(launch);
    ::close(fd);
    if (out_fd >= 0) ::close(out_fd);
    EXPECT_TRUE(p.ok()) << p.error().Text();
    if (!p.ok()) return "";
    auto st = p->WaitFor(kWait);
    if (!st.ok()) {
      (void)p->Kill(SIGKILL);
      p->Wait();
      ADD_FAILURE() << "vantel did not end";
    }
    if (out != nullptr) *out = vantel::testing::ReadFileOrEmpty(out_path);
    return vantel::testing::ReadFileOrEmpty(path);
  }

  std::optional<base::Process> attach_;
  int err_ = -1;
};

// Only ssh died, again and again: each reconnect line names ssh, never a
// silent daemon, and the program holds what it held after the first attach.
TEST_F(SSHFollow, KilledSSHIsNamedAndLeavesNothing) {
  StartAttach();
  pid_t ssh = FollowSSH(1);
  ASSERT_GT(ssh, 0);
  const int after_first = Descriptors(attach_->pid());
  const std::size_t folders = ForwardFolders().size();
  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(::kill(ssh, SIGKILL), 0);
    ASSERT_TRUE(Within([&] { return !Running(ssh); }));
    ssh = FollowSSH(round + 2);
    ASSERT_GT(ssh, 0) << round << "\n" << Err();
  }
  const std::string err = Err();
  EXPECT_TRUE(base::strings::Contains(err, "reconnecting: ssh_tunnel: the ssh tunnel ended: ssh to box ended "
                                           "(signal: killed)\n"))
      << err;
  EXPECT_FALSE(base::strings::Contains(err, "did not answer")) << err;
  // The follow is on its newest stream again.
  EXPECT_TRUE(Within([&] {
    return Descriptors(attach_->pid()) <= after_first && ForwardFolders().size() <= folders;
  })) << Descriptors(attach_->pid()) << " descriptors, " << after_first << " after the first attach";
  (void)attach_->Kill(SIGTERM);
  auto st = attach_->WaitFor(kWait);
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(Within([&] { return TunnelsInto(dir_.Join("tmp")).empty(); }));
  EXPECT_TRUE(ForwardFolders().empty());
}

// Ended while its next tunnel is still opening (the ssh server stopped
// mid-handshake): the opening ssh and its folder go with the program.
TEST_F(SSHFollow, EndedWhileATunnelOpensLeavesNoSSH) {
  StartAttach();
  pid_t ssh = FollowSSH(1);
  ASSERT_GT(ssh, 0);
  ASSERT_FALSE(sshd_->Kill(SIGSTOP));
  ASSERT_EQ(::kill(ssh, SIGKILL), 0);
  const pid_t opening = NextSSH(ssh);
  ASSERT_GT(opening, 0) << Err();
  ASSERT_TRUE(Within([&] { return !ForwardFolders().empty(); }));
  (void)attach_->Kill(SIGTERM);
  auto st = attach_->WaitFor(kWait);
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(Within([&] { return !Running(opening); })) << "ssh " << opening << " outlived the program";
  EXPECT_TRUE(ForwardFolders().empty());
  (void)sshd_->Kill(SIGCONT);
}

// sshd refuses the key: every verb's failure keeps ssh's words and the
// remedy under them as lines of their own, with nothing else unprintable.
TEST_F(SSHFollow, RefusedKeyKeepsSSHsLines) {
  WriteStanza(stranger_, known_hosts_);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sessions"}, std::vector<std::string>{"sessions", "attach", "root@box/w1"},
        std::vector<std::string>{"sessions", "screen", "root@box/w1"}}) {
    const std::string err = RunToEnd(args);
    const std::string& verb = args.back();
    EXPECT_TRUE(base::strings::Contains(err, "Permission denied (publickey).\n  box refused every key ssh offered"))
        << verb << ": " << err;
    EXPECT_FALSE(base::strings::Contains(err, "?  ")) << verb << ": " << err;
    const bool printable = std::all_of(err.begin(), err.end(), [](char c) {
      return c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    });
    EXPECT_TRUE(printable) << verb << ": " << ::testing::PrintToString(err);
    EXPECT_TRUE(ForwardFolders().empty()) << verb;
  }
}

// A stanza that names no socket, on a host whose daemon is not at the macOS
// path: the verbs ask the host where its daemon listens, reach it, and keep
// the answer, so the next run dials it without asking.
TEST_F(SSHFollow, AnUnnamedSocketIsAskedOfTheHostAndKept) {
  WriteGoodStanza();
  SetSocketVerb("path", standin_->socket_path());
  std::string out;
  std::string err = RunToEnd({"sessions", "--json"}, &out);
  EXPECT_TRUE(base::strings::Contains(out, "\"w1-0001\"")) << out << err;
  EXPECT_FALSE(base::strings::Contains(err, DefaultRemoteSocket())) << err;
  const std::string config = vantel::testing::ReadFileOrEmpty(
      dir_.Join("home/.vantel/") + std::string(build_channel::Names().ClientConfigFile));
  EXPECT_TRUE(base::strings::Contains(config, "\"discovered_socket\": \"" + standin_->socket_path() + "\"") ||
              base::strings::Contains(config, "\"discovered_socket\":\"" + standin_->socket_path() + "\""))
      << config;
  // The host would now answer nothing usable: the kept answer is dialled.
  SetSocketVerb("two_lines", "/run/elsewhere.sock");
  out.clear();
  err = RunToEnd({"sessions", "--json"}, &out);
  EXPECT_TRUE(base::strings::Contains(out, "\"w1-0001\"")) << out << err;
}

}  // namespace
}  // namespace ssh_route_follow_sshd_test
}  // namespace vantel::route
