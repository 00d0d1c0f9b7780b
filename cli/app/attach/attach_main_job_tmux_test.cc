// The main job as the run command sets it up, as whole processes: the
// program under tmux against the daemon stand-in playing the checked-in run
// scenario (standin/scenarios/run.json: a real interactive shell). A line
// composed in the box runs on that shell; a second client opened to view
// names the writer and counts the viewers; doctor says a client is attached
// while one is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/config/build_version/build_version.h"
#include "standin/harness.h"

namespace vantel::app::attach {
namespace attach_main_job_tmux_test {
namespace {

using vantel::testing::Eventually;
using verb_kit::testing::TmuxRun;

// Whether the screen has a row that reads exactly text (blanks trimmed).
bool HasRow(const std::string& screen, const std::string& text) {
  for (const std::string& row : base::strings::Split(screen, "\n")) {
    if (base::strings::TrimSpace(row) == text) return true;
  }
  return false;
}

// The session scripts/run opens: the run scenario's first.
constexpr const char* kRunSid = "5e1f0c3a9b2d4e6f8a7c1b3d5f6e9a02";

class MainJobTmux : public tmux_rig::LocalShellTmux {
 protected:
  // The run scenario as checked in, its shell made bash where there is one
  // (the shell whose bracketed paste left a composed line waiting) and its
  // start files kept out of the way.
  std::string Scenario() const override {
    base::Result<std::string> text = base::ReadFile(vantel::testing::SourceDir() + "/standin/scenarios/run.json");
    EXPECT_TRUE(text.ok());
    if (!text.ok()) return "{}";
    const std::string env = R"("env": {"PS1": "$ "})";
    EXPECT_NE(text->find(env), std::string::npos) << *text;
    EXPECT_NE(text->find(R"("sid": ")" + std::string(kRunSid) + "\""), std::string::npos) << *text;
    const std::string shell = base::LookPath("bash").ok() ? "/bin/bash" : "/bin/sh";
    return base::strings::ReplaceAll(
        *text, env, R"("env": {"PS1": "$ ", "SHELL": ")" + shell + R"(", "HOME": ")" + home_.Join("remote") + R"("})");
  }

  // The client as the run command starts it on the scenario's first
  // session, with more flags.
  std::unique_ptr<TmuxRun> Client(const std::vector<std::string>& more = {}, int cols = 80, int rows = 24) {
    std::vector<std::string> args{"local", "-s", kRunSid};
    args.insert(args.end(), more.begin(), more.end());
    auto run = std::make_unique<TmuxRun>(home_.path(), args,
                                         std::vector<std::string>{"USER=dev", "VANTEL_STATE_DIR=" + StateDir()},
                                         verb_kit::testing::TmuxOptions{.cols = cols, .rows = rows});
    EXPECT_TRUE(run->started());
    return run;
  }

  // The writing client, attached, its shell's prompt drawn (whatever the
  // shell's system start files make of it).
  std::unique_ptr<TmuxRun> Writer() {
    auto run = Client();
    EXPECT_TRUE(Eventually([&] {
      return Noted("pty attach sid " + std::string(kRunSid) + " from_offset 0") && !base::strings::TrimSpace(run->Screen()).empty();
    })) << run->Screen();
    return run;
  }
};

TEST_F(MainJobTmux, AComposedLineRunsOnTheShell) {
  auto run = Writer();
  ASSERT_TRUE(run->SendKeys({"C-]"}));
  ASSERT_TRUE(run->WaitForScreen("❯")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "echo composed-line"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  // The shell ran it: its output stands on a row of its own.
  EXPECT_TRUE(Eventually([&] { return HasRow(run->Screen(), "composed-line"); })) << run->Screen();
}

TEST_F(MainJobTmux, AViewerNamesTheWriterAndCountsTheViewers) {
  auto writer = Writer();
  auto viewer = Client({"--view"}, 100, 30);
  ASSERT_TRUE(viewer->WaitForScreen("viewing")) << viewer->Screen();
  // The writer is named (by its device), and the viewer itself is counted.
  EXPECT_TRUE(viewer->WaitForScreen(" · 1 viewers")) << viewer->Screen();
  const std::string status = base::strings::Split(viewer->Screen(), "\n").front();
  EXPECT_NE(status.find("writer: "), std::string::npos) << status;
  EXPECT_EQ(status.find("writer: none"), std::string::npos) << status;
}

TEST_F(MainJobTmux, DoctorSaysAClientIsAttachedWhileOneIs) {
  auto writer = Writer();
  auto run = std::make_unique<TmuxRun>(home_.path(), std::vector<std::string>{"doctor"},
                                       std::vector<std::string>{"USER=dev", "VANTEL_STATE_DIR=" + StateDir()},
                                       verb_kit::testing::TmuxOptions{.cols = 160, .rows = 60});
  ASSERT_TRUE(run->started());
  ASSERT_TRUE(run->WaitForScreen("holder ")) << run->Screen();
  const std::string want = "client " + build_version::Short(build_version::Version());
  EXPECT_TRUE(run->WaitForScreen(want)) << run->Screen();
  // The attached session's row names the client; the scenario's other
  // session has none.
  std::string shell_row;
  for (const std::string& row : base::strings::Split(run->Screen(), "\n")) {
    if (base::strings::HasPrefix(base::strings::TrimSpace(row), "shell ")) shell_row = row;
  }
  EXPECT_NE(shell_row.find(want), std::string::npos) << run->Screen();
  EXPECT_EQ(shell_row.find("client detached"), std::string::npos) << run->Screen();
  // Every login's hello said which build speaks.
  auto log = daemon_->FrameLog();
  ASSERT_TRUE(log.ok());
  int hellos = 0;
  for (const standin::FrameLogLine& l : *log) {
    if (l.kind != "auth" || l.dir != "in" || l.raw.find("auth.hello") == std::string::npos) continue;
    ++hellos;
    EXPECT_NE(l.raw.find("client_version"), std::string::npos) << l.raw;
    EXPECT_NE(l.raw.find(std::string(build_version::Version())), std::string::npos) << l.raw;
  }
  EXPECT_GE(hellos, 2);
}

}  // namespace
}  // namespace attach_main_job_tmux_test
}  // namespace vantel::app::attach
