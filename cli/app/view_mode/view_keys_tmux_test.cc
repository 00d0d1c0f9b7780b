// Whole-process tests of the view keys and the mouse in an attach that
// views: the writer on one tmux terminal 120 columns wide, the viewer on
// another of 80, both attached to one shell of the daemon stand-in. The
// viewer's arrows, g, the wheel and taps move its copy of the writer's
// screen, and none of them reaches the shell.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/app/view_core/view_band.h"

namespace vantel::app::view_mode {
namespace view_keys_tmux_test {
namespace {

using vantel::testing::Eventually;
using verb_kit::testing::TmuxRun;

// The writer holds write for an hour after its last key: a viewer's take
// always asks through the take box.
constexpr std::string_view kScenario = R"({
  "daemon_version": "v0.5.0",
  "auth": "required",
  "login": {"unknown_keys": "accept"},
  "control": {"session.*": {"reply": {"sessions": [
    {"sid": "s1", "name": "shell", "shell": "sh", "cols": 80, "rows": 24, "state": "running", "alive": true}
  ]}}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}, "writers": {"take": "request", "idle_after": 3600}}
})";

// send-keys arguments that write bytes to the pane in one write.
std::vector<std::string> Hex(std::string_view bytes) {
  std::vector<std::string> out{"-H"};
  for (unsigned char c : bytes) out.push_back(base::Sprintf("%02x", c));
  return out;
}

std::vector<std::string> Rows(const std::string& screen) { return base::strings::Split(screen, "\n"); }

std::string RowAt(const std::string& screen, std::size_t i) {
  const std::vector<std::string> rows = Rows(screen);
  return i < rows.size() ? std::string(base::strings::TrimSpace(rows[i])) : std::string();
}

// The 1-based terminal column where text starts on a row (every character
// before it one cell wide), 0 when absent.
int ColumnOf(const std::string& row, const std::string& text) {
  const std::size_t at = row.find(text);
  if (at == std::string::npos) return 0;
  int col = 1;
  for (std::size_t i = 0; i < at; ++i) {
    if ((static_cast<unsigned char>(row[i]) & 0xc0) != 0x80) ++col;
  }
  return col;
}

// The texts every paint drew on terminal row 2, in order.
std::vector<std::string> PaintedRow2(const std::string& out) {
  std::vector<std::string> got;
  const std::string from = "\x1b[2;1H";
  std::size_t at = 0;
  while ((at = out.find(from, at)) != std::string::npos) {
    at += from.size();
    const std::size_t end = out.find("\x1b[3;1H", at);
    if (end == std::string::npos) break;
    got.push_back(std::string(base::strings::TrimSpace(view_core::StripSGR(out.substr(at, end - at)))));
    at = end;
  }
  return got;
}

class ViewKeysTmux : public tmux_rig::LocalShellTmux {
 protected:
  std::string Scenario() const override { return std::string(kScenario); }

  void SetUpViewerHome() {
    const std::string user_dir = viewer_home_.Join(std::string(build_channel::Names().UserDir));
    const std::string data_dir = user_dir + "/" + std::string(build_channel::Names().UserDataDir);
    ASSERT_FALSE(base::MkdirAll(data_dir, 0700));
    ASSERT_FALSE(base::Symlink(daemon_->socket_path(), data_dir + "/local.sock"));
  }

  int CountNotes(const std::string& note) {
    int n = 0;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return 0;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "note" && l.note == note) ++n;
    }
    return n;
  }

  bool Sent(const std::string& verb) {
    auto log = daemon_->FrameLog();
    if (!log.ok()) return false;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "control" && l.dir == "in" && l.verb == verb) return true;
    }
    return false;
  }

  // Input frames the viewer's stream sent (the stand-in drops each).
  int ViewerInputs() { return CountNotes("input dropped from a viewer"); }

  vantel::testing::TempDir viewer_home_;
  std::unique_ptr<TmuxRun> writer_;
  std::unique_ptr<TmuxRun> viewer_;
};

TEST_F(ViewKeysTmux, ArrowsWheelAndTapsMoveTheViewAndNothingReachesTheShell) {
  writer_ = AttachFrom(home_.path(), StateDir(), 120, 30);
  ASSERT_TRUE(writer_->WaitForScreen("$ ")) << writer_->Screen();
  ASSERT_TRUE(Eventually([&] { return CountNotes("watch started") >= 1; }));
  // Forty numbered rows, then a ruler over the writer's whole width: a's,
  // then b's, then c's, forty each.
  writer_->SendKeys({"seq -f 'row%g' 1 40", "Enter"});
  // The ruler's command is typed at the next prompt: typed ahead while seq
  // still runs, the terminal echoes it early and the ruler starts beside the
  // prompt, wrapping at the writer's last column.
  ASSERT_TRUE(Eventually([&] {
    const std::vector<std::string> rows = Rows(writer_->Screen());
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
      if (base::strings::TrimSpace(rows[i]) == "row40" && base::strings::TrimSpace(rows[i + 1]) == "$") return true;
    }
    return false;
  })) << writer_->Screen();
  writer_->SendKeys({"printf 'a%.0s' $(seq 40); printf 'b%.0s' $(seq 40); printf 'c%.0s' $(seq 40); echo", "Enter"});
  const std::string a = std::string(40, 'a'), b = std::string(40, 'b'), c = std::string(40, 'c');
  ASSERT_TRUE(writer_->WaitForScreen(a + b + c)) << writer_->Screen();

  SetUpViewerHome();
  viewer_ = AttachFrom(viewer_home_.path(), viewer_home_.Join("state"), 80, 24);
  ASSERT_TRUE(Eventually([&] { return CountNotes("pty attach sid s1 from_offset 0") >= 2 && CountNotes("watch started") >= 2; }));
  // The viewer shows the writer's first 80 columns, following its cursor.
  ASSERT_TRUE(viewer_->WaitForScreen(a + b)) << viewer_->Screen();
  ASSERT_TRUE(viewer_->WaitForScreen("⏎ take")) << viewer_->Screen();
  // The first row of the view once the viewer has settled: the view may be
  // painted afresh while it starts, the band over nothing yet for a moment.
  std::string first;
  ASSERT_TRUE(Eventually([&] {
    first = RowAt(viewer_->Screen(), 1);
    return first.starts_with("row");
  })) << viewer_->Screen();
  const int n = std::stoi(first.substr(3));
  ASSERT_GT(n, 6) << viewer_->Screen();
  auto row = [](int i) { return "row" + std::to_string(i); };
  auto top_is = [&](int i) { return Eventually([&] { return RowAt(viewer_->Screen(), 1) == row(i); }); };

  // Up Up in one read: two rows up, in one paint.
  const std::string piped = viewer_home_.Join("piped.bin");
  ASSERT_TRUE(viewer_->PipeOutput(piped));
  ASSERT_TRUE(viewer_->SendKeys(Hex("\x1b[A\x1b[A")));
  ASSERT_TRUE(top_is(n - 2)) << viewer_->Screen();
  EXPECT_NE(RowAt(viewer_->Screen(), 0).find("scrolled · tap or g to follow"), std::string::npos)
      << viewer_->Screen();
  ASSERT_TRUE(Eventually([&] {
    const std::vector<std::string> painted = PaintedRow2(vantel::testing::ReadFileOrEmpty(piped));
    return !painted.empty() && painted.back() == row(n - 2);
  })) << base::Quote(vantel::testing::ReadFileOrEmpty(piped));
  for (const std::string& painted : PaintedRow2(vantel::testing::ReadFileOrEmpty(piped))) {
    EXPECT_NE(painted, row(n - 1)) << "a paint between the two keys";
  }

  // g follows the writer's cursor again.
  ASSERT_TRUE(viewer_->SendKeys({"g"}));
  ASSERT_TRUE(top_is(n)) << viewer_->Screen();
  ASSERT_TRUE(viewer_->WaitForScreen("⏎ take")) << viewer_->Screen();

  // A wheel notch down scrolls three rows.
  ASSERT_TRUE(viewer_->SendKeys(Hex("\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A")));
  ASSERT_TRUE(top_is(n - 5)) << viewer_->Screen();
  ASSERT_TRUE(viewer_->SendKeys(Hex("\x1b[<65;10;10M")));
  ASSERT_TRUE(top_is(n - 2)) << viewer_->Screen();
  ASSERT_TRUE(viewer_->SendKeys({"g"}));
  ASSERT_TRUE(top_is(n)) << viewer_->Screen();

  // A tap in the middle third pans nothing: once the Up after it shows, the
  // ruler still starts at the writer's first column.
  ASSERT_TRUE(viewer_->SendKeys(Hex("\x1b[<0;40;5M\x1b[<0;40;5m")));
  ASSERT_TRUE(viewer_->SendKeys(Hex("\x1b[A")));
  ASSERT_TRUE(top_is(n - 1)) << viewer_->Screen();
  EXPECT_NE(viewer_->Screen().find(a + b), std::string::npos) << viewer_->Screen();
  // A tap near the right edge pans right, as far as the writer's last 80
  // columns.
  ASSERT_TRUE(viewer_->SendKeys(Hex("\x1b[<0;65;5M\x1b[<0;65;5m")));
  ASSERT_TRUE(viewer_->WaitForScreen(b + c)) << viewer_->Screen();
  EXPECT_EQ(RowAt(viewer_->Screen(), 1), "") << "the numbered rows are left of the view";
  // Near the left edge, back to the first column.
  ASSERT_TRUE(viewer_->SendKeys(Hex("\x1b[<0;16;5M\x1b[<0;16;5m")));
  ASSERT_TRUE(viewer_->WaitForScreen(a + b)) << viewer_->Screen();
  ASSERT_TRUE(viewer_->SendKeys({"g"}));
  ASSERT_TRUE(top_is(n)) << viewer_->Screen();
  ASSERT_TRUE(viewer_->WaitForScreen("⏎ take")) << viewer_->Screen();

  EXPECT_EQ(ViewerInputs(), 0);
  EXPECT_FALSE(Sent("session.take"));

  // A tap on the band's "⏎ take" asks for write through the take box.
  const int take_col = ColumnOf(Rows(viewer_->Screen())[0], "⏎ take");
  ASSERT_GT(take_col, 0) << viewer_->Screen();
  const std::string tap = "\x1b[<0;" + std::to_string(take_col + 2) + ";1M";
  ASSERT_TRUE(viewer_->SendKeys(Hex(tap + "\x1b[<0;" + std::to_string(take_col + 2) + ";1m")));
  ASSERT_TRUE(viewer_->WaitForScreen("⇄ take over")) << viewer_->Screen();
  ASSERT_TRUE(viewer_->SendKeys({"Escape"}));
  ASSERT_TRUE(Eventually([&] { return viewer_->Screen().find("⇄ take over") == std::string::npos; }))
      << viewer_->Screen();
  EXPECT_FALSE(Sent("session.take"));
  EXPECT_EQ(ViewerInputs(), 0);
  // The writer's shell saw none of it.
  EXPECT_EQ(writer_->Screen().find("$ g"), std::string::npos) << writer_->Screen();
}

}  // namespace
}  // namespace view_keys_tmux_test
}  // namespace vantel::app::view_mode
