// `vantel ext` as a whole process against the daemon stand-in on this HOME's
// local socket: calls, their refusals, time limits and signals, usage
// errors, the stdio dial and its standard-error guard, and the socket verbs
// on a system without launch agents.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/wait_testutil.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "standin/harness.h"

namespace vantel::verbs::ext {
namespace extension_process_test {
namespace {

using verb_kit::testing::InChannel;
using verb_kit::testing::kProgramWait;
using verb_kit::testing::ProgramBinary;
using verb_kit::testing::RunOutcome;

// Drives the built program as a child process: SetUp prepares a HOME with a key and a client
// configuration, Start puts a scripted daemon behind the local socket path, Run or Launch sets up
// the program's start, and InitLines and Noted read what the daemon saw. Those two need a Start
// first, since they go through daemon_.
class ExtProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel"), 0700));
    // The program's own key: ext requests log in with the run's signers, not
    // with a -i file.
    key_ = client_auth::testkeys::Keygen(home_.Join(".vantel"), "id_ed25519", "ed25519");
    // userSocket works out its path in this process, so HOME must point at the temporary home
    // while it runs. The override ends with SetUp; the child gets its HOME from Launch.
    vantel::testing::ScopedEnv home("HOME", home_.path());
    ASSERT_TRUE(local_transport::userSocket(local_sock_));
    ASSERT_FALSE(base::MkdirAll(local_sock_.substr(0, local_sock_.rfind('/')), 0700));
    ASSERT_FALSE(base::WriteFile(home_.Join(".vantel") + "/" + std::string(build_channel::Names().ClientConfigFile),
                                 R"({"last_gateway": "local", "gateways": {"local": {"kind": "local"}},
      "boxes": {"0000000a": {"id": "0000000a", "local": true, "users": [{"name": "me"}], "last_user": "me"}}})",
                                 0600));
  }

  // The stand-in for me's key with an "ext" block and a daemon version.
  void Start(const std::string& ext, const std::string& version = "v0.5.0") {
    // version lands between quotes, while ext is pasted in as raw JSON and must be a complete
    // value. Enrolling the public half of key_ for me is what lets the child log in.
    daemon_ = client_auth::testkeys::StartStandin(R"({"auth":"required","daemon_version":")" + version +
                                                  R"(","login":{"users":{"me":{"enrolled":[")" +
                                                  client_auth::testkeys::PubLine(key_) + R"("]}}},"ext":)" + ext + "}");
    // An ASSERT in a helper returns from the helper alone, so the test itself goes on after a
    // failed Start.
    ASSERT_TRUE(daemon_);
    ::unlink(local_sock_.c_str());
    // symlink fails on a name that exists, so the link of an earlier Start has to go first;
    // several tests start a new daemon per case. The program dials the fixed path and lands on the
    // current daemon.
    ASSERT_EQ(::symlink(daemon_->socket_path().c_str(), local_sock_.c_str()), 0);
  }

  base::ProcessSpec Launch(const std::vector<std::string>& args) const {
    base::ProcessSpec launch;
    launch.argv = {ProgramBinary()};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.env = {"HOME=" + home_.path(), "TZ=UTC", "VANTEL_STATE_DIR=" + home_.Join("state")};
    // Variables inherited from the session running the tests could change the outcome. Without
    // SSH_AUTH_SOCK, for one, no ssh agent can offer its keys, which leaves the key made in SetUp.
    launch.unset_env = {"VANTEL_SID", "VANTEL_HARNESS", "QUILLANE_TRANSPORT_SOCK", "LOOP_BOUND_PROJECT",
                        "SSH_AUTH_SOCK"};
    return launch;
  }

  // One run to its end, standard input from a file holding input.
  RunOutcome Run(const std::vector<std::string>& args, const std::string& input = "") const {
    const std::string in = home_.Join("stdin");
    EXPECT_FALSE(base::WriteFile(in, input, 0600));
    const int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    base::ProcessSpec how = Launch(args);
    how.in = base::Stdio::FromFd(fd);
    base::RunResult r = base::Run(how, std::chrono::steady_clock::now() + kProgramWait);
    ::close(fd);
    // A run that could not be completed or did not exit by itself reads as -1, which matches no
    // status a test expects.
    return {r.error ? -1 : (r.status.exited() ? r.status.code : -1), r.out, r.err};
  }

  // The init lines the stand-in read.
  std::vector<std::string> InitLines() const {
    // Start replaces daemon_, so the log covers the runs since the last Start; an empty result
    // means no init line reached that daemon.
    std::vector<std::string> out;
    auto log = daemon_->FrameLog();
    EXPECT_TRUE(log.ok());
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.dir == "in" && l.kind == "init") out.push_back(l.raw);
    }
    return out;
  }

  // Whether the stand-in noted text, waiting for it.
  bool Noted(const std::string& text) const {
    // The daemon notes things on its own time, possibly after the client has exited, so a single
    // look could come too early.
    return vantel::testing::Eventually(
        [&] {
          for (const std::string& n : client_auth::testkeys::Notes(*daemon_)) {
            if (n == text) return true;
          }
          return false;
        });
  }

  // The extensions' folder of the build channel (beta keeps its own).
  std::string ExtFolder() const {
    return home_.Join(build_channel::Text() == channel::kBetaText ? ".vantel/beta/ext" : ".vantel/ext");
  }

  vantel::testing::TempDir home_;
  std::string key_;
  std::string local_sock_;
  std::unique_ptr<standin::DaemonStandin> daemon_;
};

// The script of the demo extension. greet mixes both outputs and ends with 7, args sends its
// arguments back, slow prints one line and then stays open, and cut sends output but no exit
// frame, so its stream ends without a status.
constexpr const char* kDemo = R"({"frames":[{"kind":"exit","code":0}],"actions":{"demo":{
  "greet":{"frames":[{"kind":"stdout","data":"hello a\n"},{"kind":"stderr","data":"careful\n"},
                     {"kind":"stdout","data":"hello b\n"},{"kind":"exit","code":7}]},
  "args":{"echo_args":true,"frames":[{"kind":"exit","code":0}]},
  "slow":{"frames":[{"kind":"stdout","data":"started\n"}],"hold":true},
  "cut":{"frames":[{"kind":"stdout","data":"half"}]}}}})";

TEST_F(ExtProcess, CallStreamsTheActionsOutputAndExitsWithItsCode) {
  Start(kDemo);
  RunOutcome r = Run({"ext", "call", "me@local", "demo", "greet", "a", "b"});
  EXPECT_EQ(r.code, 7) << r.err;
  EXPECT_EQ(r.out, "hello a\nhello b\n");
  EXPECT_EQ(r.err, "careful\n");
  std::vector<std::string> lines = InitLines();
  ASSERT_EQ(lines.size(), 1u);
  for (const char* member : {R"("kind":"ext")", R"("ext":"demo")", R"("op":"call")", R"("action":"greet")",
                             R"("args":["a","b"])"}) {
    EXPECT_NE(lines[0].find(member), std::string::npos) << lines[0];
  }
  // Arguments reach the action as given, and an argument of 4096 bytes is
  // one of them.
  const std::string big(4096, 'x');
  // After -- the words are no longer flags of ext call, so --timeout travels as a plain argument.
  RunOutcome echoed = Run({"ext", "call", "me@local", "demo", "args", "--", "--timeout", big});
  EXPECT_EQ(echoed.code, 0) << echoed.err;
  EXPECT_EQ(echoed.out, "[\"--timeout\",\"" + big + "\"]\n");
}

TEST_F(ExtProcess, RefusalsAreOneLineAnd255) {
  struct Case {
    std::string version, ext, action, err;
    bool init_sent;
  };
  // The gate needs 0.4.0: 0.3.9 and an empty version stop before the init line, while dev and
  // v0.5.0 get past it, so their failures come from the daemon's answer or from a stream that ends
  // early.
  const std::vector<Case> cases = {
      {"0.3.9", kDemo, "greet",
       "✗ vantel ext call: ravudid 0.3.9 on me@local does not serve extensions; it needs 0.4.0 or newer\n", false},
      {"", kDemo, "greet",
       "✗ vantel ext call: ravudid of an unknown version on me@local does not serve extensions; it needs 0.4.0 or "
       "newer\n",
       false},
      {"dev", R"({"reply":{"ok":false,"reason":"no such action","error":"x"}})", "greet",
       "✗ vantel ext call: no such action: x\n", true},
      {"v0.5.0", kDemo, "cut", "✗ vantel ext call: the connection closed before the action ended: ", true},
  };
  for (const Case& c : cases) {
    Start(c.ext, c.version);
    RunOutcome r = Run({"ext", "call", "me@local", "demo", c.action});
    EXPECT_EQ(r.code, 255) << c.version;
    // Compares the start alone, because the last case leaves the cause after its colon open. The
    // length is taken after InChannel, which may change the text.
    EXPECT_EQ(r.err.substr(0, InChannel(c.err).size()), InChannel(c.err)) << r.err;
    EXPECT_EQ(InitLines().size(), c.init_sent ? 1u : 0u) << c.version;
  }
}

// The limit counts from the call's start, login included: five seconds
// leave a starved machine's login under the sanitizers room to open the
// stream first.
TEST_F(ExtProcess, ATimeLimitClosesTheStreamAndExits255) {
  Start(kDemo);
  RunOutcome r = Run({"ext", "call", "--timeout", "5s", "me@local", "demo", "slow"});
  EXPECT_EQ(r.code, 255);
  // This line proves the stream was open before the limit struck; a limit reached during the login
  // would leave the output empty.
  EXPECT_EQ(r.out, "started\n");
  EXPECT_EQ(r.err, InChannel("✗ vantel ext call: timed out after 5s; the stream was closed, which ends the action\n"));
  EXPECT_TRUE(Noted("closed by the client"));
}

// A limit that ends the call while its login is still under way leaves the
// dial to finish on its own thread; the exit waits for it, so no run ends in
// a crash or a leak of what the dial held (about every other run did).
TEST_F(ExtProcess, ALimitThatEndsTheDialExitsCleanly) {
  Start(kDemo);
  // Where the limit lands in the dial can vary from run to run, so one pass proves little. Even
  // rounds use 5ms and odd ones 1ms.
  for (int i = 0; i < 12; ++i) {
    const std::string limit = i % 2 ? "1ms" : "5ms";
    RunOutcome r = Run({"ext", "call", "--timeout", limit, "me@local", "demo", "slow"});
    EXPECT_EQ(r.code, 255) << limit;
    EXPECT_EQ(r.err, InChannel("✗ vantel ext call: timed out after " + limit +
                               "; the stream was closed, which ends the action\n"));
    if (HasFailure()) break;
  }
}

TEST_F(ExtProcess, SignalsCloseTheStreamAndExitWithTheirCode) {
  // The statuses are 128 plus the signal number: 128 + 2 = 130 for SIGINT and 128 + 15 = 143 for
  // SIGTERM.
  for (const auto& [sig, code] : std::vector<std::pair<int, int>>{{SIGINT, 130}, {SIGTERM, 143}}) {
    Start(kDemo);
    base::ProcessSpec how = Launch({"ext", "call", "me@local", "demo", "slow"});
    how.out = base::Stdio::Null();
    how.err = base::Stdio::Pipe();
    base::Result<base::Process> p = base::Spawn(how);
    ASSERT_TRUE(p.ok());
    // The signal must come after the stream is open; sent sooner, it could end the program before
    // there is a call to close.
    ASSERT_TRUE(Noted("ext: holding the call open"));
    ASSERT_FALSE(p->Kill(sig));
    // Reads to the end before waiting: the pipe closes when the child is done with it, and a child
    // blocked on a full pipe would never exit.
    base::Result<std::string> err = base::ReadAll(*p->stderr_pipe());
    base::Result<base::ExitStatus> st = p->WaitFor(kProgramWait);
    ASSERT_TRUE(st.ok());
    EXPECT_TRUE(st->exited());
    EXPECT_EQ(st->code, code) << sig;
    EXPECT_EQ(err.ok() ? *err : "?", "") << sig;
    EXPECT_TRUE(Noted("closed by the client")) << sig;
  }
}

// No daemon is started here, so each of these errors has to be found before any dial.
TEST_F(ExtProcess, UsageErrorsExit2WithThePage) {
  std::vector<std::string> many = {"ext", "call", "me@local", "demo", "greet"};
  for (int i = 0; i < 33; ++i) many.push_back("a");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Positions count from 1: with ok first, the bad \xff is argument 2. That byte never occurs in
  // UTF-8, and 4097 is one byte past the limit. call takes the address first and dial the
  // extension first, so me@local in dial's first place fails as a name. socket list takes at most
  // one word, so of a and b only b is unexpected.
  const std::vector<Case> cases = {
      {many, "vantel: ext call: 33 arguments, at most 32\n"},
      {{"ext", "call", "me@local", "demo", "greet", std::string(4097, 'x')},
       "vantel: ext call: argument 1 is over 4096 bytes, not UTF-8 or holds a NUL\n"},
      {{"ext", "call", "me@local", "demo", "greet", "ok", std::string("\xff")},
       "vantel: ext call: argument 2 is over 4096 bytes, not UTF-8 or holds a NUL\n"},
      {{"ext", "call", "--timeout", "0", "me@local", "demo", "greet"}, "vantel: ext call: --timeout must be positive\n"},
      {{"ext", "call", "--ssh", "h", "--quillane", "me@local", "demo", "greet"},
       "vantel: ext call: --ssh and --quillane are mutually exclusive\n"},
      {{"ext", "call", "local", "demo", "greet"}, "vantel: ext call: \"local\": want <user>@<box>\n"},
      {{"ext", "call", "me@local", "Demo", "greet"}, "vantel: ext call: \"Demo\" is not an extension name\n"},
      {{"ext", "dial", "echo", "me@local"}, "vantel: ext dial: --stdio is required\n"},
      {{"ext", "dial", "--stdio", "me@local", "echo"}, "vantel: ext dial: \"me@local\" is not an extension name\n"},
      {{"ext"}, "vantel: ext: missing subcommand\n"},
      {{"ext", "bogus"}, "vantel: ext: unknown subcommand \"bogus\"\n"},
      {{"ext", "socket"}, "vantel: ext socket: missing subcommand\n"},
      {{"ext", "call", "me@local", "demo"}, "vantel: ext call: want <user>@<box> <ext> <action> [args…]\n"},
      {{"ext", "socket", "add", "demo"}, "vantel: ext socket add: want <ext> <user>@<box>\n"},
      {{"ext", "socket", "list", "a", "b"}, "vantel: ext socket list: unexpected argument(s): b\n"},
  };
  for (const Case& c : cases) {
    RunOutcome r = Run(c.args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_EQ(r.err.substr(0, InChannel(c.message).size()), InChannel(c.message)) << r.err;
    EXPECT_NE(r.err.find("\n\n"), std::string::npos) << "no page: " << r.err;
  }
}

TEST_F(ExtProcess, TheSocketPageIsAnsweredOnStandardOutput) {
  RunOutcome r = Run({"ext", "socket", "-h"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("LaunchAgent sockets that dial an extension's service on demand"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(ExtProcess, DialSplicesStdioAndPassesOnTheEndOfInput) {
  Start(R"({"services":{"echo":"echo","drain":"drain"}})");
  RunOutcome echo = Run({"ext", "dial", "--stdio", "echo", "me@local"}, "hello");
  EXPECT_EQ(echo.code, 0) << echo.err;
  EXPECT_EQ(echo.out, "hello");
  std::vector<std::string> lines = InitLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("op":"stream")"), std::string::npos) << lines[0];
  // The service answers only after it has read our end.
  RunOutcome drain = Run({"ext", "dial", "--stdio", "drain", "me@local"}, std::string(100000, 'z'));
  EXPECT_EQ(drain.code, 0) << drain.err;
  EXPECT_EQ(drain.out, "100000");
}

// Launched in inetd mode, standard error may be the socket the service's
// bytes travel on: nothing may reach it.
TEST_F(ExtProcess, AStdioDialNeverWritesToASocketOnStderr) {
  Start(R"({"reply":{"ok":false,"reason":"no such service"}})");
  const std::string folder = ExtFolder() + "/echo";
  ASSERT_FALSE(base::MkdirAll(folder, 0700));
  ASSERT_FALSE(base::WriteFile(folder + "/dial.log", "an earlier line\n", 0600));
  // echo is a valid name that the daemon refuses, giving status 1; a/b fails the name check,
  // giving 2.
  for (const std::string& name : {std::string("echo"), std::string("a/b")}) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    base::ProcessSpec how = Launch({"ext", "dial", "--stdio", name, "me@local"});
    how.in = base::Stdio::Null();
    how.out = base::Stdio::Null();
    how.err = base::Stdio::FromFd(sv[1]);
    base::Result<base::Process> p = base::Spawn(how);
    ASSERT_TRUE(p.ok());
    ::close(sv[1]);
    base::Result<base::ExitStatus> st = p->WaitFor(kProgramWait);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st->code, name == "echo" ? 1 : 2) << name;
    char buf[256];
    // 0 means end of file with nothing sent. It needs both copies of sv[1] closed, the test's
    // above and the child's by its exit; with one left open the read would block.
    EXPECT_EQ(::read(sv[0], buf, sizeof buf), 0) << name << ": something reached the socket";
    ::close(sv[0]);
  }
  base::Result<std::string> log = base::ReadFile(folder + "/dial.log");
  ASSERT_TRUE(log.ok());
  // One line was added, for echo; the refused name a/b left no trace in this log.
  EXPECT_EQ(*log, InChannel("an earlier line\n✗ vantel ext dial: no such service\n"));
  EXPECT_FALSE(base::Lstat(ExtFolder() + "/a")->exists);
}

// Runs on the host's real system and so expects one other than macOS. add and remove refuse there,
// while list succeeds with nothing to show.
TEST_F(ExtProcess, SocketVerbsOnASystemWithoutLaunchAgents) {
  RunOutcome add = Run({"ext", "socket", "add", "demo", "me@local"});
  EXPECT_EQ(add.code, 1);
  EXPECT_EQ(add.err, InChannel("✗ vantel ext socket add: sockets are LaunchAgents, so they need macOS\n"));
  RunOutcome remove = Run({"ext", "socket", "remove", "demo", "me@local"});
  EXPECT_EQ(remove.code, 1);
  EXPECT_EQ(remove.err, InChannel("✗ vantel ext socket remove: sockets are LaunchAgents, so they need macOS\n"));
  RunOutcome json = Run({"ext", "socket", "list", "--json"});
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out, "{\n  \"sockets\": []\n}\n");
  RunOutcome table = Run({"ext", "socket", "list"});
  EXPECT_EQ(table.code, 0) << table.err;
  EXPECT_EQ(table.out, "EXT  ADDRESS  LOADED  SOCKET  STALE  PATH\n");
  EXPECT_FALSE(base::Lstat(ExtFolder())->exists);
}

}  // namespace
}  // namespace extension_process_test
}  // namespace vantel::verbs::ext
