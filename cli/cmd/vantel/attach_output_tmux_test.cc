// The whole program on a real terminal of a private tmux server, attached to
// a shell of the daemon stand-in: a full-screen remote program's modes as
// the terminal sees them, what reaches the terminal when it leaves, and the
// sizes the daemon is told on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "base/testing.h"
#include "cli/cmd/vantel/cmd_run_test.h"
#include "cli/internal/build_channel/build_channel.h"
#include "core/protocol/pty_frame.h"
#include "standin/harness.h"

namespace vantel::cmd {
namespace {

using testing::TmuxRun;

constexpr auto kWait = std::chrono::seconds(60);

constexpr char kScenario[] = R"({
  "daemon_version": "v0.5.0",
  "auth": "required",
  "login": {"unknown_keys": "accept"},
  "control": {"session.*": {"reply": {"sessions": [
    {"sid": "s1", "name": "shell", "shell": "sh", "cols": 80, "rows": 24, "state": "running", "alive": true}
  ]}}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}}
})";

template <class F>
bool Within(F done) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class OutputTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    const std::string user_dir = home_.Join(std::string(build_channel::Names().UserDir));
    const std::string data_dir = user_dir + "/" + std::string(build_channel::Names().UserDataDir);
    ASSERT_FALSE(base::MkdirAll(data_dir, 0700));
    auto daemon = standin::DaemonStandin::Start({.scenario_json = kScenario, .socket_dir = home_.Join("run")});
    ASSERT_TRUE(daemon.ok()) << daemon.error().Text();
    daemon_ = std::move(*daemon);
    ASSERT_FALSE(base::Symlink(daemon_->socket_path(), data_dir + "/local.sock"));
  }

  // The resizes the daemon read, as "COLSxROWS".
  std::vector<std::string> Resizes() {
    std::vector<std::string> out;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return out;
    for (const auto& l : *log) {
      const std::string& p = l.payload();
      if (l.kind != "frame" || l.dir != "in" || p.size() != 5 || p[0] != protocol::pty::kResize) continue;
      auto u16 = [&](int i) { return (static_cast<unsigned char>(p[i]) << 8) | static_cast<unsigned char>(p[i + 1]); };
      out.push_back(std::to_string(u16(1)) + "x" + std::to_string(u16(3)));
    }
    return out;
  }

  vantel::testing::TempDir home_;
  std::unique_ptr<standin::DaemonStandin> daemon_;
};

TEST_F(OutputTmux, FullScreenProgramsModesAreUndoneWhenItLeaves) {
  TmuxRun run(home_.path(), {"local", "-s", "s1"},
              {"USER=dev", "VANTEL_STATE_DIR=" + home_.Join("state"), "SHELL=/bin/sh"},
              testing::TmuxOptions{.cols = 80, .rows = 24});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitForScreen("$ ")) << run.Screen();
  const std::string piped = home_.Join("pane-output");
  ASSERT_TRUE(run.PipeOutput(piped));

  // Entering: the mouse reaches the terminal, and the remote screen leaves
  // the box's rows free.
  run.SendKeys({"printf '\\033[?1049h\\033[>1u\\033[?1000h'", "Enter"});
  ASSERT_TRUE(run.WaitForQuery("#{mouse_standard_flag}", "1")) << run.Screen();
  ASSERT_TRUE(Within([&] { return !Resizes().empty(); }));
  EXPECT_EQ(Resizes(), std::vector<std::string>{"80x18"});

  // Leaving without undoing them: the client undoes both, right after the
  // leave, and the rows come back.
  run.SendKeys({"printf '\\033[?1049l'", "Enter"});
  ASSERT_TRUE(run.WaitForQuery("#{mouse_standard_flag}", "0")) << run.Screen();
  const std::string healed = "\x1b[?1049l\x1b[<9999u\x1b[?9l\x1b[?1000l";
  ASSERT_TRUE(Within([&] { return vantel::testing::ReadFileOrEmpty(piped).find(healed) != std::string::npos; }))
      << base::Quote(vantel::testing::ReadFileOrEmpty(piped));
  ASSERT_TRUE(Within([&] { return Resizes().size() == 2; }));
  EXPECT_EQ(Resizes(), (std::vector<std::string>{"80x18", "80x24"}));
}

}  // namespace
}  // namespace vantel::cmd
