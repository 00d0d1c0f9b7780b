// The composer in the whole program, on a real terminal (a private tmux
// server) attached to the stand-in's shell: Ctrl+] draws the box over the
// bottom rows, typed keys edit its line and reach no one, Escape gives the
// rows back and keys go to the shell again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/strings.h"
#include "cli/app/testutil/attach_tmux_testutil.h"
#include "cli/internal/verb_kit/cmd_run_test.h"

namespace vantel::app::attach {
namespace composer_draw_tmux_test {
namespace {

using vantel::testing::Eventually;
using verb_kit::testing::TmuxRun;

class ComposerDrawTmux : public testutil::LocalShellTmux {};

// Row r (1-based) of a captured screen; empty past its end.
std::string Row(const std::string& screen, int r) {
  const std::vector<std::string> rows = base::strings::Split(screen, "\n");
  return r >= 1 && r <= static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(r - 1)] : std::string();
}

TEST_F(ComposerDrawTmux, CtrlBracketDrawsTheBoxAndEscapeGivesTheRowsBack) {
  std::unique_ptr<TmuxRun> run = Attach();
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"C-]"}));
  ASSERT_TRUE(Eventually([&] { return Row(run->Screen(), 23).starts_with("❯"); })) << run->Screen();
  // The box's top border, its input row and its bottom border, the last row.
  const std::string open = run->Screen();
  EXPECT_TRUE(Row(open, 22).starts_with("─")) << open;
  EXPECT_TRUE(Row(open, 24).starts_with("─")) << open;

  ASSERT_TRUE(run->SendKeys({"-l", "echo typed"}));
  ASSERT_TRUE(Eventually([&] { return Row(run->Screen(), 23).starts_with("❯ echo typed"); })) << run->Screen();
  EXPECT_EQ(run->Display("#{cursor_y}"), "22") << "the caret sits on the input row";
  EXPECT_EQ(run->Display("#{cursor_x}"), "12") << "after \"❯ echo typed\"";

  ASSERT_TRUE(run->SendKeys({"Escape"}));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("❯") == std::string::npos; })) << run->Screen();
  // The line was dropped, never typed into the shell; keys reach it again.
  ASSERT_TRUE(run->SendKeys({"echo o''k", "Enter"}));
  ASSERT_TRUE(run->WaitForScreen("\nok")) << run->Screen();
  EXPECT_EQ(run->History().find("typed\n"), std::string::npos) << run->History();
}

// While the reconnect box holds the keys, typing starts a draft in the
// composer below it; the box and its choices stay above.
TEST_F(ComposerDrawTmux, TypingIntoTheReconnectBoxStartsADraftBelowIt) {
  std::unique_ptr<TmuxRun> run = Attach();
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_FALSE(daemon_->Command("down on"));
  ASSERT_FALSE(daemon_->Command("drop"));
  ASSERT_TRUE(run->WaitForScreen("d detach")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "ls"}));
  ASSERT_TRUE(Eventually([&] { return Row(run->Screen(), 23).starts_with("❯ ls"); })) << run->Screen();
  EXPECT_NE(run->Screen().find("d detach"), std::string::npos) << run->Screen();
  EXPECT_EQ(run->Display("#{cursor_y}"), "22");
}

}  // namespace
}  // namespace composer_draw_tmux_test
}  // namespace vantel::app::attach
