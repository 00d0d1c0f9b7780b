// Whole-process test of the wire size: the program on a real terminal of a
// private tmux server, attached to a shell of the daemon stand-in; the sizes
// the stand-in was told as the remote program enters and leaves the
// alternate screen, and as the terminal's window is resized.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/testing.h"
#include "cli/cmd/vantel/attach_rows.h"
#include "cli/cmd/vantel/cmd_run_test.h"
#include "cli/internal/build_channel/build_channel.h"
#include "core/protocol/pty_frame.h"
#include "standin/harness.h"

namespace vantel::cmd {
namespace {

constexpr char kSizeScenario[] = R"({
  "daemon_version": "v0.5.0",
  "auth": "required",
  "login": {"unknown_keys": "accept"},
  "control": {"session.*": {"reply": {"sessions": [
    {"sid": "s1", "name": "shell", "shell": "sh", "cols": 80, "rows": 24, "state": "running", "alive": true}
  ]}}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}}
})";

// Polls pred until it holds, for at most a minute.
template <class F>
bool SizeEventually(F pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class AttachSizeTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    const std::string user_dir = home_.Join(std::string(build_channel::Names().UserDir));
    const std::string data_dir = user_dir + "/" + std::string(build_channel::Names().UserDataDir);
    ASSERT_FALSE(base::MkdirAll(data_dir, 0700));
    auto daemon = standin::DaemonStandin::Start({.scenario_json = kSizeScenario, .socket_dir = home_.Join("run")});
    ASSERT_TRUE(daemon.ok()) << daemon.error().Text();
    daemon_ = std::move(*daemon);
    ASSERT_FALSE(base::Symlink(daemon_->socket_path(), data_dir + "/local.sock"));
  }

  // The resizes the stand-in read, as "COLSxROWS", in order.
  std::vector<std::string> Resizes() {
    std::vector<std::string> out;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      const std::string& p = l.payload();
      if (l.kind != "frame" || l.dir != "in" || p.size() != 5 || p[0] != protocol::pty::kResize) continue;
      auto u16 = [&](int i) { return (static_cast<unsigned char>(p[i]) << 8) | static_cast<unsigned char>(p[i + 1]); };
      out.push_back(std::to_string(u16(1)) + "x" + std::to_string(u16(3)));
    }
    return out;
  }

  bool LastResizeIs(const std::string& want) {
    return SizeEventually([&] {
      auto r = Resizes();
      return !r.empty() && r.back() == want;
    });
  }

  vantel::testing::TempDir home_;
  std::unique_ptr<standin::DaemonStandin> daemon_;
};

TEST_F(AttachSizeTmux, AlternateScreenAndWindowResizeReachTheDaemon) {
  testing::TmuxRun run(home_.path(), {"local", "-s", "s1"},
                       {"USER=dev", "VANTEL_STATE_DIR=" + home_.Join("state"), "SHELL=/bin/sh"},
                       testing::TmuxOptions{.cols = 80, .rows = 24});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitForScreen("$ ")) << run.Screen();
  EXPECT_TRUE(Resizes().empty()) << "the init line carried the size";

  // A full-screen program leaves the composer box its rows below.
  run.SendKeys({"printf '\\033[?1049h\\033[>1u\\033[?1000h'", "Enter"});
  const std::string alt = "80x" + std::to_string(24 - kBoxReserve);
  EXPECT_TRUE(LastResizeIs(alt)) << "resizes seen: " << Resizes().size();

  run.SendKeys({"printf '\\033[?1049l'", "Enter"});
  EXPECT_TRUE(LastResizeIs("80x24"));

  // Once attached (the connected title is up), a resize of the terminal's
  // window reaches the daemon.
  ASSERT_TRUE(SizeEventually([&] { return run.Query("#{pane_title}").starts_with("\xE2\x97\x8F "); }));
  ASSERT_TRUE(run.ResizeWindow(100, 30));
  ASSERT_TRUE(run.WaitForQuery("#{window_width}x#{window_height}", "100x30"))
      << run.Query("#{window_width}x#{window_height}");
  EXPECT_TRUE(LastResizeIs("100x30"));
  run.SendKeys({"stty size", "Enter"});
  EXPECT_TRUE(run.WaitForScreen("30 100")) << run.Screen();

  const std::vector<std::string> all = Resizes();
  EXPECT_EQ(all, (std::vector<std::string>{alt, "80x24", "100x30"}));
}

}  // namespace
}  // namespace vantel::cmd
