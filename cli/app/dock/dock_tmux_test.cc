// Whole-process tests of the dock strip: the program on a real terminal of a
// private tmux server with the dock turned on in its configuration, attached
// to a shell of the daemon stand-in, which logs the sizes it is told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"

namespace vantel::app::dock {
namespace dock_tmux_test {
namespace {

using testing::Eventually;
using verb_kit::testing::TmuxRun;

class DockTmux : public tmux_rig::LocalShellTmux {
 protected:
  void SetUp() override {
    tmux_rig::LocalShellTmux::SetUp();
    if (IsSkipped()) return;
    vantel::testing::ScopedEnv env("HOME", home_.path());
    config_path_ = client_config::DefaultPath();
    client_config::Config cfg;
    cfg.ComposeDock = true;
    ASSERT_TRUE(client_config::Update(cfg).ok());
  }

  std::unique_ptr<TmuxRun> AttachAt(int cols, int rows) {
    return AttachFrom(home_.path(), StateDir(), cols, rows, home_.Join("stderr.txt"));
  }

  bool ResizeLogged(const std::string& size, std::size_t after = 0) {
    const std::vector<std::string> r = Resizes();
    for (std::size_t i = after; i < r.size(); ++i) {
      if (r[i] == size) return true;
    }
    return false;
  }

  static std::vector<std::string> Rows(const std::string& screen) { return base::strings::Split(screen, "\n"); }

  std::string config_path_;
};

TEST_F(DockTmux, TheStripKeepsItsRowsAcrossResizesAndTheToggleTurnsItOff) {
  std::unique_ptr<TmuxRun> run = AttachAt(80, 30);
  ASSERT_TRUE(Eventually([&] { return !PtyInitLines().empty(); })) << run->Screen();
  // The remote gets the rows above a one-row box.
  EXPECT_NE(PtyInitLines()[0].find("\"rows\":25"), std::string::npos) << PtyInitLines()[0];
  ASSERT_TRUE(run->WaitForScreen("ctrl+] → remote")) << run->Screen();

  ASSERT_TRUE(run->ResizeWindow(80, 25));
  EXPECT_TRUE(Eventually([&] { return ResizeLogged("80x20"); })) << base::strings::Join(Resizes(), " ");
  ASSERT_TRUE(run->ResizeWindow(80, 30));
  EXPECT_TRUE(Eventually([&] { return ResizeLogged("80x25"); })) << base::strings::Join(Resizes(), " ");

  // Typed into the docked box, the line runs in the shell; its output
  // scrolls above the strip only.
  ASSERT_TRUE(run->WaitForScreen("ctrl+] → remote")) << run->Screen();
  run->SendKeys({"seq 200", "Enter"});
  // The shell prints its prompt after the last line of output, in a write
  // of its own: a busy machine may show the one without the other.
  ASSERT_TRUE(Eventually([&] {
    const std::vector<std::string> rows = Rows(run->Screen());
    return rows.size() >= 30 && rows[23] == "200" && rows[24].starts_with("$");
  })) << run->Screen() << vantel::testing::ReadFileOrEmpty(home_.Join("stderr.txt"));
  {
    const std::vector<std::string> rows = Rows(run->Screen());
    // The prompt on the last row above the strip; the box on the five below.
    EXPECT_TRUE(rows[24].starts_with("$")) << run->Screen();
    EXPECT_NE(rows[27].find(" shell · s1 "), std::string::npos) << run->Screen();
    EXPECT_TRUE(rows[28].starts_with("❯")) << run->Screen();
    EXPECT_NE(rows[29].find("ctrl+] → remote"), std::string::npos) << run->Screen();
  }

  // A flood of output comes in many frames, each wrapped in the strip's
  // sequences on its way out: the rows above the strip end as a plain
  // terminal of their height shows the flood's end, and the strip stays.
  run->SendKeys({"seq 100000", "Enter"});
  ASSERT_TRUE(Eventually([&] {
    const std::vector<std::string> rows = Rows(run->Screen());
    return rows.size() >= 30 && rows[23] == "100000" && rows[24].starts_with("$");
  })) << run->Screen() << vantel::testing::ReadFileOrEmpty(home_.Join("stderr.txt"));
  {
    const std::vector<std::string> rows = Rows(run->Screen());
    for (int r = 0; r < 23; ++r) EXPECT_EQ(rows[r], std::to_string(100000 - 23 + r)) << run->Screen();
    EXPECT_NE(rows[27].find(" shell · s1 "), std::string::npos) << run->Screen();
    EXPECT_TRUE(rows[28].starts_with("❯")) << run->Screen();
    EXPECT_NE(rows[29].find("ctrl+] → remote"), std::string::npos) << run->Screen();
  }

  // Alt+Ctrl+] turns the dock off: the remote gets every row, and the
  // setting is saved.
  const std::size_t before = Resizes().size();
  run->SendKeys({"M-C-]"});
  EXPECT_TRUE(Eventually([&] { return ResizeLogged("80x30", before); })) << base::strings::Join(Resizes(), " ");
  EXPECT_TRUE(Eventually([&] {
    return vantel::testing::ReadFileOrEmpty(config_path_).find("\"compose_dock\": false") != std::string::npos ||
           vantel::testing::ReadFileOrEmpty(config_path_).find("\"compose_dock\":false") != std::string::npos;
  })) << vantel::testing::ReadFileOrEmpty(config_path_);
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("ctrl+] → remote") == std::string::npos; }))
      << run->Screen();
  // Keys go to the shell again, at its cursor: the line lands right below
  // the last output.
  run->SendKeys({"echo af''ter", "Enter"});
  ASSERT_TRUE(Eventually([&] {
    const std::vector<std::string> rows = Rows(run->Screen());
    return rows.size() >= 30 && rows[24] == "$ echo af''ter" && rows[25] == "after";
  })) << run->Screen();
}

TEST_F(DockTmux, UnderTwentyRowsThereIsNoDockUntilTheTerminalGrows) {
  std::unique_ptr<TmuxRun> run = AttachAt(80, 19);
  ASSERT_TRUE(Eventually([&] { return !PtyInitLines().empty(); })) << run->Screen();
  EXPECT_NE(PtyInitLines()[0].find("\"rows\":19"), std::string::npos) << PtyInitLines()[0];
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  EXPECT_EQ(run->Screen().find("ctrl+] → remote"), std::string::npos) << run->Screen();

  ASSERT_TRUE(run->ResizeWindow(80, 20));
  EXPECT_TRUE(Eventually([&] { return ResizeLogged("80x15"); })) << base::strings::Join(Resizes(), " ");
  EXPECT_TRUE(run->WaitForScreen("ctrl+] → remote")) << run->Screen();
}

TEST_F(DockTmux, ALongLineGrowsTheBoxAndANestedClientGetsEveryRow) {
  std::unique_ptr<TmuxRun> run = AttachAt(80, 30);
  ASSERT_TRUE(run->WaitForScreen("ctrl+] → remote")) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();

  // A line that wraps grows the box to eight input rows in one step; the
  // remote follows; emptied, the box is one row again.
  std::size_t before = Resizes().size();
  run->SendKeys({std::string(100, 'x')});
  EXPECT_TRUE(Eventually([&] { return ResizeLogged("80x18", before); })) << base::strings::Join(Resizes(), " ");
  before = Resizes().size();
  run->SendKeys({"Escape"});
  EXPECT_TRUE(Eventually([&] { return ResizeLogged("80x25", before); })) << base::strings::Join(Resizes(), " ");

  // A nested client: the dock steps aside and the remote gets every row;
  // when it leaves, the strip comes back with the line typed before.
  before = Resizes().size();
  run->SendKeys({"printf '\\033]5227;nest=1\\007'", "Enter"});
  EXPECT_TRUE(Eventually([&] { return ResizeLogged("80x30", before); })) << base::strings::Join(Resizes(), " ");
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("ctrl+] → remote") == std::string::npos; }))
      << run->Screen();
  before = Resizes().size();
  run->SendKeys({"printf '\\033]5227;nest=0\\007'", "Enter"});
  EXPECT_TRUE(Eventually([&] { return ResizeLogged("80x25", before); })) << base::strings::Join(Resizes(), " ");
  EXPECT_TRUE(run->WaitForScreen("ctrl+] → remote")) << run->Screen();
}

TEST_F(DockTmux, APanelInTheDockGrowsTheStripWithoutResizingTheRemote) {
  std::unique_ptr<TmuxRun> run = AttachAt(80, 30);
  ASSERT_TRUE(run->WaitForScreen("ctrl+] → remote")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));
  const std::size_t before = Resizes().size();
  ASSERT_FALSE(daemon_->Command("join-request s1 phone"));
  ASSERT_TRUE(run->WaitForScreen("phone (viewer) wants to watch this session")) << run->Screen();
  {
    const std::vector<std::string> rows = Rows(run->Screen());
    // Bottom up: the box on rows 26 to 30, the panel right above it.
    EXPECT_NE(rows[29].find("ctrl+] → remote"), std::string::npos) << run->Screen();
    EXPECT_NE(rows[24].find("←/→ ⏎ · y/n"), std::string::npos) << run->Screen();
  }
  run->SendKeys({"n"});
  ASSERT_TRUE(Eventually([&] { return Noted("room session.join.refuse req 1"); }));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("wants to watch") == std::string::npos; }))
      << run->Screen();
  EXPECT_TRUE(run->WaitForScreen("ctrl+] → remote")) << run->Screen();
  // The panel's rows never reached the remote's size.
  EXPECT_EQ(Resizes().size(), before) << base::strings::Join(Resizes(), " ");
}

}  // namespace
}  // namespace dock_tmux_test
}  // namespace vantel::app::dock
