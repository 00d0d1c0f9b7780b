// `vantel ctl --block <id> compose --inside` against a live attach: the
// attach runs on a tmux terminal in front of the daemon stand-in, the
// compose process reads its keys from a pipe.
#include <signal.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/sessions/attach_ui/attach_ui.h"
#include "core/protocol/pty_frame.h"

namespace vantel::verbs::ctl::testing {
namespace ctl_compose_tmux_test {
namespace {

using namespace std::chrono_literals;

class ComposeProcessTmux : public tmux_rig::LocalShellTmux {
 protected:
  void SetUp() override {
    tmux_rig::LocalShellTmux::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    runtime_ = home_.Join("rt");
    ASSERT_FALSE(base::MkdirAll(runtime_, 0700));
    const char* path = std::getenv("PATH");
    env_ = {"USER=dev",
            "VANTEL_STATE_DIR=" + StateDir(),
            "SHELL=/bin/sh",
            "XDG_RUNTIME_DIR=" + runtime_,
            "TRELL_BLOCK=b1",
            "TRELL_SESSION=S1",
            "TRELL_STANDIN_LOG=" + home_.Join("trell.log"),
            // The stand-in is a Python program: its start may pass the
            // tool's 2 s limit on a starved machine.
            "VANTEL_TEST_TRELL_LIMIT_MS=60000",
            "PATH=" + vantel::testing::SourceDir() + "/standin/trell/bin:" + (path ? path : "/usr/bin:/bin")};
    attach_ =
        std::make_unique<verb_kit::testing::TmuxRun>(home_.path(), std::vector<std::string>{"local", "-s", "s1"}, env_,
                                                     verb_kit::testing::TmuxOptions{.cols = 80, .rows = 24});
    ASSERT_TRUE(attach_->started());
    ASSERT_TRUE(attach_->WaitForScreen("$ "));
    ASSERT_TRUE(vantel::testing::Eventually([&] {
      auto socks = attach_ui::ListUI(runtime_);
      if (!socks.ok() || socks->empty()) return false;
      sock_ = socks->front();
      auto info = Info();
      return info.ok() && info->connected;
    }));
  }

  base::Result<attach_ui::UIInfo> Info() {
    VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> c, attach_ui::DialUI(sock_, 2s));
    c->SetDeadline(std::chrono::steady_clock::now() + 10s);
    attach_ui::UIInfo info;
    base::Error err = attach_ui::CallUI(*c, "ui.info", attach_ui::EmptyPayload(), info);
    (void)c->Close();
    if (err) return err;
    return info;
  }

  std::string Draft() {
    auto i = Info();
    return i.ok() ? i->draft : std::string("<gone>");
  }

  // The compose process for the attach the target names (a block or an address).
  void StartCompose(const std::vector<std::string>& target = {"--block", "b1"}) {
    base::ProcessSpec how;
    how.argv = {verb_kit::testing::ProgramBinary(), "ctl"};
    how.argv.insert(how.argv.end(), target.begin(), target.end());
    how.argv.insert(how.argv.end(), {"compose", "--inside"});
    how.env = env_;
    how.env.push_back("HOME=" + home_.path());
    how.in = base::Stdio::Pipe();
    how.out = base::Stdio::Pipe();
    how.err = base::Stdio::Pipe();
    auto p = base::Spawn(how);
    ASSERT_TRUE(p.ok()) << p.error().Text();
    proc_ = std::make_unique<base::Process>(std::move(*p));
    drain_ = std::thread([this, out = proc_->stdout_pipe()] {
      char buf[4096];
      for (;;) {
        auto n = out->Read(buf, sizeof buf);
        if (!n.ok()) return;
        std::lock_guard lk(mu_);
        shown_.append(buf, *n);
      }
    });
  }
  void TearDown() override {
    if (proc_ && !proc_->Exited()) (void)proc_->Kill(SIGKILL);
    if (drain_.joinable()) drain_.join();
    attach_.reset();
  }
  void Keys(std::string_view k) { ASSERT_FALSE(proc_->stdin_pipe()->Write(k)); }
  int Exit() {
    auto st = proc_->WaitFor(60s);
    return st.ok() ? st->code : -2;
  }
  bool Shown(std::string_view text) {
    std::lock_guard lk(mu_);
    return shown_.find(text) != std::string::npos;
  }
  bool ComposerLineLogged(std::string_view line) {
    auto log = daemon_->FrameLog();
    if (!log.ok()) return false;
    const std::string want = std::string(1, static_cast<char>(protocol::pty::kComposerLine)) + std::string(line);
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "frame" && l.dir == "in" && l.payload() == want) return true;
    }
    return false;
  }

  std::string runtime_;
  std::string sock_;
  std::vector<std::string> env_;
  std::unique_ptr<verb_kit::testing::TmuxRun> attach_;
  std::unique_ptr<base::Process> proc_;
  std::thread drain_;
  std::mutex mu_;
  std::string shown_;
};

TEST_F(ComposeProcessTmux, DraftFollowsEditsAndALineReachesTheSession) {
  StartCompose({"dev@local/s1"});
  Keys("/lock ");
  ASSERT_TRUE(vantel::testing::Eventually([&] { return Draft() == "/lock "; })) << Draft();
  Keys("pw");
  ASSERT_TRUE(vantel::testing::Eventually([&] { return Draft().empty(); })) << Draft();
  Keys("\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f");
  Keys("ls");
  ASSERT_TRUE(vantel::testing::Eventually([&] { return Draft() == "ls"; })) << Draft();
  Keys("\r");
  EXPECT_EQ(Exit(), 0);
  EXPECT_TRUE(vantel::testing::Eventually([&] { return ComposerLineLogged("ls"); }));
}

TEST_F(ComposeProcessTmux, SigtermEndsWith130) {
  StartCompose();
  Keys("x");
  ASSERT_TRUE(vantel::testing::Eventually([&] { return Draft() == "x"; })) << Draft();
  ASSERT_FALSE(proc_->Kill(SIGTERM));
  EXPECT_EQ(Exit(), 130);
}

TEST_F(ComposeProcessTmux, AKilledAttachEndsTheSession) {
  StartCompose();
  Keys("x");
  ASSERT_TRUE(vantel::testing::Eventually([&] { return Draft() == "x"; })) << Draft();
  attach_.reset();  // the tmux server goes, and the attach with it
  ASSERT_TRUE(vantel::testing::Eventually([&] { return Shown("session ended — any key closes"); }));
  Keys("q");
  EXPECT_EQ(Exit(), 0);
}

}  // namespace
}  // namespace ctl_compose_tmux_test
}  // namespace vantel::verbs::ctl::testing

namespace vantel::verbs::ctl::testing {
namespace ctl_compose_tmux_test {
namespace {

TEST_F(ComposeProcessTmux, QuitClosesTheWindowOfTheAttachsBlock) {
  StartCompose();
  Keys("/quit\r");
  EXPECT_EQ(Exit(), 0);
  const std::string log = vantel::testing::ReadFileOrEmpty(home_.Join("trell.log"));
  const std::size_t describe = log.find(R"("method": "session.describe_block", "payload": {"block_id": "b1"})");
  const std::size_t close = log.find(R"("method": "session.close_window", "payload": {"window_id": "w1"})");
  ASSERT_NE(describe, std::string::npos) << log;
  ASSERT_NE(close, std::string::npos) << log;
  EXPECT_LT(describe, close);
  EXPECT_NE(log.find(R"("session": "S1")"), std::string::npos) << log;
}

// The address form finds the same attach: its gateway, user and session.
TEST_F(ComposeProcessTmux, AnAddressNamesTheAttach) {
  base::ProcessSpec how;
  how.argv = {verb_kit::testing::ProgramBinary(), "ctl", "dev@local/s1", "info", "--json"};
  how.env = env_;
  how.env.push_back("HOME=" + home_.path());
  base::RunResult r = base::Run(how, std::chrono::steady_clock::now() + 60s);
  ASSERT_EQ(r.status.code, 0) << r.err;
  EXPECT_NE(r.out.find(R"("sid":"s1")"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("trell_block":"b1")"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("route":"local")"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("connected":true)"), std::string::npos) << r.out;
  how.argv = {verb_kit::testing::ProgramBinary(), "ctl", "dev@local/zz", "info"};
  r = base::Run(how, std::chrono::steady_clock::now() + 60s);
  EXPECT_EQ(r.status.code, 1);
  EXPECT_EQ(r.err, "! no Vantel attach for dev@local/zz\n");
}

}  // namespace
}  // namespace ctl_compose_tmux_test
}  // namespace vantel::verbs::ctl::testing

namespace vantel::verbs::ctl::testing {
namespace ctl_compose_tmux_test {
namespace {

bool composeLooksLikeTag(const std::string& t) {
  // "[file: <root>/.tmp/<date>/paste-<secs>-<16 hex>.txt]"
  if (!t.starts_with("[file: ") || !t.ends_with(".txt]")) return false;
  const std::size_t p = t.find("/.tmp/");
  return p != std::string::npos && t.find("/paste-", p) != std::string::npos;
}

// A pasted file path: the compose process shows its own guess at once, the
// attach streams the file to the box and its answer, naming the remote copy
// the box received, takes the guess's place. (A quick upload may answer
// before the guess is ever looked at, so the guess is not waited for.)
TEST_F(ComposeProcessTmux, APastedPathIsUploadedByTheAttach) {
  const std::string file = home_.Join("notes.txt");
  ASSERT_FALSE(base::WriteFile(file, std::string(1024, 'n')));
  StartCompose();
  Keys("\x1b[200~" + file + "\x1b[201~");
  std::string dest;
  ASSERT_TRUE(vantel::testing::Eventually([&] {
    auto log = daemon_->FrameLog();
    if (!log.ok()) return false;
    constexpr std::string_view kUpload = "upload to ";
    constexpr std::string_view kSize = " of 1024 bytes";
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "note" && l.note.starts_with("upload to .tmp/") && l.note.ends_with(".txt of 1024 bytes")) {
        dest = l.note.substr(kUpload.size(), l.note.size() - kUpload.size() - kSize.size());
        return true;
      }
    }
    return false;
  }));
  std::string answered;
  ASSERT_TRUE(vantel::testing::Eventually([&] {
    answered = Draft();
    return composeLooksLikeTag(answered) && answered.ends_with("/" + dest + "]");
  })) << answered << " for " << dest;
  Keys("\r");
  EXPECT_EQ(Exit(), 0);
  EXPECT_TRUE(vantel::testing::Eventually([&] { return ComposerLineLogged(answered); }));
}

}  // namespace
}  // namespace ctl_compose_tmux_test
}  // namespace vantel::verbs::ctl::testing

namespace vantel::verbs::ctl::testing {
namespace ctl_compose_tmux_test {
namespace {

// A block no attach reports still finds the attach its trell label names.
TEST_F(ComposeProcessTmux, ABlockLabelFindsAnAttachThatMoved) {
  const std::string script = home_.Join("trell-script.json");
  ASSERT_FALSE(base::WriteFile(script, R"({"describe": {"block": {"label": "vantel:local:dev:s1"}}})"));
  base::ProcessSpec how;
  how.argv = {verb_kit::testing::ProgramBinary(), "ctl", "--block", "b9", "info", "--json"};
  how.env = env_;
  how.env.push_back("HOME=" + home_.path());
  how.env.push_back("TRELL_STANDIN_SCRIPT=" + script);
  base::RunResult r = base::Run(how, std::chrono::steady_clock::now() + 60s);
  ASSERT_EQ(r.status.code, 0) << r.err;
  EXPECT_NE(r.out.find(R"("trell_block":"b1")"), std::string::npos) << r.out;
  ASSERT_FALSE(base::WriteFile(script, R"({"describe": {"block": {"label": "vantel:local:dev:s2"}}})"));
  r = base::Run(how, std::chrono::steady_clock::now() + 60s);
  EXPECT_EQ(r.status.code, 1);
  EXPECT_EQ(r.err, "! no Vantel attach for block b9\n");
}

}  // namespace
}  // namespace ctl_compose_tmux_test
}  // namespace vantel::verbs::ctl::testing

namespace vantel::verbs::ctl::testing {
namespace ctl_compose_tmux_test {
namespace {

// The compose process on a terminal of its own, as in a trell layer: the
// box is drawn there and keys typed into it reach the attach.
TEST_F(ComposeProcessTmux, TheBoxIsDrawnOnItsOwnTerminal) {
  const std::string home2 = home_.Join("layer");
  ASSERT_FALSE(base::MkdirAll(home2, 0700));
  verb_kit::testing::TmuxRun layer(home2, {"ctl", "--block", "b1", "compose", "--inside"}, env_,
                                   verb_kit::testing::TmuxOptions{.cols = 80, .rows = 9});
  ASSERT_TRUE(layer.started());
  ASSERT_TRUE(layer.WaitForScreen("shell"));
  ASSERT_TRUE(layer.SendKeys({"-l", "echo layered"}));
  ASSERT_TRUE(layer.WaitForScreen("echo layered"));
  ASSERT_TRUE(vantel::testing::Eventually([&] { return Draft() == "echo layered"; })) << Draft();
  ASSERT_TRUE(layer.SendKeys({"Enter"}));
  EXPECT_EQ(layer.WaitForExit(), 0);
  EXPECT_TRUE(attach_->WaitForScreen("\nlayered"));
}

}  // namespace
}  // namespace ctl_compose_tmux_test
}  // namespace vantel::verbs::ctl::testing

namespace vantel::verbs::ctl::testing {
namespace ctl_compose_tmux_test {
namespace {

// ui.run: a command that opens a screen is answered at once as a view;
// text is refused.
TEST_F(ComposeProcessTmux, RunAnswersViewsAtOnceAndRefusesText) {
  auto ctl = [&](std::vector<std::string> words) {
    base::ProcessSpec how;
    how.argv = {verb_kit::testing::ProgramBinary(), "ctl", "--block", "b1"};
    how.argv.insert(how.argv.end(), words.begin(), words.end());
    how.env = env_;
    how.env.push_back("HOME=" + home_.path());
    return base::Run(how, std::chrono::steady_clock::now() + 60s);
  };
  base::RunResult sw = ctl({"run", "/switch"});
  EXPECT_EQ(sw.status.code, 0) << sw.err;
  EXPECT_EQ(sw.out, "view opened in the attach\n");
  base::RunResult text = ctl({"run", "ls"});
  EXPECT_EQ(text.status.code, 1);
  EXPECT_EQ(text.err, std::string(build_channel::Names().Client) + " ctl run: ui.run takes a /command line\n");
}

}  // namespace
}  // namespace ctl_compose_tmux_test
}  // namespace vantel::verbs::ctl::testing
