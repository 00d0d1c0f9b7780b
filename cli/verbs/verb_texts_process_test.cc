// The verbs as a new user meets them, as whole processes: a temporary HOME,
// the daemon stand-in on that HOME's local socket, and the built program run
// line after line. Each table holds what every line prints (exit code,
// standard output, standard error), in order, on one HOME.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/client_auth/testkeys_test.h"
#include "cli/internal/build_channel/build_channel.h"
#include "cli/internal/local_transport/local_transport.h"
#include "cli/internal/verb_kit/cmd_run_test.h"
#include "standin/harness.h"

namespace vantel::verbs {
namespace verb_texts_process_test {
namespace {

using verb_kit::testing::RunOutcome;

std::string OSUser() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : "";
}

std::string Prog() { return std::string(build_channel::Names().Client); }

// A line and what it prints. out or err unset: that stream is not compared;
// err_first: only standard error's first line is compared (a usage page
// follows it).
struct Line {
  std::vector<std::string> args;
  int code;
  std::optional<std::string> out;
  std::optional<std::string> err;
  bool err_first = false;
  bool terminal = false;  // standard input and output a pseudo-terminal
  std::string answer;     // typed on that terminal at its first [y/N] question
};

// Runs the program with standard input and output on a pseudo-terminal and
// standard error in a file, typing the answer (when there is one) once a
// [y/N] question shows; the exit code is the program's.
constexpr const char* kOnTerminal = R"(import os, pty, sys
err, answer = sys.argv[1], sys.argv[2].encode()
pid, fd = pty.fork()
if pid == 0:
    os.dup2(os.open(err, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 2)
    os.execv(sys.argv[3], sys.argv[3:])
seen = b""
while True:
    try:
        chunk = os.read(fd, 65536)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
    if answer and b"[y/N] " in seen:
        os.write(fd, answer)
        answer = b""
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
)";

// The stand-in as the run script starts it (login required, unknown keys
// accepted, one listed session whose pty runs a shell), a harness store
// with nothing in it and the newer notices.
std::string Scenario() {
  return R"({"auth":"required","daemon_version":"v0.5.0","login":{"unknown_keys":"accept"},)"
         R"("control":{"session.*":{"reply":{"sessions":[)"
         R"({"sid":"run-1","name":"shell","shell":"sh","cols":80,"rows":24,"state":"running","alive":true}]}},)"
         R"("harness.*":{"reply":{}},"notify.*":{"reply":{"generation":"newer"}}},)"
         R"("pty":{"program":["/bin/sh","-i"],"env":{"PS1":"$ "},"shell":"detect","writers":{}}})";
}

class VerbTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel"), 0700));
    vantel::testing::ScopedEnv home("HOME", home_.path());
    std::string sock;
    ASSERT_TRUE(local_transport::userSocket(sock));
    ASSERT_FALSE(base::MkdirAll(sock.substr(0, sock.rfind('/')), 0700));
    daemon_ = client_auth::testkeys::StartStandin(Scenario());
    ASSERT_TRUE(daemon_);
    ASSERT_EQ(::symlink(daemon_->socket_path().c_str(), sock.c_str()), 0);
  }

  void WriteConfig(const std::string& json) {
    ASSERT_FALSE(base::WriteFile(
        home_.Join(".vantel") + "/" + std::string(build_channel::Names().ClientConfigFile), json, 0600));
  }

  RunOutcome Run(const Line& line) const {
    base::ProcessSpec launch;
    launch.argv = {verb_kit::testing::ProgramBinary()};
    launch.argv.insert(launch.argv.end(), line.args.begin(), line.args.end());
    const std::string err_file = home_.Join("terminal.err");
    if (line.terminal) {
      const std::string script = home_.Join("on_terminal.py");
      EXPECT_FALSE(base::WriteFile(script, kOnTerminal, 0600));
      launch.argv.insert(launch.argv.begin(), {"/usr/bin/python3", script, err_file, line.answer});
    }
    launch.env = {"HOME=" + home_.path(), "USER=" + OSUser(), "TZ=UTC", "TERM=xterm"};
    launch.unset_env = {"VANTEL_SID", "VANTEL_HARNESS", "QUILLANE_TRANSPORT_SOCK", "LOOP_BOUND_PROJECT"};
    base::RunOptions opts;
    opts.max_stderr = std::size_t(16) << 20;
    base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait, opts);
    RunOutcome o{r.error ? -1 : (r.status.exited() ? r.status.code : -1), r.out, r.err};
    if (line.terminal) o.err = vantel::testing::ReadFileOrEmpty(err_file);
    return o;
  }

  // Every line in order, each checked against its row.
  void RunTable(const std::vector<Line>& table) {
    for (const Line& line : table) {
      const std::string shown = base::strings::Join(line.args, " ");
      RunOutcome o = Run(line);
      EXPECT_EQ(o.code, line.code) << shown << "\nstdout: " << o.out << "\nstderr: " << o.err;
      if (line.out) {
        EXPECT_EQ(o.out, *line.out) << shown;
      }
      if (line.err) {
        std::string err = o.err;
        if (line.err_first) err = err.substr(0, err.find('\n') + 1);
        EXPECT_EQ(err, *line.err) << shown;
      }
    }
  }

  vantel::testing::TempDir home_;
  std::unique_ptr<standin::DaemonStandin> daemon_;
};

// ---- Gateway addressing: the forms the list prints, the ssh gateway beside
// the local one, the advised user command, the harness a daemon does not
// hold, the empty notice list.

// What an interactive attach on a fresh HOME leaves: this machine's daemon
// enrolled for the account running the program.
std::string AttachedConfig() {
  return R"({"gateways":{"local":{"kind":"local"}},"boxes":{"6e69db43":{"id":"6e69db43","name":"vm",)"
         R"("users":[{"name":")" +
         OSUser() + R"("}],"last_user":")" + OSUser() +
         R"(","local":true,"name_from":"host"}}})";
}

const char kList[] = "SESSION ID  NAME   STATE\nrun-1       shell  running\n";

TEST_F(VerbTexts, AnSSHGatewayBesideTheLocalOneKeepsTheLocalVerbs) {
  WriteConfig(AttachedConfig());
  RunTable({
      {{"ssh", "add", "probehost"}, 0, "", ""},
      {{"sessions", "local"}, 0, kList, ""},
      {{"sessions", "status", "local/run-1"}, 0, std::nullopt, ""},
      {{"sessions", "status", OSUser() + "@local/run-1"}, 0, std::nullopt, ""},
      {{"sessions"},
       1,
       "",
       Prog() + ": 2 gateways and none is the default: local, probehost — name one (`" + Prog() +
           " gateways list` shows them)\n"},
  });
}

TEST_F(VerbTexts, EveryFormTheListPrintsOnAFreshHomeIsAnAddress) {
  RunTable({
      {{"sessions"}, 0, kList, ""},
      {{"sessions", "status", "local/run-1"}, 0, std::nullopt, ""},
      {{"sessions", "status", "/run-1"}, 0, std::nullopt, ""},
      {{"sessions", "status", "run-1"},
       2,
       "",
       Prog() + ": sessions status: bad address \"run-1\": missing /session (as in /run-1)\n",
       true},
  });
}

TEST_F(VerbTexts, TheAdvisedUserCommandWorks) {
  WriteConfig(R"({"gateways":{"local":{"kind":"local"}}})");
  RunTable({
      {{"gateways", "user", "local", "add", OSUser()},
       1,
       "",
       Prog() + ": add user " + OSUser() + " to gateway local refused: stdin and stdout are not both a terminal " +
           "\xE2\x80\x94 an access change needs the operator at one\n"},
      {{"gateways", "user", "local", "add", OSUser()}, 0, std::nullopt, "", false, true, "y\r"},
      {{"agent", "--once"}, 0, "", ""},
  });
}

TEST_F(VerbTexts, AHarnessTheDaemonDoesNotHoldIsNotFound) {
  WriteConfig(AttachedConfig());
  RunTable({
      {{"harness", "status", "2025-01-01-demo/nope"}, 1, "", Prog() + " harness status: harness not found\n"},
      {{"harness", "attach", "2025-01-01-demo/nope"},
       1,
       std::nullopt,
       Prog() + " harness attach: harness not found\n",
       false,
       true},
  });
}

TEST_F(VerbTexts, AnEmptyNoticeListPrintsAsAList) {
  WriteConfig(AttachedConfig());
  RunTable({
      {{"notify", "latest", "box.health", "--json"}, 0, "{\"notices\":[]}\n", ""},
      {{"notify", "latest", "box.health"}, 0, "", ""},
  });
}

}  // namespace
}  // namespace verb_texts_process_test
}  // namespace vantel::verbs
