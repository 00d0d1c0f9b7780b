// Whole-process tests of how an attach ends or is refreshed: the program on
// a real terminal of a private tmux server, the stand-in steered through its
// command channel (a close with a reason, a listed state), and what the
// stand-in and the connection log kept.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "core/protocol/pty_frame.h"
#include "standin/harness.h"

namespace vantel::app::attach_ends {
namespace attach_verdict_tmux_test {
namespace {

using vantel::testing::Eventually;
using verb_kit::testing::TmuxRun;

class VerdictTmux : public tmux_rig::LocalShellTmux {
 protected:
  // The pty init lines the stand-in received, as sent.
  std::vector<std::string> PtyInits() {
    std::vector<std::string> out;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "init" && l.dir == "in" && l.raw.find("\"kind\":\"pty\"") != std::string::npos) {
        out.push_back(l.raw);
      }
    }
    return out;
  }

  // The payloads of the pty frames of one type the stand-in read.
  std::vector<std::string> FramesIn(std::uint8_t type) { return daemon_->FramesIn(type); }

  std::vector<std::string> ConnLog() {
    std::vector<std::string> out;
    const std::string dir = StateDir() + "/logs";
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return out;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      for (const std::string& line : base::strings::Split(vantel::testing::ReadFileOrEmpty(dir + "/" + name), "\n")) {
        if (!line.empty()) out.push_back(line);
      }
    }
    ::closedir(d);
    return out;
  }

  // Whether the connection log has an event of that kind with that cause.
  bool Logged(const std::string& event, const std::string& cause) {
    for (const std::string& line : ConnLog()) {
      if (line.find("\"event\":\"" + event + "\"") != std::string::npos &&
          line.find("\"cause\":\"" + cause + "\"") != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // Attached, with the remote prompt on the pane.
  std::unique_ptr<TmuxRun> Attached() {
    std::unique_ptr<TmuxRun> run = Attach();
    EXPECT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
    return run;
  }

  std::string Log() { return base::strings::Join(ConnLog(), "\n"); }

  // The reconnect box is gone and the title says connected again: keys
  // reach the shell (while the box is up they start a draft instead).
  bool BackConnected(TmuxRun& run) {
    return Eventually([&] { return run.Query("#{pane_title}").starts_with("\xE2\x97\x8F "); });
  }
};

TEST_F(VerdictTmux, AWriterRefusedCloseReturnsToThePicker) {
  std::unique_ptr<TmuxRun> run = Attached();
  ASSERT_FALSE(daemon_->Command("close s1 writer refused"));
  EXPECT_TRUE(Eventually([&] { return Logged("picker", "writer_refused:writer_refused"); })) << Log();
  EXPECT_TRUE(Logged("closed", "writer_refused")) << Log();
  EXPECT_EQ(PtyInits().size(), 1u);
}

TEST_F(VerdictTmux, AnExitedCloseOfASessionStillListedLiveReconnects) {
  std::unique_ptr<TmuxRun> run = Attached();
  ASSERT_FALSE(daemon_->Command("state s1 live"));
  ASSERT_FALSE(daemon_->Command("close s1 exited"));
  ASSERT_TRUE(Eventually([&] { return PtyInits().size() == 2; })) << Log() << run->Screen();
  EXPECT_TRUE(Logged("closed", "exited")) << Log();
  ASSERT_TRUE(BackConnected(*run)) << run->Query("#{pane_title}");
  // The shell is the same one: the attach goes on.
  run->SendKeys({"echo sam''e", "Enter"});
  EXPECT_TRUE(run->WaitForScreen("\nsame")) << run->Screen();
  for (const std::string& line : ConnLog()) EXPECT_EQ(line.find("\"event\":\"picker\""), std::string::npos) << line;
}

TEST_F(VerdictTmux, RemoteExitAfterOutputEndsTheSession) {
  std::unique_ptr<TmuxRun> run = Attached();
  run->SendKeys({"echo ou''t", "Enter"});
  ASSERT_TRUE(run->WaitForScreen("\nout")) << run->Screen();
  run->SendKeys({"exit", "Enter"});
  EXPECT_TRUE(Eventually([&] { return Logged("picker", "session_ended:shell_exited"); })) << Log();
}

TEST_F(VerdictTmux, F5AsksForARepaintAndShiftF5Reattaches) {
  std::unique_ptr<TmuxRun> run = Attached();
  run->SendKeys({"F5"});
  ASSERT_TRUE(Eventually([&] { return !FramesIn(protocol::pty::kRepaintRequest).empty(); })) << run->Screen();
  EXPECT_EQ(FramesIn(protocol::pty::kRepaintRequest)[0], "\x01");

  run->SendKeys({"S-F5"});
  EXPECT_TRUE(Eventually([&] { return Logged("drop", "manual_refresh"); })) << Log();
  ASSERT_TRUE(Eventually([&] { return PtyInits().size() == 2; })) << Log() << run->Screen();
  EXPECT_NE(PtyInits()[1].find("\"from_offset\":"), std::string::npos) << PtyInits()[1];
  ASSERT_TRUE(BackConnected(*run)) << run->Query("#{pane_title}");
  run->SendKeys({"echo bac''k", "Enter"});
  EXPECT_TRUE(run->WaitForScreen("\nback")) << run->Screen();
}

}  // namespace
}  // namespace attach_verdict_tmux_test
}  // namespace vantel::app::attach_ends
