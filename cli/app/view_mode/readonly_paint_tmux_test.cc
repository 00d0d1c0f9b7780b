// Whole-process test of the read-only paint: the program on a real terminal
// of a private tmux server, writing to a shell of the daemon stand-in with
// kept rows, then the terminal made shorter than the kept rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"

namespace vantel::app::view_mode {
namespace readonly_paint_tmux_test {
namespace {

using vantel::testing::Eventually;
using verb_kit::testing::TmuxRun;

class ReadOnlyPaintTmux : public tmux_rig::LocalShellTmux, public ::testing::WithParamInterface<std::string> {
 protected:
  std::string Scenario() const override {
    std::string s = tmux_rig::kLocalShellScenario;
    const std::string version = R"("daemon_version": "v0.5.0")";
    s.replace(s.find(version), version.size(), R"("daemon_version": ")" + GetParam() + "\"");
    const std::string rows = R"("rows": 24)";
    s.replace(s.find(rows), rows.size(), R"("rows": 50)");
    return s;
  }

  void KeepRows() {
    vantel::testing::ScopedEnv env("HOME", home_.path());
    client_config::Config cfg;
    cfg.KeepRows = true;
    auto saved = client_config::Update(cfg);
    ASSERT_TRUE(saved.ok()) << saved.error().Text();
  }

  // The repaint requests the stand-in read.
  int RepaintRequests() { return static_cast<int>(daemon_->FramesIn(protocol::pty::kRepaintRequest).size()); }

  static std::vector<std::string> Lines(const std::string& screen) {
    std::vector<std::string> out = base::strings::Split(screen, "\n");
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }
};

TEST_P(ReadOnlyPaintTmux, AShorterTerminalShowsTheKeptRowsAroundTheCursor) {
  KeepRows();
  auto run = std::make_unique<TmuxRun>(
      home_.path(), std::vector<std::string>{"local", "-s", "s1"},
      std::vector<std::string>{"USER=dev", "VANTEL_STATE_DIR=" + StateDir(), "SHELL=/bin/sh"},
      verb_kit::testing::TmuxOptions{.cols = 80, .rows = 50});
  ASSERT_TRUE(run->started());
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return run->Query("#{pane_title}").starts_with("\xE2\x97\x8F "); }));
  const int before = RepaintRequests();

  ASSERT_TRUE(run->ResizeWindow(80, 30));
  ASSERT_TRUE(run->WaitForQuery("#{window_height}", "30"));
  // The pty keeps its 50 rows: the shell fills them, then its prompt goes
  // to row 40, which a 30-row terminal could not show by itself.
  run->SendKeys({"printf '\\033[H\\033[2J'; i=1; while [ $i -le 49 ]; do echo row$i; i=$((i+1)); done; "
                 "printf '\\033[40;1H'",
                 "Enter"});
  std::vector<std::string> rows;
  const bool shown = Eventually([&] {
    rows = Lines(run->Capture({}));
    return rows.size() == 30 && rows[29] == "$ w40";
  });
  ASSERT_TRUE(shown) << run->Screen();
  // The 30 rows around the cursor: rows 11 to 40 of the pty.
  for (int i = 0; i < 29; ++i) EXPECT_EQ(rows[static_cast<std::size_t>(i)], "row" + std::to_string(11 + i)) << i;
  EXPECT_EQ(run->Query("#{cursor_y}"), "29");

  if (GetParam() == "v0.1.52") {
    EXPECT_EQ(RepaintRequests() - before, 0);
  } else {
    // The resize's repaint is asked once its size has settled, which on a
    // loaded machine can be after the rows above are shown.
    EXPECT_TRUE(Eventually([&] { return RepaintRequests() - before >= 1; }));
    EXPECT_EQ(RepaintRequests() - before, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Daemons, ReadOnlyPaintTmux, ::testing::Values("v0.1.53", "v0.1.52"),
                         [](const auto& info) { return info.param == "v0.1.53" ? "Repaints" : "TooOld"; });

}  // namespace
}  // namespace readonly_paint_tmux_test
}  // namespace vantel::app::view_mode
