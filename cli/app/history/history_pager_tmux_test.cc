// `/commands` in the whole program on a real terminal (a private tmux
// server), attached to a shell of the daemon stand-in: the command history
// paged on the alternate screen, q giving the shell's screen back, and a
// session without history.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"

namespace vantel::app::history {
namespace history_pager_tmux_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string Scenario(const std::string& history) {
  return R"({"daemon_version":"v0.5.0","auth":"required","login":{"unknown_keys":"accept"},)"
         R"("control":{"session.*":{"reply":{"sessions":[{"sid":"s1","name":"shell","shell":"sh",)"
         R"("cols":80,"rows":24,"state":"running","alive":true}]}}},)"
         R"("pty":{"program":["/bin/sh"],"env":{"PS1":"$ "},"history":)" +
         history + R"(,"shell":{"kind":"shell","name":"sh"},"bracketed_paste":"off"}})";
}

// The session's command history: `ls` and an entry of two lines.
class CommandsTmux : public tmux_rig::LocalShellTmux {
 protected:
  std::string Scenario() const override { return history_pager_tmux_test::Scenario(R"(["ls","make\ntest"])"); }

  std::unique_ptr<verb_kit::testing::TmuxRun> OpenCommands() { return AttachAndCompose("/commands"); }
};

class NoCommandsTmux : public CommandsTmux {
 protected:
  std::string Scenario() const override { return history_pager_tmux_test::Scenario("[]"); }
};

TEST_F(CommandsTmux, PagesTheCommandHistoryAndQGivesTheScreenBack) {
  auto run = OpenCommands();
  ASSERT_TRUE(run->WaitForScreen("  test")) << run->Screen();
  const std::string screen = run->Screen();
  EXPECT_THAT(screen, ::testing::StartsWith("ls\nmake\n  test\n/commands\n")) << screen;
  EXPECT_THAT(screen, Not(HasSubstr("shell-screen-mark"))) << "not on the alternate screen";
  EXPECT_TRUE(run->SendKeys({"q"}));
  ASSERT_TRUE(run->WaitForScreen("shell-screen-mark")) << run->Screen();
  EXPECT_THAT(run->Screen(), Not(HasSubstr("  test")));
}

// The list holds every line submitted, the composer's own commands with the
// rest: this `/commands` too, where the session had none before.
TEST_F(NoCommandsTmux, TheSubmittedSlashCommandsAreListed) {
  auto run = Attach();
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  Compose(*run, "/refresh");
  ASSERT_TRUE(vantel::testing::Eventually([&] { return run->Screen().find("❯") == std::string::npos; }))
      << run->Screen();
  Compose(*run, "echo plain");
  ASSERT_TRUE(run->WaitForScreen("\nplain\n")) << run->Screen();
  Compose(*run, "/commands");
  // The composer's own row reads "/commands" too until the pager is drawn.
  ASSERT_TRUE(vantel::testing::Eventually(
      [&] { return run->Screen().starts_with("/refresh\necho plain\n/commands\n"); }))
      << run->Screen();
  EXPECT_THAT(run->Screen(), Not(HasSubstr("(no command history)")));
  EXPECT_TRUE(run->SendKeys({"q"}));
  ASSERT_TRUE(run->WaitForScreen("\nplain\n")) << run->Screen();
}

}  // namespace
}  // namespace history_pager_tmux_test
}  // namespace vantel::app::history
