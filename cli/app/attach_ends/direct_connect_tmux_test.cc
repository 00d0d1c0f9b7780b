// The whole program on a real terminal of a private tmux server against the
// daemon stand-in on the local route: the take-over question before a direct
// attach of a session another client holds, and the start of a stopped
// session before (and during) its attach.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "standin/harness.h"

namespace vantel::app::attach_ends {
namespace direct_connect_tmux_test {
namespace {

using vantel::testing::Eventually;
using verb_kit::testing::TmuxRun;

std::string Scenario(const std::string& session, const std::string& program, const std::string& extra = "") {
  return R"({"auth": "required", "login": {"unknown_keys": "accept"},
      "control": {"session.*": {"reply": {)" +
         extra + R"("sessions": [)" + session + R"(]}}},
      "pty": {"program": )" +
         program + R"(, "env": {"PS1": "flow$ "}}})";
}

class DirectTmuxTest : public ::testing::Test {
 protected:
  void Start(const std::string& scenario) {
    auto d = standin::DaemonStandin::Start({.scenario_json = scenario});
    ASSERT_TRUE(d.ok()) << d.error().Text();
    standin_ = std::move(*d);
    tmux_rig::ServeLocalPaired(home_.path(), *standin_, "alice");
  }

  // before: what the pane's shell runs first.
  std::unique_ptr<TmuxRun> Run(const std::string& sid, const std::string& before = "") {
    auto run = std::make_unique<TmuxRun>(home_.path(), std::vector<std::string>{"local", "--user", "alice", "-s", sid},
                                         std::vector<std::string>{"VANTEL_STATE_DIR=" + State()},
                                         verb_kit::testing::TmuxOptions{.cols = 80, .rows = 24, .before = before});
    EXPECT_TRUE(run->started());
    return run;
  }
  // As Run, with what the program draws from its first byte copied to
  // Drawn(): the pane's shell holds the program back until the copy runs.
  std::unique_ptr<TmuxRun> RunDrawn(const std::string& sid) {
    const std::string go = home_.path() + "/go";
    std::unique_ptr<TmuxRun> run = Run(sid, "while [ ! -e " + go + " ]; do sleep 0.02; done");
    EXPECT_TRUE(run->PipeOutput(Drawn()));
    EXPECT_FALSE(base::WriteFile(go, ""));
    return run;
  }
  std::string Drawn() const { return home_.path() + "/drawn.bytes"; }

  std::string State() const { return home_.path() + "/state"; }

  std::string ConnLog() const {
    std::string all;
    auto names = base::Readdir(State() + "/logs");
    if (names.ok()) {
      for (const std::string& n : *names) all += vantel::testing::ReadFileOrEmpty(State() + "/logs/" + n);
    }
    return all;
  }

  // The stand-in's log in order, each line as "init <raw>" for a pty init
  // line or "control <verb> <raw>" for a control request.
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    auto log = standin_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.dir != "in") continue;
      if (l.kind == "init" && l.raw.find(R"("kind":"pty")") != std::string::npos) out.push_back("init " + l.raw);
      if (l.kind == "control") out.push_back("control " + l.verb + " " + l.raw);
    }
    return out;
  }
  int Count(const std::string& prefix) {
    int n = 0;
    for (const std::string& r : Requests()) n += r.starts_with(prefix) ? 1 : 0;
    return n;
  }

  vantel::testing::TempDir home_;
  std::unique_ptr<standin::DaemonStandin> standin_;
};

constexpr char kHeld[] =
    R"({"sid": "s1", "name": "shell", "state": "running", "alive": true,
        "connected": true, "attached_by": "lap", "attached_kind": "tui"})";
constexpr char kShell[] = R"(["/bin/sh", "-i"])";

TEST_F(DirectTmuxTest, DeclinedTakeOverExitsWithoutAttaching) {
  Start(Scenario(kHeld, kShell));
  std::unique_ptr<TmuxRun> run = Run("s1");
  ASSERT_TRUE(run->WaitForScreen("session in use by lap (tui) — take over?")) << run->Screen();
  EXPECT_THAT(run->Screen(), ::testing::AllOf(::testing::HasSubstr("y take over"), ::testing::HasSubstr("n cancel")));
  ASSERT_TRUE(run->SendKeys({"n"}));
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
  EXPECT_EQ(Count("init "), 0) << ::testing::PrintToString(Requests());
}

TEST_F(DirectTmuxTest, AcceptedTakeOverAttaches) {
  Start(Scenario(kHeld, kShell));
  std::unique_ptr<TmuxRun> run = Run("s1");
  ASSERT_TRUE(run->WaitForScreen("take over?")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"y"}));
  ASSERT_TRUE(run->WaitForScreen("flow$ ")) << run->Screen();
  EXPECT_EQ(Count("init "), 1);
}

TEST_F(DirectTmuxTest, StoppedSessionIsStartedBeforeItsAttach) {
  // The ack waits a moment, so the starting box is drawn; it goes with the
  // ack by itself, so it is read from what was drawn.
  Start(Scenario(R"({"sid": "s1", "name": "shell", "state": "exited"})", kShell, R"("restart_delay_ms": 1500, )"));
  std::unique_ptr<TmuxRun> run = RunDrawn("s1");
  ASSERT_TRUE(run->WaitForDrawn(Drawn(), "starting…")) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("flow$ ")) << run->Screen();
  std::vector<std::string> got;
  for (const std::string& r : Requests()) {
    if (r.starts_with("init ") || r.starts_with("control session.restart")) got.push_back(r);
  }
  ASSERT_EQ(got.size(), 2u) << ::testing::PrintToString(Requests());
  EXPECT_THAT(got[0], ::testing::HasSubstr(R"("payload":{"sid":"s1"})"));
  EXPECT_TRUE(got[1].starts_with("init ")) << "restarted before the attach";
}

TEST_F(DirectTmuxTest, StoppedSessionThatEndsAtOnceEndsTheAttach) {
  Start(Scenario(R"({"sid": "s1", "name": "shell", "state": "exited"})", R"(["/bin/sh", "-c", "exit 0"])"));
  std::unique_ptr<TmuxRun> run = Run("s1");
  ASSERT_TRUE(Eventually([&] {
    return ConnLog().find(R"("event":"picker","cause":"session_closed:shell_exited")") != std::string::npos;
  })) << run->Screen() << ConnLog();
  EXPECT_EQ(Count("control session.restart"), 1) << ::testing::PrintToString(Requests());
}

// Listed as running, its shell ends before any output: started again in
// place once, on a fresh stream; the second end ends the attach.
TEST_F(DirectTmuxTest, ShellEndingTwiceIsRestartedOnceThenEndsTheAttach) {
  Start(Scenario(R"({"sid": "s1", "name": "shell", "state": "running", "alive": true})",
                 R"(["/bin/sh", "-c", "exit 0"])"));
  std::unique_ptr<TmuxRun> run = Run("s1");
  ASSERT_TRUE(Eventually([&] {
    return ConnLog().find(R"("event":"picker","cause":"session_closed:shell_exited")") != std::string::npos;
  })) << run->Screen() << ConnLog();
  EXPECT_EQ(Count("control session.restart"), 1) << ::testing::PrintToString(Requests());
  EXPECT_EQ(Count("init "), 2) << ::testing::PrintToString(Requests());
}

}  // namespace
}  // namespace direct_connect_tmux_test
}  // namespace vantel::app::attach_ends
