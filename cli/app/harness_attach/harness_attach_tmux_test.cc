// `harness attach` run whole in a tmux pane against the stand-in: replay and
// live output, typing, resizes, detaching (also by a kitty chord), the
// restore of the terminal, signals and the usage failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "base/wait_testutil.h"
#include "cli/app/harness_attach/harness_attach_input.h"
#include "cli/app/harness_attach/harness_attach_tmux_test.h"

namespace vantel::app::harness_attach {
namespace harness_attach_tmux_test {
namespace {

using namespace testing;  // NOLINT: the fixture, kRef, Eventually and Prog

TEST_F(HarnessAttachTmux, ShowsTheShellTakesKeysFollowsTheSizeAndDetachesRestoringTheTerminal) {
  StartHarnesses();
  const std::string piped = home_.Join("pane.out");
  const std::string stty = home_.Join("stty.txt");
  auto run = Attach({kRef}, {}, "stty -a > " + base::strings::ShellQuote(stty));
  ASSERT_TRUE(run->PipeOutput(piped));
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  EXPECT_EQ(run->Query("#{alternate_on}"), "1");
  ASSERT_TRUE(run->SendKeys({"echo hi", "Enter"}));
  ASSERT_TRUE(run->WaitForScreen("\nhi\n")) << run->Screen();
  ASSERT_TRUE(run->ResizeWindow(100, 30));
  ASSERT_TRUE(Eventually([&] { return !Sent(protocol::pty::kResize).empty(); }));
  ASSERT_TRUE(run->ResizeWindow(100, 30));
  ASSERT_TRUE(run->SendKeys({"C-q"}));
  EXPECT_EQ(run->WaitForExit(), 0) << Stderr();
  EXPECT_EQ(Sent(protocol::pty::kResize), std::vector<std::string>{testing::Size(100, 30)});
  EXPECT_EQ(run->Query("#{alternate_on}"), "0");
  EXPECT_THAT(run->Screen(), ::testing::HasSubstr("detached from 2025-01-01-demo/web\n"));
  EXPECT_EQ(Stderr(), "");
  ASSERT_TRUE(Eventually([&] { return vantel::testing::ReadFileOrEmpty(stty).find("icanon") != std::string::npos; }));
  const std::string modes = vantel::testing::ReadFileOrEmpty(stty);
  EXPECT_THAT(modes, ::testing::ContainsRegex("[^-]icanon"));
  EXPECT_THAT(modes, ::testing::ContainsRegex("[^-]echo "));
  const std::string out = vantel::testing::ReadFileOrEmpty(piped);
  EXPECT_EQ(testing::Occurrences(out, std::string(kRestoreSequence)), 1);
  EXPECT_THAT(out, ::testing::EndsWith(std::string(kRestoreSequence) + "detached from 2025-01-01-demo/web\r\n"));
}

// The harness's output is a remote program's like any other: it may not
// retitle the window or ask the terminal for the clipboard (whose answer
// would come back as keys for the harness); the rest of it still shows.
TEST_F(HarnessAttachTmux, TheHarnessCannotSetTheTitleOrReadTheClipboard) {
  StartHarnesses();
  const std::string piped = home_.Join("pane.out");
  auto run = Attach();
  ASSERT_TRUE(run->PipeOutput(piped));
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  const std::string title = run->Query("#{pane_title}");
  ASSERT_TRUE(run->SendKeys({"printf 'be\\033]2;taken\\007fore \\033]52;c;?\\007after\\n'", "Enter"}));
  ASSERT_TRUE(run->WaitForScreen("\nbefore after\n")) << run->Screen();
  EXPECT_EQ(run->Query("#{pane_title}"), title);
  const std::string out = vantel::testing::ReadFileOrEmpty(piped);
  EXPECT_EQ(out.find("\033]2;"), std::string::npos) << out;
  EXPECT_EQ(out.find("\033]52;"), std::string::npos) << out;
  ASSERT_TRUE(run->SendKeys({"C-q"}));
  EXPECT_EQ(run->WaitForExit(), 0) << Stderr();
}

TEST_F(HarnessAttachTmux, AKittyCtrlQDetachesOnceTheProgramTurnedTheProtocolOn) {
  StartHarnesses();
  auto run = Attach();
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"printf '\\033[>1u'; echo on", "Enter"}));
  ASSERT_TRUE(run->WaitForScreen("\non\n")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-H", "1b", "5b", "31", "31", "33", "3b", "35", "75"}));
  EXPECT_EQ(run->WaitForExit(), 0) << Stderr();
  EXPECT_THAT(run->Screen(), ::testing::HasSubstr("detached from 2025-01-01-demo/web"));
}

TEST_F(HarnessAttachTmux, ATermSignalEndsWith143AndTheTerminalBack) {
  StartHarnesses();
  const std::string stty = home_.Join("stty.txt");
  auto run = Attach({kRef}, {}, "stty -a > " + base::strings::ShellQuote(stty));
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  const std::string shell = run->Query("#{pane_pid}");
  std::string children;
  ASSERT_TRUE(Eventually([&] {
    children = vantel::testing::ReadFileOrEmpty("/proc/" + shell + "/task/" + shell + "/children");
    return !children.empty();
  }));
  ASSERT_EQ(::kill(std::stoi(children), SIGTERM), 0);
  EXPECT_EQ(run->WaitForExit(), 143) << Stderr();
  EXPECT_EQ(run->Query("#{alternate_on}"), "0");
  ASSERT_TRUE(Eventually([&] { return vantel::testing::ReadFileOrEmpty(stty).find("icanon") != std::string::npos; }));
  EXPECT_THAT(vantel::testing::ReadFileOrEmpty(stty), ::testing::ContainsRegex("[^-]icanon"));
  EXPECT_EQ(Stderr(), "");
}

TEST_F(HarnessAttachTmux, ABadDetachKeyOrNoTerminalFailsUsageBeforeAnythingIsDialled) {
  StartHarnesses();
  verb_kit::testing::RunOutcome key = Run({"harness", "attach", "--detach-key", "ctrl-space", kRef});
  EXPECT_EQ(key.code, 2);
  EXPECT_THAT(key.err, ::testing::StartsWith(Prog() + ": harness attach: --detach-key \"ctrl-space\" has no "
                                                      "ctrl-letter chord; the detach key is one of ctrl-a..ctrl-z\n"));
  verb_kit::testing::RunOutcome tty = Run({"harness", "attach", kRef});
  EXPECT_EQ(tty.code, 2);
  EXPECT_THAT(tty.err, ::testing::StartsWith(Prog() + ": harness attach: needs a terminal\n"));
  EXPECT_EQ(Connections(), 0);
}

}  // namespace
}  // namespace harness_attach_tmux_test
}  // namespace vantel::app::harness_attach
