// `vantel exec` as a whole process against the daemon stand-in, which runs
// the command for real: output, exit codes, signals, the time-out and the
// daemon's other answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "base/strings.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"

namespace vantel::verbs::exec {

using verb_kit::testing::InChannel;
namespace exec_cmd_process_test {
namespace {

using verb_kit::testing::RunOutcome;
using verb_kit::testing::kProgramWait;

class ExecProcess : public verb_kit::testing::SessionsProcess {
 protected:
  // The stand-in for alice's key with an "exec" scenario member (empty: the
  // default mode, which runs the command).
  void StartExec(const std::string& exec = "") {
    daemon_ = client_auth::testkeys::StartStandin(
        R"({"auth":"required","daemon_version":"v0.5.0","login":{"users":{"alice":{"enrolled":[")" +
        client_auth::testkeys::PubLine(key_) + R"("]}}})" + (exec.empty() ? "" : R"(,"exec":)" + exec) +
        R"(,"control":{"session.*":{"reply":{"sessions":[]}}}})");
    ASSERT_TRUE(daemon_);
    ::unlink(local_sock_.c_str());
    ASSERT_EQ(::symlink(daemon_->socket_path().c_str(), local_sock_.c_str()), 0);
  }

  // The pid the stand-in noted for the command it started, waiting for it.
  pid_t StartedPid() const {
    const auto until = std::chrono::steady_clock::now() + kProgramWait;
    while (std::chrono::steady_clock::now() < until) {
      for (const std::string& n : client_auth::testkeys::Notes(*daemon_)) {
        if (n.rfind("exec started pid ", 0) == 0) return static_cast<pid_t>(std::stol(n.substr(17)));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  static bool Gone(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + kProgramWait;
    while (std::chrono::steady_clock::now() < until) {
      if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

TEST_F(ExecProcess, StreamsBothOutputsAndExitsWithTheRemoteStatus) {
  StartExec();
  RunOutcome r = Run({"exec", "alice@local", "--", "sh", "-c", "echo o; echo e >&2; exit 3"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "o\n");
  EXPECT_EQ(r.err, "e\n");
  auto sent = Requests("exec");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].raw.find(R"("payload":{"user":"alice","argv":["sh","-c","echo o; echo e \u003e\u00262; exit 3"]})"),
            std::string::npos)
      << sent[0].raw;
  // Words after the first "--" are the command's, "--" and dashes included.
  RunOutcome words = Run({"exec", "alice@local", "--", "echo", "--", "-x"});
  EXPECT_EQ(words.code, 0) << words.err;
  EXPECT_EQ(words.out, "-- -x\n");
}

TEST_F(ExecProcess, SIGTERMClosesTheStreamKillsTheCommandAndExits143) {
  StartExec();
  base::ProcessSpec how = Launch({"exec", "alice@local", "--", "sleep", "60"});
  base::Result<base::Process> p = base::Spawn(how);
  ASSERT_TRUE(p.ok());
  const pid_t child = StartedPid();
  ASSERT_GT(child, 0);
  ASSERT_FALSE(p->Kill(SIGTERM));
  base::Result<base::ExitStatus> st = p->WaitFor(kProgramWait);
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->exited());
  EXPECT_EQ(st->code, 143);
  EXPECT_TRUE(Gone(child));
}

TEST_F(ExecProcess, ATimeOutKillsTheCommandAndExits255) {
  StartExec();
  RunOutcome r = Run({"exec", "alice@local", "--timeout", "1s", "--", "sleep", "60"});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.err, InChannel("vantel exec: timed out after 1s; the remote command was killed\n"));
  auto sent = Requests("exec");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].raw.find(R"("argv":["sleep","60"],"timeout_ms":1000})"), std::string::npos) << sent[0].raw;
}

TEST_F(ExecProcess, ADaemonThatIgnoresTheTimeOutIsCutOffAfterTheGrace) {
  StartExec(R"({"mode":"ignore_timeout"})");
  RunOutcome r = Run({"exec", "alice@local", "--timeout", "1s", "--", "sleep", "60"});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.err,
            InChannel("vantel exec: the daemon gave no end frame within 1s plus 10s grace after --timeout; the stream was "
            "closed\n"));
  const pid_t child = StartedPid();
  ASSERT_GT(child, 0);
  EXPECT_TRUE(Gone(child));  // the closed stream killed it
}

TEST_F(ExecProcess, TheDaemonsOtherEndsAreOneLineAnd255) {
  struct Case {
    const char* mode;
    std::string err;
  };
  const std::vector<Case> cases = {
      {R"({"mode":"killed"})", InChannel("vantel exec: the remote command was killed by a signal\n")},
      {R"({"mode":"refuse","code":"denied","error":"not \u001b[2J here"})",
       InChannel("vantel exec: ravudid refused the command (denied): not ?[2J here\n")},
      {R"({"mode":"other_verb","verb":"error"})",
       InChannel("vantel exec: ravudid does not support exec; upgrade it on the box (it answered \"error\": unknown verb: "
       "exec)\n")},
  };
  for (const Case& c : cases) {
    StartExec(c.mode);
    RunOutcome r = Run({"exec", "alice@local", "--", "true"});
    EXPECT_EQ(r.code, 255) << c.mode;
    EXPECT_EQ(r.err, c.err) << c.mode;
  }
}

TEST_F(ExecProcess, NoDaemonSocketFailsWithoutRetrying) {
  RunOutcome r = Run({"exec", "alice@local", "--", "true"});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.err.rfind(InChannel("vantel exec: "), 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(ExecProcess, UsageFailuresExit2BeforeAnythingIsDialled) {
  StartExec();
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{"exec", "alice@local", "-h"}, InChannel("vantel: exec: put the command after `--`")},
      {{"exec", "alice@local", "--"}, InChannel("vantel: exec: no command after `--`")},
      {{"exec", "alice@local", "--", ""}, InChannel("vantel: exec: no command after `--`")},
      {{"exec", "a", "b", "--", "ls"}, InChannel("vantel: exec: unexpected argument(s): b")},
      {{"exec", "alice@local", "--timeout", "0", "--", "ls"}, InChannel("vantel: exec: --timeout must be positive")},
      {{"exec", "alice@local", "--timeout", "-5s", "--", "ls"}, InChannel("vantel: exec: --timeout must be positive")},
      {{"exec", "--ssh", "h", "--quillane", "alice@local", "--", "ls"},
       InChannel("vantel: exec: --ssh and --quillane are mutually exclusive")},
  };
  for (const Case& c : cases) {
    RunOutcome r = Run(c.args);
    EXPECT_EQ(r.code, 2) << base::strings::Join(c.args, " ");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line) << r.err;
  }
  EXPECT_EQ(Requests("exec").size(), 0u);
  RunOutcome help = Run({"exec", "-h"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("run one command on a box"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace exec_cmd_process_test
}  // namespace vantel::verbs::exec
