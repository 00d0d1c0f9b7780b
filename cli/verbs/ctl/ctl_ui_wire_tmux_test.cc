// An interactive attach's UI socket as other processes meet it: named from
// the same handle base as the headless socket of the session, and spoken to
// by a client written from the protocol (standin/tests/ui_wire.py), by this
// user and by another.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/sessions/attach_ui/attach_ui.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"

namespace vantel::verbs::ctl::testing {
namespace ctl_ui_wire_tmux_test {
namespace {

using namespace std::chrono_literals;

class UISocketTmux : public tmux_rig::LocalShellTmux {
 protected:
  void SetUp() override {
    tmux_rig::LocalShellTmux::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    runtime_ = home_.Join("rt");
    ASSERT_FALSE(base::MkdirAll(runtime_, 0700));
    env_ = {"USER=dev", "VANTEL_STATE_DIR=" + StateDir(), "SHELL=/bin/sh", "XDG_RUNTIME_DIR=" + runtime_};
    attach_ = std::make_unique<verb_kit::testing::TmuxRun>(home_.path(), std::vector<std::string>{"local", "-s", "s1"},
                                                           env_, verb_kit::testing::TmuxOptions{.cols = 80, .rows = 24});
    ASSERT_TRUE(attach_->started());
    ASSERT_TRUE(attach_->WaitForScreen("$ "));
    ASSERT_TRUE(vantel::testing::Eventually([&] {
      auto socks = attach_ui::ListUI(runtime_);
      if (!socks.ok() || socks->empty()) return false;
      sock_ = socks->front();
      return true;
    }));
  }
  void TearDown() override { attach_.reset(); }

  // As nobody, the client runs from a copy in the test's home: the checkout
  // may sit in a folder only its owner can enter.
  base::RunResult Wire(const std::vector<std::string>& args, bool as_nobody = false) {
    const std::string source = vantel::testing::SourceDir() + "/standin/tests/ui_wire.py";
    std::string script = source;
    base::ProcessSpec how;
    if (as_nobody) {
      script = home_.Join("ui_wire.py");
      base::Result<std::string> text = base::ReadFile(source);
      EXPECT_TRUE(text.ok()) << source;
      EXPECT_FALSE(base::WriteFile(script, text.ok() ? *text : "", 0644));
      EXPECT_EQ(::chmod(script.c_str(), 0644), 0);
      how.argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    }
    how.argv.insert(how.argv.end(), {"/usr/bin/python3", script});
    how.argv.insert(how.argv.end(), args.begin(), args.end());
    return base::Run(how, std::chrono::steady_clock::now() + 60s);
  }

  std::string runtime_;
  std::string sock_;
  std::vector<std::string> env_;
  std::unique_ptr<verb_kit::testing::TmuxRun> attach_;
};

// `sessions attach` beside the interactive attach of the same session: one
// handle base, "<base>.sock" and "<base>-ui.sock".
TEST_F(UISocketTmux, BothSocketsOfASessionShareTheirBase) {
  const std::string dir = runtime_ + "/" + std::string(build_channel::Names().Client) + "/attach";
  ASSERT_EQ(base::filepath::Dir(sock_), dir);
  const std::string ui_name = base::filepath::Base(sock_);
  ASSERT_EQ(ui_name.size(), 12u + 8u) << ui_name;
  EXPECT_EQ(ui_name.substr(12), "-ui.sock");
  EXPECT_EQ(ui_name.find_first_not_of("0123456789abcdef"), 12u) << ui_name;

  vantel::testing::TempDir files;
  const std::string err_path = files.Join("err");
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(err, 0);
  base::ProcessSpec how;
  how.argv = {verb_kit::testing::ProgramBinary(), "sessions", "attach", "dev@local/s1"};
  how.env = env_;
  how.env.push_back("HOME=" + home_.path());
  how.out = base::Stdio::Null();
  how.err = base::Stdio::FromFd(err);
  auto p = base::Spawn(how);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  std::string line;
  const bool named = vantel::testing::Eventually([&] {
    base::Result<std::string> got = base::ReadFile(err_path);
    if (!got.ok() || got->find('\n') == std::string::npos) return false;
    line = got->substr(0, got->find('\n'));
    return true;
  });
  (void)p->Kill(SIGTERM);
  (void)p->WaitFor(60s);
  ::close(err);
  ASSERT_TRUE(named);
  EXPECT_EQ(line, "handle: dev@local/s1 " + dir + "/" + ui_name.substr(0, 12) + ".sock");
}

// Every answer as the protocol gives it, one connection throughout; another
// user who reaches the socket is hung up on without a byte.
TEST_F(UISocketTmux, AProtocolClientIsAnsweredAndAnotherUserIsNot) {
  base::RunResult r = Wire({sock_});
  ASSERT_EQ(r.status.code, 0) << r.err;
  const std::vector<std::string> lines = base::strings::Split(base::strings::TrimRight(r.out, "\n"), "\n");
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], R"({"error":"unsupported on the attach ui socket: ui.frob"})");
  EXPECT_EQ(lines[1], R"({"history_is_list":true,"missing":[]})");
  EXPECT_EQ(lines[2], R"({"error":"bad ui.submit payload","ok":false})");
  EXPECT_EQ(lines[3], R"({"error":"bad ui.upload payload: a path is required"})");
  EXPECT_EQ(lines[4], R"({"ok":true})");

  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a client as another user (setpriv)";
  // Let nobody reach the socket: the folders on the way searchable, the
  // socket writable. The attach's own check of its peer is what is left.
  std::string p = base::filepath::Dir(sock_);
  while (p.size() >= home_.path().size()) {
    ASSERT_EQ(::chmod(p.c_str(), 0711), 0) << p;
    p = base::filepath::Dir(p);
  }
  ASSERT_EQ(::chmod(sock_.c_str(), 0666), 0);
  base::RunResult other = Wire({"--silent", sock_}, true);
  ASSERT_EQ(other.status.code, 0) << other.err;
  EXPECT_EQ(other.out, "closed unanswered\n");
  // The attach goes on serving its own user.
  base::RunResult again = Wire({sock_});
  EXPECT_EQ(again.status.code, 0) << again.err;
}

}  // namespace
}  // namespace ctl_ui_wire_tmux_test
}  // namespace vantel::verbs::ctl::testing
