// The composer in the whole program, on a real terminal (a private tmux
// server) attached to the stand-in's shell: Ctrl+] draws the box over the
// bottom rows, typed keys edit its line and reach no one, Escape gives the
// rows back and keys go to the shell again.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"

namespace vantel::app::attach {
namespace composer_draw_tmux_test {
namespace {

using vantel::testing::Eventually;
using verb_kit::testing::TmuxRun;

class ComposerDrawTmux : public tmux_rig::LocalShellTmux {};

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

// Growing the box by a row on a screen whose only line is the prompt takes
// a free row below it: the prompt stays on the top row, as nothing pushed it.
TEST_F(ComposerDrawTmux, ABoxGrownToTwoLinesKeepsThePromptOfAClearedScreen) {
  std::unique_ptr<TmuxRun> run = Attach();
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "clear"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(Eventually([&] {
    const std::string sc = run->Screen();
    return Row(sc, 1) == "$ " && Row(sc, 2).empty();
  })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"C-]"}));
  ASSERT_TRUE(Eventually([&] { return Row(run->Screen(), 23).starts_with("❯"); })) << run->Screen();
  ASSERT_TRUE(run->Command({"set-buffer", "echo x\n"}));
  ASSERT_TRUE(run->Command({"paste-buffer", "-p"}));
  std::string screen;
  ASSERT_TRUE(Eventually([&] {
    screen = run->Screen();
    return Row(screen, 22).starts_with("❯ echo x");
  })) << screen;
  EXPECT_EQ(Row(screen, 1), "$ ") << screen;
  // Below it, up to the box and its tip, nothing.
  for (int r = 2; r <= 18; ++r) EXPECT_EQ(Row(screen, r), "") << "row " << r << "\n" << screen;
}

// --- feedback that stays ------------------------------------------------------

// A command's answer in the open box stands until the next key, or for the
// five seconds of a one-shot status: the once-a-second repaint of the box
// keeps it.
struct FeedbackCase {
  std::string name;
  std::string line;  // submitted; "<file>" stands for a local file of 44 bytes
  std::string text;  // the answer the box shows
  friend void PrintTo(const FeedbackCase& c, std::ostream* os) { *os << c.name; }
};

class ComposerFeedbackTmux : public ComposerDrawTmux, public ::testing::WithParamInterface<FeedbackCase> {
 protected:
  std::string Scenario() const override {
    return R"({"daemon_version": "v0.5.0", "auth": "required",
  "login": {"unknown_keys": "accept", "result": {"upload_root": ")" +
           home_.Join("root") + R"("}},
  "control": {"session.*": {"reply": {"sessions": [
    {"sid": "s1", "name": "shell", "shell": "sh", "cols": 80, "rows": 24, "state": "running", "alive": true}
  ]}}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}, "shell": {"kind": "shell", "name": "sh"}}})";
  }
  // A wide pane, so that a long answer fits the hint row whole.
  int PaneCols() const override { return 120; }
};

TEST_P(ComposerFeedbackTmux, TheAnswerStaysUntilAKey) {
  const FeedbackCase& c = GetParam();
  ASSERT_FALSE(base::MkdirAll(home_.Join("root"), 0700));
  const std::string file = home_.Join("f44.txt");
  ASSERT_FALSE(base::WriteFile(file, std::string(44, 'x')));
  std::string line = c.line;
  if (const std::size_t at = line.find("<file>"); at != std::string::npos) line.replace(at, 6, file);

  std::unique_ptr<TmuxRun> run = Attach();
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"C-]"}));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("❯") != std::string::npos; })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", line}));
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen(c.text)) << run->Screen();
  // Sampled every 50 ms from its first showing until 4 s after the Enter
  // (the status lasts 5 s from its showing, which came after the Enter).
  using std::chrono::duration_cast, std::chrono::milliseconds, std::chrono::steady_clock;
  while (steady_clock::now() - sent < std::chrono::seconds(4)) {
    const std::string screen = run->Screen();
    ASSERT_NE(screen.find(c.text), std::string::npos)
        << "gone after " << duration_cast<milliseconds>(steady_clock::now() - sent).count() << " ms\n"
        << screen;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A key takes it away.
  ASSERT_TRUE(run->SendKeys({"-l", "z"}));
  EXPECT_TRUE(Eventually([&] { return run->Screen().find(c.text) == std::string::npos; })) << run->Screen();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ComposerFeedbackTmux,
    ::testing::Values(FeedbackCase{"DownloadBare", "/download", "usage: /download <remote path>"},
                      FeedbackCase{"DownloadMissing", "/download /no/such/file", "download: "},
                      FeedbackCase{"Upload", "/upload <file>", "uploaded 44.00B"},
                      FeedbackCase{"UploadMissing", "/upload /no/such/local/file", "upload: stat /no/such/local/file"}),
    [](const ::testing::TestParamInfo<FeedbackCase>& info) { return info.param.name; });

}  // namespace
}  // namespace composer_draw_tmux_test
}  // namespace vantel::app::attach
