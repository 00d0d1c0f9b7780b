// Copy joining in the whole program, on a real terminal (a private tmux
// server) attached to a shell of the daemon stand-in: an empty bracketed
// paste is this client's copy-join request and never reaches the shell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "cli/cmd/vantel/attach_tmux_testutil.h"
#include "cli/cmd/vantel/cmd_run_test.h"
#include "cli/internal/client_config/client_config.h"
#include "cli/internal/client_config/update.h"
#include "cli/internal/local_transport/local_transport.h"
#include "core/protocol/pty_frame.h"
#include "standin/harness.h"

namespace vantel::cmd {
namespace {

using testing::TmuxRun;

class CopyJoinTmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = standin::DaemonStandin::Start({.scenario_json = R"({"auth": "required",
        "login": {"unknown_keys": "accept"},
        "daemon_version": "v0.5.0",
        "control": {"session.*": {"reply": {"sessions": [
          {"sid": "s1", "name": "shell", "name_source": "auto", "cols": 80, "rows": 24, "state": "running",
           "alive": true}]}}},
        "pty": {"program": ["/bin/sh", "-i"], "env": {"PS1": "cj$ "}}})"});
    ASSERT_TRUE(d.ok()) << d.error().Text();
    standin_ = std::move(*d);
    testing::ServeLocalPaired(home_.path(), *standin_, "alice");
  }

  std::vector<std::string> Env() const { return {"VANTEL_STATE_DIR=" + home_.path() + "/state"}; }

  // The terminal frames the client sent, in order, as "type:payload".
  std::vector<std::string> SentFrames() {
    std::vector<std::string> out;
    auto log = standin_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind != "frame" || l.dir != "in" || l.payload().empty()) continue;
      out.push_back(std::to_string(static_cast<unsigned char>(l.payload()[0])) + ":" + l.payload().substr(1));
    }
    return out;
  }
  // Waits (generously) until the client has sent a frame of that form.
  bool WaitSent(const std::string& frame) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& f : SentFrames()) {
        if (f == frame) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  int CountSent(const std::string& frame) {
    int n = 0;
    for (const std::string& f : SentFrames()) n += f == frame;
    return n;
  }

  vantel::testing::TempDir home_;
  std::unique_ptr<standin::DaemonStandin> standin_;
};

TEST_F(CopyJoinTmuxTest, AnEmptyBracketedPasteSendsNothing) {
  TmuxRun run(home_.path(), {"local", "--user", "alice", "-s", "s1"}, Env());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitForScreen("cj$ ")) << run.Screen();
  ASSERT_TRUE(run.SendKeys({"echo before-$((1+2))", "Enter"}));
  ASSERT_TRUE(run.WaitForScreen("before-3")) << run.Screen();

  // ESC [ 200 ~ ESC [ 201 ~, byte for byte.
  ASSERT_TRUE(run.SendKeys({"-H", "1b", "5b", "32", "30", "30", "7e", "1b", "5b", "32", "30", "31", "7e"}));
  ASSERT_TRUE(run.SendKeys({"echo after-$((3+4))", "Enter"}));
  ASSERT_TRUE(run.WaitForScreen("after-7")) << run.Screen();
  for (const std::string& f : SentFrames()) {
    EXPECT_EQ(f.find("\x1b[20"), std::string::npos) << f;
  }

  ASSERT_TRUE(run.SendKeys({"exit", "Enter"}));
  ASSERT_TRUE(run.WaitForScreen("new session (n)")) << run.Screen();
  ASSERT_TRUE(run.SendKeys({"q"}));
  EXPECT_NE(run.WaitForExit(), -1) << run.Screen();
}

}  // namespace
}  // namespace vantel::cmd
