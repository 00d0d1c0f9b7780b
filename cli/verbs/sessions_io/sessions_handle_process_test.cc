// Typing into, reading and following a session headlessly, as whole
// processes against the daemon stand-in, whose session w1 runs /bin/sh on a
// real pty with PS1='$ '.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "core/protocol/session_output.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"
#include "standin/harness.h"

namespace vantel::verbs::sessions_io {
namespace sessions_handle_process_test {
namespace {

using verb_kit::testing::Prog;
using verb_kit::testing::RunOutcome;

constexpr const char* kW1 = R"({"sid":"w1-0001","name":"w1","state":"live","alive":true,"pty":true,"cols":120,"rows":40})";
constexpr const char* kW9 = R"({"sid":"w9-0009","name":"w9","state":"exited","alive":false})";

class SessionsHandleProcess : public verb_kit::testing::SessionsProcess {
 protected:
  void SetUp() override {
    SessionsProcess::SetUp();
    ASSERT_FALSE(base::MkdirAll(runtime_.path() + "/rt", 0700));
  }
  // The stand-in with w1 and w9; more holds further store options.
  void Start(const std::string& more = "", const std::string& pty = "", const std::string& version = "v0.5.0") {
    StartDaemon(std::string(R"({"sessions":[)") + kW1 + "," + kW9 + "]" + more + "}",
                pty.empty() ? "" : R"("pty":)" + pty, version);
    // Wait for the shell's prompt, so typed lines meet a reading shell.
    ASSERT_TRUE(WaitRead("$ ", "all"));
  }
  base::ProcessSpec Env(const std::vector<std::string>& args) const {
    base::ProcessSpec how = Launch(args);
    how.env.push_back("XDG_RUNTIME_DIR=" + runtime_.path() + "/rt");
    return how;
  }
  RunOutcome Go(const std::vector<std::string>& args) const {
    base::RunResult r = base::Run(Env(args), std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
    return {r.error ? -1 : (r.status.exited() ? r.status.code : -1), r.out, r.err};
  }
  // Reads until the text holds want (a generous bound).
  bool WaitRead(const std::string& want, const std::string& n = "all") const {
    const auto until = std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait;
    while (std::chrono::steady_clock::now() < until) {
      RunOutcome r = Go({"sessions", "read", "alice@local/w1", "-n", n});
      if (r.code == 0 && r.out.find(want) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::vector<std::string> InputBytes() const {
    std::vector<std::string> out;
    for (const standin::FrameLogLine& l : Requests("session.input")) {
      base::Result<std::string> b = base::base64::Decode(l.json["payload"]["bytes"].text());
      out.push_back(b.ok() ? *b : "?");
    }
    return out;
  }
  bool WaitForNotePrefix(const std::string& prefix) const {
    const auto until = std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait;
    while (std::chrono::steady_clock::now() < until) {
      for (const std::string& n : client_auth::testkeys::Notes(*daemon_)) {
        if (n.compare(0, prefix.size(), prefix) == 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::vector<standin::FrameLogLine> Follows(bool follow) const {
    std::vector<standin::FrameLogLine> out;
    for (standin::FrameLogLine& l : Requests("session.follow")) {
      if (l.raw.find(follow ? "\"follow\":true" : "\"follow\":false") != std::string::npos) out.push_back(l);
    }
    return out;
  }

  vantel::testing::TempDir runtime_;
};

// A headless attach running in the background, its output in files.
class Attach {
 public:
  Attach(const SessionsHandleProcess& t, const base::ProcessSpec& how, const std::string& dir) : dir_(dir) {
    out_ = ::open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    err_ = ::open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    base::ProcessSpec s = how;
    s.out = base::Stdio::FromFd(out_);
    s.err = base::Stdio::FromFd(err_);
    auto p = base::Spawn(s);
    if (p.ok()) proc_.emplace(std::move(*p));
  }
  ~Attach() {
    if (proc_ && !proc_->Exited()) {
      (void)proc_->Kill(SIGKILL);
      proc_->Wait();
    }
    ::close(out_);
    ::close(err_);
  }
  std::string Out() const { return Read("out"); }
  std::string Err() const { return Read("err"); }
  bool WaitErr(const std::string& want) const { return WaitFile("err", want); }
  bool WaitOut(const std::string& want) const { return WaitFile("out", want); }
  int Signal(int sig) {
    (void)proc_->Kill(sig);
    return Exit();
  }
  int Exit() {
    auto st = proc_->WaitFor(verb_kit::testing::kProgramWait);
    if (!st.ok()) return -2;
    return st->exited() ? st->code : -1;
  }
  bool running() const { return proc_.has_value(); }

 private:
  std::string Read(const std::string& name) const {
    auto r = base::ReadFile(dir_ + "/" + name);
    return r.ok() ? *r : "";
  }
  bool WaitFile(const std::string& name, const std::string& want) const {
    const auto until = std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait;
    while (std::chrono::steady_clock::now() < until) {
      if (Read(name).find(want) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string dir_;
  int out_ = -1;
  int err_ = -1;
  std::optional<base::Process> proc_;
};

TEST_F(SessionsHandleProcess, SendTypesTheTextThenTheKeysOnOneConnection) {
  Start();
  const std::size_t before = Requests("session.input").size();
  RunOutcome r = Go({"sessions", "send", "alice@local/w1", "y", "--key", "up,up", "--enter"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  std::vector<standin::FrameLogLine> sent = Requests("session.input");
  ASSERT_EQ(sent.size(), before + 2);
  EXPECT_EQ(sent[before].conn, sent[before + 1].conn);
  EXPECT_GE(sent[before + 1].t - sent[before].t, 0.15);
  std::vector<std::string> bytes = InputBytes();
  EXPECT_EQ(bytes[before], "y");
  EXPECT_EQ(bytes[before + 1], "\x1b[A\x1b[A\r");

  // Text alone is one input; words keep their spaces.
  r = Go({"sessions", "send", "alice@local/w1", "echo", "a  b", "--enter"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(InputBytes().back(), "\r");
  EXPECT_EQ(InputBytes()[InputBytes().size() - 2], "echo a  b");
  r = Go({"sessions", "send", "alice@local/w1", "--", "-x"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(InputBytes().back(), "-x");
}

TEST_F(SessionsHandleProcess, SendRefusesUnknownKeysBeforeDialling) {
  Start();
  const int conns = Connections();
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::string known =
      " (known: enter tab esc up down left right backspace, ctrl-a..ctrl-z ctrl-space ctrl-@ ctrl-[ ctrl-\\ ctrl-] "
      "ctrl-^ ctrl-_, opt-<key or char> (Esc prefix; opt-space, opt-comma))";
  const std::vector<Case> cases = {
      {{"--key", "up,,down"}, "sessions send: unknown key \"\"" + known},
      {{"--key", "ctrl-A"}, "sessions send: unknown key \"ctrl-A\"" + known},
      {{"--key", "up,"}, "sessions send: unknown key \"\"" + known},
      {{}, "sessions send: nothing to send: give text, --enter, --key or --stdin"},
      {{"--stdin", "x"}, "sessions send: --stdin sends stdin verbatim; it cannot be combined with text arguments"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"sessions", "send", "alice@local/w1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOutcome r = Go(args);
    EXPECT_EQ(r.code, 2) << c.line;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), Prog() + ": " + c.line);
  }
  RunOutcome none = Go({"sessions", "send"});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.err.substr(0, none.err.find('\n')), Prog() + ": sessions send: needs an <addr>");
  EXPECT_EQ(Connections(), conns);
}

TEST_F(SessionsHandleProcess, ATailRefusedInViewModeNamesWhatWasLost) {
  Start(R"x(,"input_refuse":"read-only: writer is laptop (tui)","input_refuse_nth":2)x");
  RunOutcome r = Go({"sessions", "send", "alice@local/w1", "y", "--key", "up", "--enter"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, Prog() +
                       ": the text was delivered but the Enter was not (nor the --key keys sent with it): view mode, "
                       "write taken by laptop (tui)\n");
}

TEST_F(SessionsHandleProcess, AViewModeOrOldHolderRefusalOfOneInput) {
  Start(R"(,"input_refuse":"read-only device")");
  RunOutcome r = Go({"sessions", "send", "alice@local/w1", "--enter"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, Prog() + ": view mode device: this key is enrolled viewer-only\n");
}

TEST_F(SessionsHandleProcess, ReadPrintsTheLastLinesFromTheDaemon) {
  Start();
  ASSERT_EQ(Go({"sessions", "send", "alice@local/w1", "printf 'a\\nb\\nc\\n'; sleep 600", "--enter"}).code, 0);
  ASSERT_TRUE(WaitRead("a\nb\nc\n"));
  RunOutcome two = Go({"sessions", "read", "alice@local/w1", "-n", "2"});
  ASSERT_EQ(two.code, 0) << two.err;
  EXPECT_EQ(two.out, "b\nc\n");
  RunOutcome zero = Go({"sessions", "read", "alice@local/w1", "-n", "0"});
  EXPECT_EQ(zero.code, 0);
  EXPECT_EQ(zero.out, "");
  for (std::string bad : {"-1", "ten", ""}) {
    RunOutcome r = Go({"sessions", "read", "alice@local/w1", "-n", bad});
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              Prog() + ": sessions read: -n takes a line count or \"all\", got \"" + bad + "\"");
  }
  RunOutcome two_args = Go({"sessions", "read", "alice@local/w1", "x"});
  EXPECT_EQ(two_args.code, 2);
  EXPECT_EQ(two_args.err.substr(0, two_args.err.find('\n')),
            Prog() + ": sessions read: takes exactly one <addr>, got 2");
  RunOutcome unknown = Go({"sessions", "read", "alice@local/nope"});
  EXPECT_EQ(unknown.code, 1) << unknown.err;
  EXPECT_EQ(unknown.err, Prog() + ": sessions read: no such session alice@local/nope\n");
}

TEST_F(SessionsHandleProcess, ReadIntoAFullDiskFails) {
  Start();
  base::ProcessSpec how = Env({"sessions", "read", "alice@local/w1", "-n", "1"});
  how.argv.insert(how.argv.begin(), {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"});
  base::RunResult r = base::Run(how, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
  EXPECT_EQ(r.status.code, 1);
  EXPECT_EQ(r.err, Prog() + ": write stdout: no space left on device\n");
}

TEST_F(SessionsHandleProcess, RawReadTakesTheRingAndReleasesAfterTheHistory) {
  Start();
  RunOutcome exited = Go({"sessions", "read", "alice@local/w9", "--raw"});
  EXPECT_EQ(exited.code, 1);
  EXPECT_EQ(exited.err, Prog() + ": --raw would restart alice@local/w9: " +
                            std::string(build_channel::Names().Daemon) +
                            " re-establishes a session that is exited by forking a fresh shell, and a read must never "
                            "do that; `" + Prog() + " sessions read alice@local/w9` (no --raw) serves its retained "
                            "output as text\n");
  for (const standin::FrameLogLine& l : Log()) {
    EXPECT_FALSE(l.kind == "init" && l.raw.find("\"pty\"") != std::string::npos) << l.raw;
  }

  RunOutcome raw = Go({"sessions", "read", "alice@local/w1", "--raw", "-n", "1"});
  ASSERT_EQ(raw.code, 0) << raw.err;
  EXPECT_EQ(raw.out, "$ ");
  std::int64_t conn = 0;
  for (const standin::FrameLogLine& l : Log()) {
    if (l.kind == "init" && l.dir == "in" && l.raw.find("\"pty\"") != std::string::npos) {
      EXPECT_EQ(l.raw, R"({"kind":"pty","sid":"w1-0001","cols":120,"rows":40})");
      conn = l.conn;
    }
  }
  ASSERT_NE(conn, 0);
  // The stream's end is noted once the stand-in has read all the client sent.
  ASSERT_TRUE(WaitForNotePrefix("pty end sid w1-0001 "));
  bool history = false;
  bool released = false;
  for (const standin::FrameLogLine& l : Log()) {
    if (l.conn != conn || l.kind != "frame") continue;
    if (l.dir == "out" && !l.payload().empty() && l.payload()[0] == 20) history = true;
    if (l.dir == "in" && l.payload() == std::string("\x07\x00", 2)) {
      EXPECT_TRUE(history) << "released before the history";
      released = true;
    }
  }
  EXPECT_TRUE(released);
  if (!released) {
    for (const standin::FrameLogLine& l : Log()) {
      if (l.conn == conn) ADD_FAILURE() << l.kind << " " << l.dir << " " << l.note << " " << base::Quote(l.payload());
    }
  }
}

TEST_F(SessionsHandleProcess, AttachFollowsServesItsHandleAndEndsQuietly) {
  Start();
  vantel::testing::TempDir files;
  Attach a(*this, Env({"sessions", "attach", "alice@local/w1"}), files.path());
  ASSERT_TRUE(a.running());
  ASSERT_TRUE(a.WaitErr("\n")) << a.Err();
  const std::string handle_line = a.Err().substr(0, a.Err().find('\n'));
  const std::string prefix = "handle: alice@local/w1 " + runtime_.path() + "/rt/" + Prog() + "/attach/";
  ASSERT_EQ(handle_line.compare(0, prefix.size(), prefix), 0) << handle_line;
  const std::string path = handle_line.substr(std::string("handle: alice@local/w1 ").size());
  // Named from the handle base alone: 12 hex digits, no sid.
  const std::string name = base::filepath::Base(path);
  ASSERT_EQ(name.size(), 12u + 5u) << name;
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 12u) << name;
  EXPECT_EQ(name.substr(12), ".sock");
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat(base::filepath::Dir(path).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A prompt left open reaches the output, then a newline after a silence;
  // the answer lands on a line of its own.
  ASSERT_EQ(Go({"sessions", "send", "alice@local/w1", "read -p 'Continue? [y/N] ' x; echo got $x", "--enter"}).code,
            0);
  ASSERT_TRUE(a.WaitOut("Continue? [y/N] \n")) << a.Out();
  const std::size_t inputs = Requests("session.input").size();
  ASSERT_EQ(Go({"sessions", "send", "alice@local/w1", "y", "--enter"}).code, 0);
  ASSERT_TRUE(a.WaitOut("got y\n")) << a.Out();
  // Through the handle: the attach sends each input on a connection of its
  // own, where the direct road would use one for both.
  std::vector<standin::FrameLogLine> typed = Requests("session.input");
  ASSERT_EQ(typed.size(), inputs + 2);
  EXPECT_NE(typed[inputs].conn, typed[inputs + 1].conn);

  // read -n 2 is the attach's; -n all is the daemon's.
  const std::size_t direct = Follows(false).size();
  RunOutcome two = Go({"sessions", "read", "alice@local/w1", "-n", "2"});
  ASSERT_EQ(two.code, 0) << two.err;
  EXPECT_EQ(Follows(false).size(), direct);
  EXPECT_NE(two.out.find("got y\n"), std::string::npos) << two.out;
  RunOutcome all = Go({"sessions", "read", "alice@local/w1", "-n", "all"});
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(Follows(false).size(), direct + 1);

  // A second attach of the same session and handle name is refused.
  RunOutcome second = Go({"sessions", "attach", "alice@local/w1"});
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.err, Prog() + ": attach_handle: socket is held by a running attach: " + path +
                            " (use --handle for a second one)\n");

  // A dropped follow reconnects from where it was: no line twice.
  ASSERT_FALSE(daemon_->Command("follow-drop"));
  ASSERT_TRUE(a.WaitErr("reconnecting:")) << a.Err();
  // The follow is asked again, from the offset it had reached.
  const auto until = std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait;
  while (Follows(true).size() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(Follows(true).size(), 2u);
  ASSERT_EQ(Go({"sessions", "send", "alice@local/w1", "echo after-drop", "--enter"}).code, 0);
  ASSERT_TRUE(a.WaitOut("\nafter-drop\n")) << a.Out();
  const std::string out = a.Out();
  EXPECT_EQ(out.find("got y\n"), out.rfind("got y\n")) << out;
  EXPECT_NE(Follows(true).back().raw.find("\"from_offset\":"), std::string::npos);

  EXPECT_EQ(a.Signal(SIGINT), 0) << a.Err();
  EXPECT_FALSE(base::Lstat(path)->exists);
  EXPECT_EQ(a.Err().find("session closed"), std::string::npos);
}

TEST_F(SessionsHandleProcess, AttachEndsWhenTheSessionCloses) {
  Start();
  vantel::testing::TempDir files;
  Attach a(*this, Env({"sessions", "attach", "alice@local/w1", "-n", "1"}), files.path());
  ASSERT_TRUE(a.WaitErr("handle: ")) << a.Err();
  ASSERT_TRUE(a.WaitOut("$ ")) << a.Out();
  const RunOutcome sent = Go({"sessions", "send", "alice@local/w1", "echo bye; exit", "--enter"});
  ASSERT_EQ(sent.code, 0) << sent.err;
  EXPECT_EQ(a.Exit(), 0) << a.Err();
  EXPECT_NE(a.Err().find("\nsession closed\n"), std::string::npos) << a.Err();
  EXPECT_NE(a.Out().find("bye\n"), std::string::npos) << a.Out();
  EXPECT_EQ(a.Out().find("handle:"), std::string::npos);
}

TEST_F(SessionsHandleProcess, RawAttachCopiesTheStreamUntilTheSessionCloses) {
  Start();
  vantel::testing::TempDir files;
  Attach a(*this, Env({"sessions", "attach", "alice@local/w1", "--raw"}), files.path());
  ASSERT_TRUE(a.WaitOut("$ ")) << a.Out();
  EXPECT_EQ(a.Err(), "");  // no handle: a raw attach serves none
  ASSERT_EQ(Go({"sessions", "send", "alice@local/w1", "echo raw-bye; exit", "--enter"}).code, 0);
  EXPECT_EQ(a.Exit(), 0) << a.Err();
  EXPECT_EQ(a.Err(), "session closed\n");
  EXPECT_NE(a.Out().find("raw-bye\r\n"), std::string::npos) << a.Out();
}

TEST_F(SessionsHandleProcess, AttachRefusesTheSessionItRunsIn) {
  Start();
  base::ProcessSpec how = Env({"sessions", "attach", "alice@local/w1"});
  how.env.push_back("VANTEL_SID=w1-0001");
  base::RunResult r = base::Run(how, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
  EXPECT_EQ(r.status.code, 1);
  EXPECT_EQ(r.err.compare(0, (Prog() + ": sessions attach: ").size(), Prog() + ": sessions attach: "), 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(SessionsHandleProcess, AttachChecksItsWords) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"--raw", "-n", "50"}, "sessions attach: -n is not accepted with --raw (replay depth is the ring's)"},
      {{"--raw", "--handle", "x"},
       "sessions attach: --handle is not accepted with --raw (a raw attach serves no handle socket)"},
      {{"-n", "-3"}, "sessions attach: -n takes a line count or \"all\", got \"-3\""},
      {{"extra"}, "sessions attach: takes exactly one <addr>, got 2"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"sessions", "attach", "alice@local/w1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOutcome r = Go(args);
    EXPECT_EQ(r.code, 2) << c.line;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), Prog() + ": " + c.line);
  }
}

// With no XDG_RUNTIME_DIR the handle lives under a shared TMPDIR, where
// another user may have made the folder first and listen at our path: what
// send types must not reach that listener, and attach must not serve there.
TEST_F(SessionsHandleProcess, AForeignListenerInASharedTmpdirIsIgnored) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run the other user's listener (setpriv)";
  Start();
  vantel::testing::TempDir top;
  ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
  const std::string shared = top.path() + "/shared";
  ASSERT_FALSE(base::MkdirAll(shared, 0777));
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  auto in_shared = [&](std::vector<std::string> args) {
    base::ProcessSpec how = Launch(args);
    how.env.push_back("TMPDIR=" + shared);
    how.unset_env.push_back("XDG_RUNTIME_DIR");
    return how;
  };
  // Our own attach there first, to learn the default path; then it goes,
  // folder and all.
  std::string path;
  {
    vantel::testing::TempDir files;
    Attach mine(*this, in_shared({"sessions", "attach", "alice@local/w1"}), files.path());
    ASSERT_TRUE(mine.WaitErr("\n")) << mine.Err();
    const std::string line = mine.Err().substr(0, mine.Err().find('\n'));
    path = line.substr(std::string("handle: alice@local/w1 ").size());
    ASSERT_EQ(path.compare(0, shared.size(), shared), 0) << line;
    EXPECT_EQ(mine.Signal(SIGTERM), 0);
  }
  ASSERT_FALSE(base::RemoveAll(shared + "/" + Prog()));

  // nobody's listener at that very path, in a folder of nobody's own.
  const std::string heard = top.path() + "/heard";
  ASSERT_FALSE(base::WriteFile(heard, "", 0666));
  ASSERT_EQ(::chmod(heard.c_str(), 0666), 0);
  const std::string script =
      "import os, socket, sys\n"
      "path, heard = sys.argv[1], sys.argv[2]\n"
      "os.makedirs(os.path.dirname(path), 0o700)\n"
      "s = socket.socket(socket.AF_UNIX)\n"
      "s.bind(path)\n"
      "s.listen(4)\n"
      "print('ready', flush=True)\n"
      "while True:\n"
      "    c, _ = s.accept()\n"
      "    open(heard, 'a').write('connected\\n')\n";
  vantel::testing::TempDir files;
  base::ProcessSpec listener;
  listener.argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/python3", "-c", script,
                   path, heard};
  Attach foreign(*this, listener, files.path());
  ASSERT_TRUE(foreign.WaitOut("ready")) << foreign.Err();
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  ASSERT_NE(st.st_uid, 0u);

  const std::size_t inputs = Requests("session.input").size();
  base::RunResult sent = base::Run(in_shared({"sessions", "send", "alice@local/w1", "secret"}),
                                   std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
  EXPECT_EQ(sent.status.code, 0) << sent.err;
  EXPECT_EQ(Requests("session.input").size(), inputs + 1);
  base::RunResult read = base::Run(in_shared({"sessions", "read", "alice@local/w1", "-n", "1"}),
                                   std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
  EXPECT_EQ(read.status.code, 0) << read.err;
  EXPECT_EQ(*base::ReadFile(heard), "");

  base::RunResult attach = base::Run(in_shared({"sessions", "attach", "alice@local/w1"}),
                                     std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
  EXPECT_EQ(attach.status.code, 1);
  EXPECT_EQ(attach.err, Prog() + ": attach_handle: socket directory is not private to this user: " +
                            base::filepath::Dir(path) + "\n");
  EXPECT_EQ(*base::ReadFile(heard), "");
}

// An attach folder that is not private is refused before anything is made
// in it, and left as it was.
TEST_F(SessionsHandleProcess, AttachRefusesAFolderOthersMayReach) {
  Start();
  const std::string dir = runtime_.path() + "/rt/" + Prog() + "/attach";
  ASSERT_FALSE(base::MkdirAll(dir, 0700));
  ASSERT_EQ(::chmod(dir.c_str(), 0750), 0);
  ASSERT_FALSE(base::WriteFile(dir + "/kept", "k"));
  RunOutcome r = Go({"sessions", "attach", "alice@local/w1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, Prog() + ": attach_handle: socket directory is not private to this user: " + dir + "\n");
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  base::Result<std::vector<std::string>> names = base::Readdir(dir);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, std::vector<std::string>{"kept"});
}

// The chunks the stand-in sent on the follow streams, in order.
std::vector<protocol::SessionFollowChunk> SentChunks(const std::vector<standin::FrameLogLine>& log) {
  std::vector<protocol::SessionFollowChunk> out;
  for (const standin::FrameLogLine& l : log) {
    if (l.dir != "out" || l.kind != "control" || l.verb != "session.follow" || l.raw_cut) continue;
    const std::size_t at = l.raw.find(",\"payload\":");
    protocol::SessionFollowChunk c;
    if (at != std::string::npos && !base::json::Unmarshal(l.raw.substr(at + 11, l.raw.size() - at - 12), c)) {
      out.push_back(c);
    }
  }
  return out;
}

// A chunk of 2 MiB without the end may be a piece of more: after a drop the
// follow resumes from the chunk before it, so nothing it stood for is lost.
TEST_F(SessionsHandleProcess, AttachResumesFromBeforeAChunkItCannotVouchFor) {
  Start("", "", "v0.1.24");
  vantel::testing::TempDir files;
  Attach a(*this, Env({"sessions", "attach", "alice@local/w1", "-n", "1"}), files.path());
  ASSERT_TRUE(a.WaitErr("handle: ")) << a.Err();
  ASSERT_EQ(Go({"sessions", "send", "alice@local/w1", "echo small", "--enter"}).code, 0);
  ASSERT_TRUE(a.WaitOut("small\n$ ")) << a.Out();
  std::vector<protocol::SessionFollowChunk> sent = SentChunks(Log());
  ASSERT_FALSE(sent.empty());
  const std::int64_t small = sent.back().offset;
  ASSERT_FALSE(daemon_->Command("chunk w1-0001 2097152"));
  ASSERT_TRUE(a.WaitOut(std::string(2097152, 'x'))) << a.Out().size();
  ASSERT_FALSE(daemon_->Command("drop"));
  ASSERT_TRUE(vantel::testing::Eventually([&] { return Follows(true).size() >= 2; }));
  const std::vector<standin::FrameLogLine> follows = Follows(true);
  EXPECT_EQ(follows[1].json["payload"]["from_offset"].text(), std::to_string(small)) << follows[1].raw;
  EXPECT_EQ(a.Signal(SIGINT), 0) << a.Err();
}

// The output bytes of the pty streams the stand-in sent, past each replay's
// offset when prefixed; and the frames the client sent on them.
struct RawTraffic {
  std::string output;
  std::vector<std::string> in;
};
RawTraffic PtyTraffic(const std::vector<standin::FrameLogLine>& log, bool prefixed) {
  RawTraffic t;
  for (const standin::FrameLogLine& l : log) {
    if (l.kind != "frame" || l.payload().empty()) continue;
    const std::string& p = l.payload();
    if (l.dir == "in") t.in.push_back(p);
    if (l.dir != "out") continue;
    if (p[0] == 16) t.output += prefixed && p.size() >= 9 ? p.substr(9) : p.substr(1);
    if (p[0] == 17) t.output += p.substr(1);
  }
  return t;
}

// Against v0.1.24 the raw follow copies exactly the bytes past the replay's
// offset, and when the session exits it releases with reason 0.
TEST_F(SessionsHandleProcess, RawAttachCopiesThePtyBytesExactly) {
  Start("", "", "v0.1.24");
  vantel::testing::TempDir files;
  Attach a(*this, Env({"sessions", "attach", "alice@local/w1", "--raw"}), files.path());
  ASSERT_TRUE(a.WaitOut("$ ")) << a.Out();
  ASSERT_EQ(Go({"sessions", "send", "alice@local/w1", "printf '\\033[1mbold\\033[0m\\n'; exit", "--enter"}).code, 0);
  EXPECT_EQ(a.Exit(), 0) << a.Err();
  EXPECT_EQ(a.Err(), "session closed\n");
  ASSERT_TRUE(WaitForNotePrefix("pty end sid w1-0001 "));
  RawTraffic t = PtyTraffic(Log(), true);
  EXPECT_EQ(a.Out(), t.output);
  EXPECT_NE(a.Out().find("\x1b[1mbold\x1b[0m"), std::string::npos) << base::Quote(a.Out());
  ASSERT_FALSE(t.in.empty());
  EXPECT_EQ(t.in.back(), std::string("\x07\x00", 2));
}

// Against v0.1.22 the first replay frame is output whole (no offset in it)
// and no keep-alive is sent, however short the period.
TEST_F(SessionsHandleProcess, RawAttachOfAnOldDaemonPingsNot) {
  Start("", "", "v0.1.22");
  vantel::testing::TempDir files;
  base::ProcessSpec how = Env({"sessions", "attach", "alice@local/w1", "--raw"});
  how.env.push_back("VANTEL_TEST_ATTACH_PING_MS=20");
  Attach a(*this, how, files.path());
  ASSERT_TRUE(a.WaitOut("$ ")) << a.Out();
  ASSERT_EQ(Go({"sessions", "send", "alice@local/w1", "echo old; exit", "--enter"}).code, 0);
  EXPECT_EQ(a.Exit(), 0) << a.Err();
  ASSERT_TRUE(WaitForNotePrefix("pty end sid w1-0001 "));
  RawTraffic t = PtyTraffic(Log(), false);
  EXPECT_EQ(a.Out(), t.output);
  for (const std::string& in : t.in) EXPECT_NE(in[0], 21) << base::Quote(in);
}

// A stream that goes silent is closed after four unanswered keep-alives and
// followed again from where it was.
TEST_F(SessionsHandleProcess, RawAttachRedialsASilentStream) {
  Start("", "", "v0.1.24");
  vantel::testing::TempDir files;
  base::ProcessSpec how = Env({"sessions", "attach", "alice@local/w1", "--raw"});
  how.env.push_back("VANTEL_TEST_ATTACH_PING_MS=200");
  Attach a(*this, how, files.path());
  ASSERT_TRUE(a.WaitOut("$ ")) << a.Out();
  ASSERT_FALSE(daemon_->Command("mute w1-0001"));
  ASSERT_TRUE(a.WaitErr("reconnecting: ")) << a.Err();
  ASSERT_TRUE(WaitForNotePrefix("ping 3"));
  std::vector<std::string> pings;
  for (const std::string& n : client_auth::testkeys::Notes(*daemon_)) {
    if (n.rfind("ping ", 0) == 0) pings.push_back(n);
  }
  ASSERT_GE(pings.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(pings.begin(), pings.begin() + 4),
            (std::vector<std::string>{"ping 0", "ping 1", "ping 2", "ping 3"}));
  EXPECT_EQ(a.Err().rfind("reconnecting: ", 0), 0u) << a.Err();
  ASSERT_EQ(Go({"sessions", "send", "alice@local/w1", "echo resumed", "--enter"}).code, 0);
  ASSERT_TRUE(a.WaitOut("resumed\r\n")) << a.Out();
  std::vector<std::string> inits;
  for (const standin::FrameLogLine& l : Log()) {
    if (l.kind == "init" && l.dir == "in" && l.raw.find("\"pty\"") != std::string::npos) inits.push_back(l.raw);
  }
  ASSERT_GE(inits.size(), 2u);
  EXPECT_NE(inits[1].find("\"from_offset\":"), std::string::npos) << inits[1];
  EXPECT_EQ(a.Signal(SIGINT), 0) << a.Err();
}

}  // namespace
}  // namespace sessions_handle_process_test
}  // namespace vantel::verbs::sessions_io
