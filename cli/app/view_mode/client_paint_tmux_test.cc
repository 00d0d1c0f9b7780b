// The whole program on a real terminal of a private tmux server, attached to
// a shell of the daemon stand-in: the lines of the launching shell kept above
// the remote screen, and client painting showing what the plain bytes show.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"

namespace vantel::app::view_mode {
namespace client_paint_tmux_test {
namespace {

using vantel::testing::Eventually;
using verb_kit::testing::TmuxRun;

// Runs the program in a private tmux pane against a local shell session. A test stores the
// painting setting first and launches afterwards, since the setting is loaded for the whole
// attach. The pane is then captured as text and split into rows.
class PaintTmux : public tmux_rig::LocalShellTmux {
 protected:
  // The before command runs in the launching shell, so whatever it prints is already on the screen
  // when the program attaches. The pane starts at 80 by 24.
  std::unique_ptr<TmuxRun> Launch(const std::string& before = "") {
    auto run = std::make_unique<TmuxRun>(
        home_.path(), std::vector<std::string>{"local", "-s", "s1"},
        std::vector<std::string>{"USER=dev", "VANTEL_STATE_DIR=" + StateDir(), "SHELL=/bin/sh"},
        verb_kit::testing::TmuxOptions{.cols = 80, .rows = 24, .before = before});
    EXPECT_TRUE(run->started());
    return run;
  }

  void SetClientPaint(bool on) {
    // Update is given no path, so HOME leads it to the same directory that Launch hands to the
    // program. The old value returns when the scope ends.
    vantel::testing::ScopedEnv env("HOME", home_.path());
    client_config::Config cfg;
    cfg.ClientPaint = on;
    auto saved = client_config::Update(cfg);
    ASSERT_TRUE(saved.ok()) << saved.error().Text();
  }

  // The file is not executable, so the tests run it through sh.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = home_.Join(name);
    EXPECT_FALSE(base::WriteFile(path, body, 0600));
    return path;
  }

  static std::vector<std::string> Lines(const std::string& screen) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // A final line break adds no empty row, while blank rows in between are kept: "a\n\nb\n" gives
    // "a", "" and "b".
    while (start <= screen.size()) {
      const std::size_t nl = screen.find('\n', start);
      if (nl == std::string::npos) {
        if (start < screen.size()) out.push_back(screen.substr(start));
        break;
      }
      out.push_back(screen.substr(start, nl - start));
      start = nl + 1;
    }
    return out;
  }
};

TEST_F(PaintTmux, LinesAboveTheLaunchingCursorStayUntilTheRemoteClears) {
  // Plain bytes shifted down, and a painted viewport placed below the kept
  // lines, keep the same rows.
  for (bool paint : {false, true}) {
    SCOPED_TRACE(paint ? "painted" : "plain");
    SetClientPaint(paint);
    // Twelve lines: the cursor is on row 13 when the program starts.
    std::unique_ptr<TmuxRun> run =
        Launch("printf '\\033[H\\033[2J'; i=1; while [ $i -le 12 ]; do echo kept$i; i=$((i+1)); done");
    ASSERT_TRUE(run->WaitForScreen("$")) << run->Screen();
    // The prompt on row 5 shows that the remote screen has been placed below the kept lines; the
    // size is tested first so that a short capture is not indexed past its end.
    ASSERT_TRUE(Eventually([&] { return Lines(run->Capture({})).size() > 5 && Lines(run->Capture({}))[5] == "$"; }))
        << run->Screen();
    std::vector<std::string> rows = Lines(run->Capture({}));
    // Of the twelve lines the last five stay, so rows 0 to 4 read kept8 to kept12.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rows[static_cast<std::size_t>(i)], "kept" + std::to_string(8 + i)) << i;

    // The clear has to come from the remote shell. PrepareFrame passes a painted frame to
    // NoteFullClear and a plain one to ShiftFirstOpen, and on either way the prompt must end up on
    // the top row.
    run->SendKeys({"printf '\\033[2J\\033[H'", "Enter"});
    ASSERT_TRUE(Eventually([&] { return Lines(run->Capture({})).front() == "$"; })) << run->Screen();
    EXPECT_EQ(run->Screen().find("kept"), std::string::npos) << run->Screen();
  }
}

TEST_F(PaintTmux, PaintedScreenIsTheScreenTheBytesDraw) {
  // Fifteen words of seven columns make 105, so that line wraps at 80. The alternate screen is
  // entered and left again, so the capture must show the primary screen restored.
  const std::string part1 = Script("part1.sh",
                                   "printf '\\033[H\\033[2J'\n"
                                   "printf '\\033[31mred\\033[0m \\033[1;4mbold under\\033[0m \\033[38;5;208mamber\\033[0m\\n'\n"
                                   "printf 'wide \\344\\270\\255\\346\\226\\207 text\\n'\n"
                                   "i=0; while [ $i -lt 15 ]; do printf 'long%02d ' $i; i=$((i+1)); done; echo\n"
                                   "printf '\\033[?1049h\\033[H\\033[2Jfull screen\\033[5;10Hboxed\\033[0m'\n"
                                   "printf '\\033[?1049l'\n"
                                   "printf 'P1%s\\n' DONE\n");
  // Starts with a clear, so the second capture does not depend on how older rows were rearranged
  // by the resize. Twelve words of eight columns make 96 and wrap at 60.
  const std::string part2 = Script("part2.sh",
                                   "printf '\\033[H\\033[2J'\n"
                                   "printf '\\033[32mgreen\\033[0m after the resize \\344\\270\\255\\n'\n"
                                   "i=0; while [ $i -lt 12 ]; do printf 'again%02d ' $i; i=$((i+1)); done; echo\n"
                                   "printf 'P2%s\\n' DONE\n");
  // The first index is plain or painted, the second before or after the resize.
  std::vector<std::string> seen[2][2];
  for (int paint = 0; paint < 2; ++paint) {
    SetClientPaint(paint == 1);
    std::unique_ptr<TmuxRun> run = Launch("printf '\\033[H\\033[2J'");
    // A painted row ends at its last drawn cell: the prompt's blank is not
    // kept.
    ASSERT_TRUE(run->WaitForScreen("$")) << run->Screen();
    const std::string piped = home_.Join("pane-output-" + std::to_string(paint));
    // Piping starts before the script runs, so the file holds its alternate screen sequences if
    // they reach the terminal.
    ASSERT_TRUE(run->PipeOutput(piped));
    run->SendKeys({"sh " + part1, "Enter"});
    // The marker followed by a prompt means the script has ended and the shell is ready again.
    ASSERT_TRUE(Eventually([&] { return run->Capture({}).find("P1DONE\n$") != std::string::npos; }))
        << run->Screen();
    // With -e the capture keeps colours and attributes, so the comparison covers pens as well as
    // text.
    seen[paint][0] = Lines(run->Capture({"-e"}));
    // Painted, the remote program's own bytes never reach the terminal.
    EXPECT_EQ(vantel::testing::ReadFileOrEmpty(piped).find("\x1b[?1049h") == std::string::npos, paint == 1);
    const std::size_t resizes = Resizes().size();
    ASSERT_TRUE(run->ResizeWindow(60, 20));
    // The count taken before the resize rules out an earlier entry. Running the script before the
    // shell has its new size could wrap the text at 80 columns.
    ASSERT_TRUE(Eventually([&] { return Resizes().size() > resizes && Resizes().back() == "60x20"; }));
    run->SendKeys({"sh " + part2, "Enter"});
    ASSERT_TRUE(Eventually([&] { return run->Capture({}).find("P2DONE\n$") != std::string::npos; }))
        << run->Screen();
    seen[paint][1] = Lines(run->Capture({"-e"}));
  }
  // The plain run is the reference that the painted run has to match.
  EXPECT_EQ(seen[1][0], seen[0][0]) << "before the resize";
  EXPECT_EQ(seen[1][1], seen[0][1]) << "after the resize";
}

}  // namespace
}  // namespace client_paint_tmux_test
}  // namespace vantel::app::view_mode
