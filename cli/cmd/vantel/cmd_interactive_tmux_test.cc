// Whole-process runs of an interactive attach in a real terminal (a private
// tmux server) against the daemon stand-in: every way out hands the
// terminal back once, and `scripts/run` opens a working shell.
#include <dirent.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "cli/internal/terminal/term_session/term_session.h"
#include "core/channel/channel.h"
#include "standin/harness.h"

namespace vantel::cmd {
namespace cmd_interactive_tmux_test {
namespace {

using verb_kit::testing::kProgramWait;
using verb_kit::testing::RunTmux;
using verb_kit::testing::TmuxSocketName;
using verb_kit::testing::ProgramBinary;
using vantel::testing::ReadFileOrEmpty;

constexpr char kScenario[] = R"({"auth": "required", "login": {"unknown_keys": "accept"},
  "control": {"session.*": {"reply": {"sessions": [
    {"sid": "run-1", "name": "shell", "cols": 80, "rows": 24, "state": "running", "alive": true}]}}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}}})";

// Waits (with a generous bound) until pred holds.
template <class F>
bool WaitFor(F pred) {
  const auto deadline = std::chrono::steady_clock::now() + kProgramWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A private tmux server whose one pane runs `script` under sh once the
// pane's output is being recorded to bytes_path.
class Pane {
 public:
  Pane(const std::string& dir, const std::string& script)
      : socket_(TmuxSocketName("vantel-term-")),
        go_(dir + "/go"),
        bytes_(dir + "/pane.bytes") {
    const std::string cmd = "while [ ! -e " + base::strings::ShellQuote(go_) + " ]; do sleep 0.02; done; " + script;
    ok_ = Tmux({"new-session", "-d", "-x", "100", "-y", "30", "env", "-u", "VANTEL_SID", "-u", "VANTEL_HARNESS", "-u",
                "LOOP_BOUND_PROJECT", "-u", "QUILLANE_TRANSPORT_SOCK", "sh", "-c", cmd})
              .status.success() &&
          Tmux({"pipe-pane", "-o", "cat >> " + base::strings::ShellQuote(bytes_)}).status.success() &&
          !base::WriteFileAtomic(go_, "", 0600);
  }
  ~Pane() { (void)Tmux({"kill-server"}); }
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  bool ok() const { return ok_; }
  // -N keeps the blanks a line ends with (a prompt's own).
  std::string Screen() { return Tmux({"capture-pane", "-p", "-N"}).out; }
  // The screen with its attributes as escape sequences.
  std::string StyledScreen() { return Tmux({"capture-pane", "-p", "-e"}).out; }
  bool WaitForScreen(const std::string& text) {
    return WaitFor([&] { return Screen().find(text) != std::string::npos; });
  }
  bool Send(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), keys.begin(), keys.end());
    return Tmux(args).status.success();
  }
  std::string Bytes() const { return ReadFileOrEmpty(bytes_); }
  // The pane's own state through tmux's format variables.
  std::string Format(const std::string& format) { return Tmux({"display", "-p", format}).out; }

 private:
  base::RunResult Tmux(const std::vector<std::string>& args) { return RunTmux(socket_, args); }

  std::string socket_;
  std::string go_;
  std::string bytes_;
  bool ok_ = false;
};

std::string Q(const std::string& s) { return base::strings::ShellQuote(s); }

class InteractiveTmux : public ::testing::Test {
 protected:
  void SetUp() override { verb_kit::testing::EnsureTree(); }

  // The stand-in on the local daemon socket of the private HOME.
  void StartDaemon() {
    auto d = standin::DaemonStandin::Start({.scenario_json = kScenario});
    ASSERT_TRUE(d.ok()) << d.error().Text();
    daemon_ = std::move(*d);
    std::string local_sock;
    {
      vantel::testing::ScopedEnv home("HOME", home_.path());
      ASSERT_TRUE(local_transport::userSocket(local_sock));
    }
    ASSERT_FALSE(base::MkdirAll(local_sock.substr(0, local_sock.rfind('/')), 0700));
    ::unlink(local_sock.c_str());  // an earlier daemon's
    ASSERT_EQ(::symlink(daemon_->socket_path().c_str(), local_sock.c_str()), 0);
  }

  // A user whose key this gateway already paired: the start goes straight
  // to the attach.
  void WritePairedConfig() {
    const std::string dir = home_.Join(".vantel");
    ASSERT_FALSE(base::MkdirAll(dir, 0700));
    ASSERT_FALSE(base::WriteFileAtomic(dir + "/" + std::string(build_channel::Names().ClientConfigFile),
                                       R"({"last_gateway": "local",
      "gateways": {"local": {"kind": "local", "user": "alice", "paired": true}}})",
                                       0600));
  }

  // The program runs in the pane as `sh`'s child, its pid in pid, its code
  // in code and the terminal's settings right after it in stty.
  std::string ProgramScript(const std::vector<std::string>& args) {
    std::string run = "echo $$ > " + Q(File("pid")) + "; exec env HOME=" + Q(home_.path()) + " " + Q(ProgramBinary());
    for (const std::string& a : args) run += " " + Q(a);
    return "sh -c " + Q(run) + "; echo $? > " + Q(File("code")) + "; stty -a > " + Q(File("stty")) +
           "; sleep 600";
  }
  std::string File(const std::string& name) const { return dir_.Join(name); }
  bool PtyInitLogged() {
    const std::string log = ReadFileOrEmpty(daemon_->log_path());
    for (std::size_t at = 0; (at = log.find("\"kind\":\"init\"", at)) != std::string::npos; ++at) {
      const std::size_t end = log.find('\n', at);
      if (log.substr(at, end - at).find("\"sid\":\"run-1\"") != std::string::npos) return true;
    }
    return false;
  }
  int WaitCode() {
    std::string text;
    if (!WaitFor([&] {
          text = ReadFileOrEmpty(File("code"));
          return !text.empty() && text.back() == '\n';
        })) {
      return -1;
    }
    return std::stoi(text);
  }

  vantel::testing::TempDir home_;
  vantel::testing::TempDir dir_;
  std::unique_ptr<standin::DaemonStandin> daemon_;
};

// A signal during the attach: the terminal comes back once, whatever the
// signal, and the process ends with 130.
TEST_F(InteractiveTmux, SignalsDuringTheAttachRestoreOnceAndExit130) {
  const std::string restored = std::string(term_session::kNestOff) + std::string(term_session::kExitSequence);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    StartDaemon();
    WritePairedConfig();
    ::unlink(File("code").c_str());
    ::unlink(File("pane.bytes").c_str());
    ::unlink(File("go").c_str());
    Pane pane(dir_.path(), ProgramScript({"local", "--user", "alice", "-s", "run-1"}));
    ASSERT_TRUE(pane.ok());
    ASSERT_TRUE(WaitFor([&] { return PtyInitLogged(); })) << ReadFileOrEmpty(daemon_->log_path());
    ASSERT_TRUE(pane.WaitForScreen("$ ")) << pane.Screen();
    const std::string pid_text = ReadFileOrEmpty(File("pid"));
    ASSERT_FALSE(pid_text.empty());
    ASSERT_EQ(::kill(std::stoi(pid_text), sig), 0);
    EXPECT_EQ(WaitCode(), 130);
    // The recorder may lag behind the pane a little.
    ASSERT_TRUE(WaitFor([&] { return base::strings::HasSuffix(pane.Bytes(), restored); }))
        << ::testing::PrintToString(pane.Bytes().substr(pane.Bytes().size() > 300 ? pane.Bytes().size() - 300 : 0));
    const std::string bytes = pane.Bytes();
    EXPECT_EQ(bytes.find(restored), bytes.size() - restored.size()) << "the exit bytes came more than once";
    ASSERT_TRUE(WaitFor([&] { return !ReadFileOrEmpty(File("stty")).empty(); }));
    const std::string stty = " " + ReadFileOrEmpty(File("stty"));
    EXPECT_THAT(stty, ::testing::HasSubstr(" icanon "));
    EXPECT_THAT(stty, ::testing::HasSubstr(" echo "));
    daemon_.reset();
  }
}

// Whatever modes the remote program switched on the local terminal, every
// way out that restores it puts them back: application cursor keys and
// keypad off, insert and origin mode off, autowrap on.
TEST_F(InteractiveTmux, EveryWayOutResetsTheModesTheRemoteProgramSet) {
  // Cursor keys, keypad, insert, origin, autowrap.
  const std::string modes = "#{keypad_cursor_flag} #{keypad_flag} #{insert_flag} #{origin_flag} #{wrap_flag}";
  constexpr int kClean = 0;
  for (int way : {kClean, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(way == kClean ? "clean exit" : strsignal(way));
    StartDaemon();
    WritePairedConfig();
    ::unlink(File("code").c_str());
    ::unlink(File("go").c_str());
    Pane pane(dir_.path(), ProgramScript({"local", "--user", "alice", "-s", "run-1"}));
    ASSERT_TRUE(pane.ok());
    ASSERT_TRUE(WaitFor([&] { return PtyInitLogged(); })) << ReadFileOrEmpty(daemon_->log_path());
    ASSERT_TRUE(pane.WaitForScreen("$ ")) << pane.Screen();
    ASSERT_EQ(pane.Format(modes), "0 0 0 0 1\n");
    ASSERT_TRUE(pane.Send({"printf '\\033[?1h\\033=\\033[4h\\033[?6h\\033[?7l'", "Enter"}));
    // The remote program's modes reached the local terminal.
    ASSERT_TRUE(WaitFor([&] { return pane.Format(modes) == "1 1 1 1 0\n"; })) << pane.Format(modes);
    if (way == kClean) {
      // The shell ends; the session picker that comes back is quit.
      ASSERT_TRUE(pane.Send({"exit", "Enter"}));
      ASSERT_TRUE(WaitFor([&] {
        return !ReadFileOrEmpty(File("code")).empty() || pane.Screen().find("new session (n)") != std::string::npos;
      })) << pane.Screen();
      if (ReadFileOrEmpty(File("code")).empty()) {
        ASSERT_TRUE(pane.Send({"q"}));
      }
      EXPECT_EQ(WaitCode(), 0) << pane.Screen();
    } else {
      const std::string pid_text = ReadFileOrEmpty(File("pid"));
      ASSERT_FALSE(pid_text.empty());
      ASSERT_EQ(::kill(std::stoi(pid_text), way), 0);
      EXPECT_EQ(WaitCode(), 130);
    }
    EXPECT_EQ(pane.Format(modes), "0 0 0 0 1\n") << pane.Screen();
    daemon_.reset();
  }
}

bool ProcessMentions(const std::string& text) {
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string cmdline = ReadFileOrEmpty(std::string("/proc/") + e->d_name + "/cmdline");
    if (cmdline.find(text) != std::string::npos) found = true;
  }
  ::closedir(d);
  return found;
}

// `scripts/run` opens the client on the stand-in's shell; once the shell
// has ended and the session picker that comes back is quit, neither the
// stand-in nor its socket is left.
TEST_F(InteractiveTmux, ScriptsRunOpensAWorkingShellAndLeavesNothing) {
  // The main job runs the production program: its HOME layout is that
  // channel's.
  if (build_channel::Text() != channel::kProductionText) GTEST_SKIP() << "scripts/run is the production channel's";
  // A build folder of the test's own, its program the built one and its
  // build a no-op: ninja on the real folder would relink the program the
  // other tests are running whenever the checkout moved on since the build.
  const std::string build = File("b");
  ASSERT_FALSE(base::MkdirAll(build + "/cli/cmd/vantel", 0755));
  ASSERT_FALSE(base::Symlink(ProgramBinary(), build + "/cli/cmd/vantel/vantel"));
  ASSERT_FALSE(base::WriteFile(build + "/build.ninja", "build vantel: phony\n", 0644));
  const std::string script = "cd " + Q(vantel::testing::SourceDir()) + " && VANTEL_BUILD_DIR=" +
                             Q(build) + " VANTEL_RUN_HOME=" + Q(home_.path()) +
                             " SHELL=/bin/sh bash scripts/run; echo $? > " + Q(File("code")) + "; sleep 600";
  Pane pane(dir_.path(), script);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForScreen("$ ")) << pane.Screen();
  ASSERT_TRUE(pane.Send({"echo hi", "Enter"}));
  ASSERT_TRUE(WaitFor([&] {
    const std::string s = pane.Screen();
    return s.find("\nhi\n") != std::string::npos || s.rfind("hi\n", 0) == 0;
  })) << pane.Screen();
  ASSERT_TRUE(pane.Send({"exit", "Enter"}));
  ASSERT_TRUE(pane.WaitForScreen("new session (n)")) << pane.Screen();
  ASSERT_TRUE(pane.Send({"q"}));
  const int code = WaitCode();
  EXPECT_NE(code, -1);
  const std::string sock = home_.Join(".vantel/data/local.sock");
  base::Result<base::FileInfo> left = base::Lstat(sock);
  ASSERT_TRUE(left.ok());
  EXPECT_FALSE(left->exists) << pane.Screen();
  EXPECT_TRUE(WaitFor([&] { return !ProcessMentions(sock); })) << "the stand-in is still running";
}

// The end card of a session the run command made: the run stops the
// stand-in and removes its HOME as soon as the client leaves, so the card
// says the session goes with the run and offers no command to resume it.
TEST_F(InteractiveTmux, UnderScriptsRunTheEndCardSaysTheSessionEndsWithTheRun) {
  if (build_channel::Text() != channel::kProductionText) GTEST_SKIP() << "scripts/run is the production channel's";
  const std::string build = File("b");
  ASSERT_FALSE(base::MkdirAll(build + "/cli/cmd/vantel", 0755));
  ASSERT_FALSE(base::Symlink(ProgramBinary(), build + "/cli/cmd/vantel/vantel"));
  ASSERT_FALSE(base::WriteFile(build + "/build.ninja", "build vantel: phony\n", 0644));
  struct Way {
    std::string command;  // composed in the box
    std::string card;     // the outcome row of the card
  };
  for (const Way& way : {Way{"/quit", "quit — the session ends with this run"},
                         Way{"/detach", "detached — the session ends with this run"}}) {
    SCOPED_TRACE(way.command);
    vantel::testing::TempDir home;
    ::unlink(File("code").c_str());
    ::unlink(File("go").c_str());
    const std::string script = "cd " + Q(vantel::testing::SourceDir()) + " && VANTEL_BUILD_DIR=" + Q(build) +
                               " VANTEL_RUN_HOME=" + Q(home.path()) + " SHELL=/bin/sh bash scripts/run; echo $? > " +
                               Q(File("code")) + "; sleep 600";
    Pane pane(dir_.path(), script);
    ASSERT_TRUE(pane.ok());
    ASSERT_TRUE(pane.WaitForScreen("$ ")) << pane.Screen();
    ASSERT_TRUE(pane.Send({"C-]"}));
    ASSERT_TRUE(pane.WaitForScreen("❯")) << pane.Screen();
    ASSERT_TRUE(pane.Send({"-l", way.command}));
    ASSERT_TRUE(pane.Send({"Enter"}));
    if (way.command == "/detach") {
      ASSERT_TRUE(pane.WaitForScreen("new session (n)")) << pane.Screen();
      ASSERT_TRUE(pane.Send({"q"}));
    }
    EXPECT_EQ(WaitCode(), 0) << pane.Screen();
    const std::string screen = pane.Screen();
    EXPECT_THAT(screen, ::testing::HasSubstr("\n  " + way.card + "\n")) << screen;
    EXPECT_THAT(screen, ::testing::Not(::testing::HasSubstr("keeps running"))) << screen;
    EXPECT_THAT(screen, ::testing::Not(::testing::HasSubstr("Resume with"))) << screen;
  }
}

// The start-up lock gate: a hash of "pw" made by htpasswd, another bcrypt
// implementation, in the configuration of a user already paired.
class LockGateTmux : public InteractiveTmux {
 protected:
  void SetUp() override {
    InteractiveTmux::SetUp();
    base::ProcessSpec htpasswd;
    htpasswd.argv = {"htpasswd", "-nbBC", "10", "u", "pw"};
    htpasswd.out = base::Stdio::Pipe();
    base::RunResult r = base::Run(htpasswd, std::chrono::steady_clock::now() + kProgramWait);
    ASSERT_TRUE(r.status.success()) << r.err;
    hash_ = std::string(base::strings::TrimSpace(r.out)).substr(2);
    ASSERT_TRUE(base::strings::HasPrefix(hash_, "$2y$10$")) << hash_;
    StartDaemon();
    const std::string dir = home_.Join(".vantel");
    ASSERT_FALSE(base::MkdirAll(dir, 0700));
    ASSERT_FALSE(base::WriteFileAtomic(Config(), R"({"last_gateway": "local", "lock_passphrase_hash": ")" + hash_ +
                                                     R"(", "gateways": {"local": {"kind": "local", "user": "alice", "paired": true}}})",
                                       0600));
  }
  std::string Config() const {
    return home_.Join(".vantel/" + std::string(build_channel::Names().ClientConfigFile));
  }
  std::string Backoff() const { return home_.Join(".vantel/" + build_channel::StateName("lock_gate.json")); }
  // The program with the terminal's settings saved before it starts.
  std::string GateScript() {
    return "stty -a > " + Q(File("stty0")) + "; " + ProgramScript({"local", "-s", "run-1"});
  }
  // The passphrase line of the screen, trailing blanks dropped.
  static std::string PromptLine(const std::string& screen) {
    const std::size_t at = screen.find("  passphrase: ");
    if (at == std::string::npos) return "";
    std::string line = screen.substr(at, screen.find('\n', at) - at);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  }
  bool WaitForPrompt(Pane& pane, const std::string& want) {
    return WaitFor([&] { return PromptLine(pane.Screen()) == want; });
  }
  bool Dialled() { return !ReadFileOrEmpty(daemon_->log_path()).empty(); }

  std::string hash_;
};

TEST_F(LockGateTmux, TheGateComesBeforeAnyDialAndTheRightPassphraseGoesOn) {
  ASSERT_FALSE(base::WriteFileAtomic(Backoff(), R"({"failures":3,"last_fail_unix":1})", 0600));
  Pane pane(dir_.path(), GateScript());
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForScreen("  passphrase: ")) << pane.Screen();
  const std::string screen = pane.Screen();
  const std::string prog(build_channel::Names().Client);
  EXPECT_TRUE(std::regex_search(screen, std::regex("^ " + prog +
                                                   " locked  [0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [A-Z+0-9-]+  "
                                                   "type the passphrase \\+ Enter to unlock *\n")))
      << screen;
  EXPECT_TRUE(base::strings::HasPrefix(pane.StyledScreen(), "\033[7m " + prog + " locked \033[0m"))
      << ::testing::PrintToString(pane.StyledScreen().substr(0, 80));
  EXPECT_THAT(screen, ::testing::HasSubstr("\n\n  versions cli          " + std::string(build_version::Version()) +
                                           "\n\n  passphrase: "));
  ASSERT_TRUE(pane.Send({"-l", "x\xC3\xA4"}));
  ASSERT_TRUE(WaitForPrompt(pane, "  passphrase: **")) << pane.Screen();
  EXPECT_FALSE(Dialled()) << ReadFileOrEmpty(daemon_->log_path());
  // Three bytes typed, three taken back.
  ASSERT_TRUE(pane.Send({"BSpace", "BSpace", "BSpace"}));
  ASSERT_TRUE(WaitForPrompt(pane, "  passphrase:")) << pane.Screen();
  EXPECT_FALSE(Dialled());
  ASSERT_TRUE(pane.Send({"-l", "pw"}));
  ASSERT_TRUE(pane.Send({"Enter"}));
  ASSERT_TRUE(WaitFor([&] { return PtyInitLogged(); })) << pane.Screen();
  ASSERT_TRUE(pane.WaitForScreen("$ ")) << pane.Screen();
  EXPECT_FALSE(base::Stat(Backoff())->exists);
}

TEST_F(LockGateTmux, TenFailuresHoldTriesBackForFiveMinutes) {
  Pane pane(dir_.path(), GateScript());
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForScreen("  passphrase: ")) << pane.Screen();
  for (int i = 1; i <= 10; ++i) {
    ASSERT_TRUE(pane.Send({"-l", "wrong"}));
    ASSERT_TRUE(pane.Send({"Enter"}));
    const std::string want = "{\"failures\":" + std::to_string(i) + ",";
    ASSERT_TRUE(WaitFor([&] { return base::strings::HasPrefix(ReadFileOrEmpty(Backoff()), want); }))
        << i << " " << ReadFileOrEmpty(Backoff());
  }
  const int64_t now = static_cast<int64_t>(::time(nullptr));
  const std::string record = ReadFileOrEmpty(Backoff());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(record, m, std::regex(R"(\{"failures":10,"last_fail_unix":([0-9]+)\})"))) << record;
  EXPECT_LE(std::abs(std::stoll(m[1].str()) - now), 60);
  struct stat st {};
  ASSERT_EQ(::stat(Backoff().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // At once, on the screen the tenth failure drew (4m59s only when a second
  // turned between the save and the draw).
  ASSERT_TRUE(WaitFor([&] {
    const std::string s = pane.Screen();
    return s.find("too many attempts — try again in 5m0s") != std::string::npos ||
           s.find("too many attempts — try again in 4m59s") != std::string::npos;
  })) << pane.Screen();
}

// During a wait even the right passphrase is not tried; once it is over the
// passphrase goes on.
TEST_F(LockGateTmux, DuringTheWaitNothingIsTriedAndAfterItThePassphraseOpens) {
  const std::string record = "{\"failures\":10,\"last_fail_unix\":" + std::to_string(::time(nullptr)) + "}";
  ASSERT_FALSE(base::WriteFileAtomic(Backoff(), record, 0600));
  Pane pane(dir_.path(), GateScript());
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.WaitForScreen("  passphrase: ")) << pane.Screen();
  EXPECT_THAT(pane.Screen(), ::testing::HasSubstr("too many attempts — try again in "));
  ASSERT_TRUE(pane.Send({"-l", "pw"}));
  ASSERT_TRUE(WaitForPrompt(pane, "  passphrase: **")) << pane.Screen();
  ASSERT_TRUE(pane.Send({"Enter"}));
  ASSERT_TRUE(WaitForPrompt(pane, "  passphrase:")) << pane.Screen();
  EXPECT_THAT(pane.Screen(), ::testing::HasSubstr("too many attempts — try again in "));
  EXPECT_EQ(ReadFileOrEmpty(Backoff()), record);
  EXPECT_FALSE(Dialled());
  // The last failure 301 s back: the wait is over.
  ASSERT_FALSE(base::WriteFileAtomic(
      Backoff(), "{\"failures\":10,\"last_fail_unix\":" + std::to_string(::time(nullptr) - 301) + "}", 0600));
  ASSERT_TRUE(pane.Send({"-l", "pw"}));
  ASSERT_TRUE(pane.Send({"Enter"}));
  ASSERT_TRUE(WaitFor([&] { return PtyInitLogged(); })) << pane.Screen();
  EXPECT_FALSE(base::Stat(Backoff())->exists);
}

// Ctrl+C, Ctrl+D and SIGTERM at the gate: the terminal as it was, 130.
TEST_F(LockGateTmux, EveryWayOutOfTheGateRestoresTheTerminal) {
  for (const std::string way : {"C-c", "C-d", "TERM"}) {
    SCOPED_TRACE(way);
    for (const char* f : {"code", "stty", "stty0", "pid", "go"}) ::unlink(File(f).c_str());
    Pane pane(dir_.path(), GateScript());
    ASSERT_TRUE(pane.ok());
    ASSERT_TRUE(pane.WaitForScreen("  passphrase: ")) << pane.Screen();
    ASSERT_EQ(pane.Format("#{alternate_on}"), "1\n");
    ASSERT_TRUE(pane.Send({"-l", "p"}));
    ASSERT_TRUE(WaitForPrompt(pane, "  passphrase: *")) << pane.Screen();
    if (way == "TERM") {
      const std::string pid = ReadFileOrEmpty(File("pid"));
      ASSERT_FALSE(pid.empty());
      ASSERT_EQ(::kill(std::stoi(pid), SIGTERM), 0);
    } else {
      ASSERT_TRUE(pane.Send({way}));
    }
    EXPECT_EQ(WaitCode(), 130) << pane.Screen();
    EXPECT_EQ(pane.Format("#{alternate_on} #{cursor_flag}"), "0 1\n");
    ASSERT_TRUE(WaitFor([&] { return !ReadFileOrEmpty(File("stty")).empty(); }));
    EXPECT_EQ(ReadFileOrEmpty(File("stty")), ReadFileOrEmpty(File("stty0")));
    EXPECT_FALSE(Dialled());
  }
}

}  // namespace
}  // namespace cmd_interactive_tmux_test
}  // namespace vantel::cmd
