// The sessions verbs as whole processes: a private HOME whose configuration
// enrolls this machine's box ("local") for alice, a key of alice's, the
// daemon stand-in answering on the local socket that HOME names, no relay
// tool, and TZ=UTC. A test picks the stand-in's sessions, runs the built
// program and reads the frame log.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "standin/harness.h"

namespace vantel::verb_kit::testing {

class SessionsProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel"), 0700));
    key_ = client_auth::testkeys::Keygen(home_.path(), "id", "ed25519");
    vantel::testing::ScopedEnv home("HOME", home_.path());
    ASSERT_TRUE(local_transport::userSocket(local_sock_));
    ASSERT_FALSE(base::MkdirAll(local_sock_.substr(0, local_sock_.rfind('/')), 0700));
    WriteConfig(R"({"last_gateway": "local", "gateways": {"local": {"kind": "local"}},
      "boxes": {"0000000a": {"id": "0000000a", "local": true, "users": [{"name": "alice"}], "last_user": "alice"}}})");
  }

  // Starts the stand-in serving the in-memory sessions (the "session.*"
  // reply: sessions and their options) to alice's key, with further
  // scenario members (login results, other verbs).
  void StartDaemon(const std::string& sessions_reply, const std::string& members = "",
                   const std::string& version = "v0.5.0") {
    StartScenario(R"({"auth":"required","daemon_version":")" + version + R"(","login":{"users":{"alice":{"enrolled":[")" +
                  client_auth::testkeys::PubLine(key_) + R"("]}})" + (members.empty() ? "" : "," + members) +
                  R"(},"control":{"session.*":{"reply":)" + sessions_reply + "}}}");
  }
  // Starts the stand-in on a whole scenario, answering on this HOME's local
  // socket.
  void StartScenario(const std::string& scenario) {
    daemon_ = client_auth::testkeys::StartStandin(scenario);
    ASSERT_TRUE(daemon_);
    ::unlink(local_sock_.c_str());
    ASSERT_EQ(::symlink(daemon_->socket_path().c_str(), local_sock_.c_str()), 0);
  }

  void WriteConfig(const std::string& json) {
    ASSERT_FALSE(base::WriteFile(
        home_.Join(".vantel") + "/" + std::string(build_channel::Names().ClientConfigFile), json, 0600));
  }

  base::ProcessSpec Launch(const std::vector<std::string>& args) const {
    base::ProcessSpec launch;
    launch.argv = {verb_kit::testing::ProgramBinary(), "-i", key_};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.env = {"HOME=" + home_.path(), "TZ=UTC", "VANTEL_STATE_DIR=" + home_.Join("state")};
    launch.unset_env = {"VANTEL_SID", "VANTEL_HARNESS", "QUILLANE_TRANSPORT_SOCK", "LOOP_BOUND_PROJECT"};
    for (const std::string& e : env_) {
      std::erase(launch.unset_env, e.substr(0, e.find('=')));
      launch.env.push_back(e);
    }
    return launch;
  }

  // One run to its end, -i with alice's key first.
  verb_kit::testing::RunOutcome Run(const std::vector<std::string>& args) const {
    base::RunOptions opts;
    opts.max_stderr = std::size_t(16) << 20;
    base::RunResult r = base::Run(Launch(args), std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait, opts);
    return {r.error ? -1 : (r.status.exited() ? r.status.code : -1), r.out, r.err};
  }

  // A run in the background, its outputs in files of the HOME named after
  // name.
  struct Background {
    std::optional<base::Process> p;
    std::string out, err;
  };
  Background RunInBackground(const std::string& name, const std::vector<std::string>& args) const {
    Background b{.p = std::nullopt, .out = home_.Join(name + ".out"), .err = home_.Join(name + ".err")};
    const int out = ::open(b.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(b.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    base::ProcessSpec how = Launch(args);
    how.out = base::Stdio::FromFd(out);
    how.err = base::Stdio::FromFd(err);
    base::Result<base::Process> p = base::Spawn(how);
    ::close(out);
    ::close(err);
    EXPECT_TRUE(p.ok());
    if (p.ok()) b.p.emplace(std::move(*p));
    return b;
  }
  // Its exit code (-1 for a signal or no end within a minute).
  static int Finish(Background& b) {
    if (!b.p) return -1;
    base::Result<base::ExitStatus> st = b.p->WaitFor(std::chrono::seconds(60));
    EXPECT_TRUE(st.ok());
    return st.ok() && st->exited() ? st->code : -1;
  }

  // The frame log's lines of the connections the stand-in accepted.
  std::vector<standin::FrameLogLine> Log() const {
    auto log = daemon_->FrameLog();
    EXPECT_TRUE(log.ok());
    return log.ok() ? *log : std::vector<standin::FrameLogLine>{};
  }
  // The control requests the stand-in received, by verb.
  std::vector<standin::FrameLogLine> Requests(const std::string& verb) const {
    std::vector<standin::FrameLogLine> out;
    for (standin::FrameLogLine& l : Log()) {
      if (l.dir == "in" && l.kind == "control" && l.verb == verb) out.push_back(std::move(l));
    }
    return out;
  }
  // The payloads of the control requests of verb, as sent.
  std::vector<std::string> Payloads(const std::string& verb) const {
    std::vector<std::string> out;
    constexpr std::string_view kMember = ",\"payload\":";
    for (const standin::FrameLogLine& l : Requests(verb)) {
      const std::size_t at = l.raw.find(kMember);
      out.push_back(at == std::string::npos ? "" : l.raw.substr(at + kMember.size(), l.raw.size() - at - kMember.size() - 1));
    }
    return out;
  }
  int Connections() const {
    std::int64_t most = 0;
    for (const standin::FrameLogLine& l : Log()) most = std::max(most, l.conn);
    return static_cast<int>(most);
  }

  // Waits (a generous bound) until the stand-in has noted this at least
  // count times.
  bool WaitForNote(const std::string& note, int count = 1) const {
    const auto until = std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait;
    vantel::testing::PollPause pause;
    while (std::chrono::steady_clock::now() < until) {
      int seen = 0;
      for (const std::string& n : client_auth::testkeys::Notes(*daemon_)) seen += n == note ? 1 : 0;
      if (seen >= count) return true;
      pause();
    }
    return false;
  }

  vantel::testing::TempDir home_;
  // What every run's environment gets on top ("NAME=value"), a name unset
  // by default included.
  std::vector<std::string> env_;
  std::string key_;
  std::string local_sock_;
  std::unique_ptr<standin::DaemonStandin> daemon_;
};

// A run in the background, its standard output and error in files.
class Watching {
 public:
  // proc: the program to run, as the fixture's helper builds it; out_path
  // empty: a file in dir.
  Watching(base::ProcessSpec proc, const std::string& dir, const std::string& out_path = "")
      : out_path_(out_path.empty() ? dir + "/watch.out" : out_path), err_path_(dir + "/watch.err") {
    out_ = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    err_ = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    proc.out = base::Stdio::FromFd(out_);
    proc.err = base::Stdio::FromFd(err_);
    base::Result<base::Process> p = base::Spawn(proc);
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().Text());
    if (p.ok()) proc_.emplace(std::move(*p));
  }
  ~Watching() {
    if (proc_ && !proc_->Exited()) (void)proc_->Kill(SIGKILL);
    ::close(out_);
    ::close(err_);
  }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;

  void Signal(int sig) {
    if (proc_) (void)proc_->Kill(sig);
  }
  // The exit code, waiting a generous bound.
  int Wait() {
    if (!proc_) return -1;
    base::Result<base::ExitStatus> st = proc_->WaitFor(verb_kit::testing::kProgramWait);
    return st.ok() && st->exited() ? st->code : -1;
  }
  std::string Out() const { return vantel::testing::ReadFileOrEmpty(out_path_); }
  std::string Err() const { return vantel::testing::ReadFileOrEmpty(err_path_); }
  // Waits until standard output (error) holds text.
  bool OutHas(const std::string& text) const { return Holds(out_path_, text); }
  bool ErrHas(const std::string& text) const { return Holds(err_path_, text); }

 private:
  static bool Holds(const std::string& path, const std::string& text) {
    return vantel::testing::Eventually(
        [&] { return vantel::testing::ReadFileOrEmpty(path).find(text) != std::string::npos; });
  }

  std::string out_path_, err_path_;
  int out_ = -1, err_ = -1;
  std::optional<base::Process> proc_;
};

}  // namespace vantel::verb_kit::testing
