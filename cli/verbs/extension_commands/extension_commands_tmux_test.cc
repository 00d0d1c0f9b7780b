// A routed command in the foreground of a real terminal: the demo package's
// sleep command under a private tmux server whose shell gives each job a
// process group of its own and the terminal, as a login shell does. The
// terminal's Ctrl+C reaches the extension, which the program outlives to
// report; a SIGTERM sent to the program alone is passed on to the
// extension.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "standin/extpkg_harness.h"

namespace vantel::verbs::extension_commands {
namespace extension_commands_tmux_test {
namespace {

using verb_kit::testing::TmuxOptions;
using verb_kit::testing::TmuxRun;

class ExtensionCommandTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::LookPath("tmux").ok()) GTEST_SKIP() << "no tmux";
    if (!standin::HaveTestKeys()) GTEST_SKIP() << "the build has no test key pairs";
    home_ = tmp_.Join("home");
    ASSERT_FALSE(base::MkdirAll(home_, 0700));
    base::Error err = standin::InstallFixture(home_, "demo", std::string(build_channel::Text()));
    ASSERT_FALSE(err) << err.Text();
  }

  // vantel demo sleep on the terminal; the program's pid, which the payload
  // prints as its parent once its traps are set.
  std::unique_ptr<TmuxRun> Sleep(int* pid) {
    auto run = std::make_unique<TmuxRun>(home_, std::vector<std::string>{"demo", "sleep"},
                                         std::vector<std::string>{"PATH=/usr/bin:/bin", "TMPDIR=" + tmp_.path()},
                                         TmuxOptions{.cols = 100, .rows = 10, .before = "set -m"});
    EXPECT_TRUE(run->started());
    EXPECT_TRUE(run->WaitForScreen("sleeping under ")) << run->Screen();
    const std::string screen = run->Screen();
    const std::size_t at = screen.find("sleeping under ") + 15;
    *pid = std::atoi(screen.substr(at, screen.find('\n', at) - at).c_str());
    return run;
  }

  vantel::testing::TempDir tmp_;
  std::string home_;
};

TEST_F(ExtensionCommandTerminal, CtrlCEndsTheExtensionAndTheProgramSays130) {
  int pid = 0;
  std::unique_ptr<TmuxRun> run = Sleep(&pid);
  ASSERT_GT(pid, 1) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"C-c"}));
  EXPECT_EQ(run->WaitForExit(), 130) << run->Screen();
  EXPECT_EQ(run->Screen().find("\u2717"), std::string::npos) << run->Screen();  // silent
}

TEST_F(ExtensionCommandTerminal, ASigtermOfTheProgramReachesTheExtensionsTrap) {
  int pid = 0;
  std::unique_ptr<TmuxRun> run = Sleep(&pid);
  ASSERT_GT(pid, 1) << run->Screen();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
  EXPECT_TRUE(run->WaitForScreen("trapped TERM")) << run->Screen();
}

}  // namespace
}  // namespace extension_commands_tmux_test
}  // namespace vantel::verbs::extension_commands
