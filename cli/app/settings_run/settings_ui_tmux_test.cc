// The settings editor in a real attach: the program on a terminal of a
// private tmux server, attached to a shell of the daemon stand-in, with its
// configuration in a temporary home.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "standin/harness.h"

namespace vantel::app::settings_run {
namespace settings_ui_tmux_test {
namespace {

using ::testing::HasSubstr;
using vantel::testing::Eventually;
using vantel::testing::ReadFileOrEmpty;

class SettingsEditorTmux : public tmux_rig::LocalShellTmux {
 protected:
  // /settings typed into the composer of an attach on a pane tall enough
  // for the editor's 33 lines and wide enough for its help.
  std::unique_ptr<verb_kit::testing::TmuxRun> Open() {
    auto run = AttachFrom(home_.path(), StateDir(), 200, 40);
    EXPECT_TRUE(Eventually([&] { return run->Screen().find("$ ") != std::string::npos; })) << run->Screen();
    EXPECT_TRUE(run->SendKeys({"-l", "echo shell-screen-mark"}));
    EXPECT_TRUE(run->SendKeys({"Enter"}));
    EXPECT_TRUE(run->WaitForScreen("\nshell-screen-mark")) << run->Screen();
    Compose(*run, "/settings");
    return run;
  }
  std::string ConfigFile() const {
    vantel::testing::ScopedEnv env("HOME", home_.path());
    return client_config::DefaultPath();
  }
  std::string Title() const { return " " + std::string(build_channel::Names().Client) + " settings "; }
};

TEST_F(SettingsEditorTmux, OpensOverTheSessionAppliesARowAndGivesTheScreenBack) {
  auto run = Open();
  ASSERT_TRUE(run->WaitForScreen(Title())) << run->Screen();
  EXPECT_EQ(run->Query("#{alternate_on}"), "1");
  const std::string screen = run->Screen();
  for (const char* g : {"UPLOADS AND DOWNLOADS", "LOCK", "COMPOSE BOX", "CONNECTION", "RELAYS", "SCREEN", "WRITE MODE"}) {
    EXPECT_THAT(screen, HasSubstr(g));
  }
  EXPECT_THAT(screen, HasSubstr("▸ max-upload         100M"));
  // Down to dock, Enter: applied, shown and saved.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(run->SendKeys({"j"}));
  ASSERT_TRUE(run->WaitForScreen("▸ dock ")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen("dock on — the box stays on screen, typed locally (next attach)")) << run->Screen();
  EXPECT_THAT(run->Screen(), HasSubstr("▸ dock               on "));
  EXPECT_THAT(ReadFileOrEmpty(ConfigFile()), HasSubstr("\"compose_dock\":true"));
  // q: the session's screen again, the composer with the last message (a
  // feedback line, which the composer's next repaint takes away, often
  // within a second: it is looked for in what was drawn after the q).
  const std::string drawn = home_.Join("drawn.bytes");
  ASSERT_TRUE(run->PipeOutput(drawn));
  ASSERT_TRUE(run->SendKeys({"q"}));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find(Title()) == std::string::npos; })) << run->Screen();
  EXPECT_TRUE(run->WaitForScreen("shell-screen-mark")) << run->Screen();
  // After the editor's screen is left, not on it.
  ASSERT_TRUE(run->WaitForDrawn(drawn, "\x1b[?1049l"));
  const std::size_t left = ReadFileOrEmpty(drawn).find("\x1b[?1049l");
  EXPECT_TRUE(run->WaitForDrawn(drawn, "dock on — the box stays", left)) << run->Screen();
}

// Another run of the program changes the file while the editor is open: the
// banner says so and the row shows the new value; closing without a change
// of its own says so.
TEST_F(SettingsEditorTmux, AnOutsideChangeShowsAndClosingWithoutAChangeSaysSo) {
  auto run = Open();
  ASSERT_TRUE(run->WaitForScreen(Title())) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("  max-carriers       8 ")) << run->Screen();
  const verb_kit::testing::RunOutcome outside =
      verb_kit::testing::RunProgram(home_.path(), {"settings", "max-carriers", "12"});
  ASSERT_EQ(outside.code, 0) << outside.out << outside.err;
  ASSERT_TRUE(run->WaitForScreen("config changed — reloaded")) << run->Screen();
  EXPECT_TRUE(run->WaitForScreen("  max-carriers       12 ")) << run->Screen();
  const std::string drawn = home_.Join("drawn.bytes");
  ASSERT_TRUE(run->PipeOutput(drawn));
  ASSERT_TRUE(run->SendKeys({"Escape"}));
  ASSERT_TRUE(run->WaitForDrawn(drawn, "settings: closed")) << run->Screen();
  EXPECT_EQ(run->Query("#{alternate_on}"), "0");
  EXPECT_THAT(run->Screen(), HasSubstr("shell-screen-mark"));
}

}  // namespace
}  // namespace settings_ui_tmux_test
}  // namespace vantel::app::settings_run
