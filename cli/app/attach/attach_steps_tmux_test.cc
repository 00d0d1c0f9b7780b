// Whole-process tests of a reattach after a drop: the program on a real
// terminal of a private tmux server, the stand-in told to drop its streams
// and refuse connects; the "attach" entry of the connection log, the init
// line's reattach screens, and the divider that marks output the ring no
// longer held.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/strings.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"

namespace vantel::app::attach {
namespace attach_steps_tmux_test {
namespace {

using vantel::testing::Eventually;
using verb_kit::testing::TmuxRun;

// The shell session of the shared set-up behind a v0.4.7 daemon whose ring
// keeps 4 KiB.
constexpr char kSmallRingScenario[] = R"({
  "daemon_version": "v0.4.7",
  "auth": "required",
  "login": {"unknown_keys": "accept"},
  "control": {"session.*": {"reply": {"sessions": [
    {"sid": "s1", "name": "shell", "shell": "sh", "cols": 80, "rows": 24, "state": "running", "alive": true}
  ]}}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}, "ring_bytes": 4096}
})";

class ReattachTmux : public tmux_rig::LocalShellTmux {
 protected:
  std::string Scenario() const override { return kSmallRingScenario; }

  // Up with the prompt, then down and dropped until the box shows.
  std::unique_ptr<TmuxRun> AttachThenDrop() {
    std::unique_ptr<TmuxRun> run = Attach();
    EXPECT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
    EXPECT_FALSE(daemon_->Command("down on"));
    EXPECT_FALSE(daemon_->Command("drop"));
    EXPECT_TRUE(run->WaitForScreen("d detach   q quit")) << run->Screen();
    return run;
  }

  // Attaches; then, once the stream is down (the test says so with a file),
  // the shell prints `lines` numbered lines and "done" (another file says
  // they are out) and runs `then`; the stream comes back and "done" shows.
  void SkipLinesBehindADrop(std::unique_ptr<TmuxRun>& run, int lines, const std::string& then) {
    run = Attach();
    ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
    const std::string go = home_.Join("go");
    const std::string done = home_.Join("done");
    const std::string running = home_.Join("running");
    run->SendKeys({": > " + base::strings::ShellQuote(running) + "; while [ ! -e " + base::strings::ShellQuote(go) +
                       " ]; do sleep 0.1; done; i=0; while [ $i -lt " + std::to_string(lines) +
                       " ]; do printf 'line%015d\\n' $i; i=$((i+1)); done; echo do''ne; : > " +
                       base::strings::ShellQuote(done) + then,
                   "Enter"});
    // Keys still on their way when the stream drops would be lost with it.
    ASSERT_TRUE(Eventually([&] { return ::access(running.c_str(), F_OK) == 0; })) << run->Screen();
    ASSERT_FALSE(daemon_->Command("down on"));
    ASSERT_FALSE(daemon_->Command("drop"));
    ASSERT_TRUE(run->WaitForScreen("d detach   q quit")) << run->Screen();
    ASSERT_TRUE(Eventually([&] {
      auto offsets = daemon_->StreamEndOffsets("s1");
      return offsets.ok() && !offsets->empty();
    }));
    ASSERT_FALSE(base::WriteFile(go, ""));
    ASSERT_TRUE(Eventually([&] { return ::access(done.c_str(), F_OK) == 0; }));
    ASSERT_FALSE(daemon_->Command("down off"));
    ASSERT_TRUE(run->WaitForScreen("\ndone\n")) << run->Screen();
  }
};

TEST_F(ReattachTmux, OneAttachEntryPerReattach) {
  std::unique_ptr<TmuxRun> run = Attach();
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  run->SendKeys({"echo fir''st", "Enter"});
  ASSERT_TRUE(run->WaitForScreen("\nfirst\n")) << run->Screen();
  ASSERT_FALSE(daemon_->Command("down on"));
  ASSERT_FALSE(daemon_->Command("drop"));
  ASSERT_TRUE(run->WaitForScreen("d detach   q quit")) << run->Screen();
  // The first attach followed no drop: it wrote no entry.
  EXPECT_TRUE(LoggedEvents("attach").empty());
  ASSERT_FALSE(daemon_->Command("down off"));
  ASSERT_TRUE(Eventually([&] { return PtyInitLines().size() == 2; })) << run->Screen();
  // Typing goes to the session again once the box is gone.
  ASSERT_TRUE(Eventually([&] {
    return run->Screen().find("reconnecting\xE2\x80\xA6") == std::string::npos &&
           run->Query("#{pane_title}").starts_with("\xE2\x97\x8F ");  // "● "
  })) << run->Screen();
  // Live output after the replay hands the record off.
  run->SendKeys({"echo sec''ond", "Enter"});
  ASSERT_TRUE(run->WaitForScreen("\nsecond\n")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return !LoggedEvents("attach").empty(); }));
  // More output and a later frame change nothing.
  run->SendKeys({"echo thi''rd", "Enter"});
  ASSERT_TRUE(run->WaitForScreen("\nthird\n")) << run->Screen();
  const std::vector<conn_log::Entry> entries = LoggedEvents("attach");
  ASSERT_EQ(entries.size(), 1u);
  const conn_log::Entry& e = entries[0];
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.plan, "B");
  EXPECT_GE(e.replay_bytes, 0);
  EXPECT_GE(e.replay_read_ms, 1);
  EXPECT_GE(e.replay_rendered_ms, e.replay_read_ms);
  EXPECT_GT(e.reattach_info_ms, 0);

  // The first init line asked for no screens; the reattach to a v0.4.7
  // daemon asks for two.
  const std::vector<std::string> lines = PtyInitLines();
  EXPECT_EQ(lines[0].find("reattach_screens"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"reattach_screens\":2"), std::string::npos) << lines[1];
}

// Two drops in a row, output printed while each one lasts: each reattach
// starts where the stream before it ended, and nothing is drawn twice.
TEST_F(ReattachTmux, SecondReattachStartsWhereTheFirstReplayEnded) {
  std::unique_ptr<TmuxRun> run = Attach();
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  // Each round's line is printed once the test says the stream is down.
  const std::string dir = home_.Join("");
  // The loop marks that it runs: keys still on their way when the stream
  // drops would be lost with it.
  const std::string running = home_.Join("running");
  run->SendKeys({": > " + base::strings::ShellQuote(running) + "; for g in 1 2; do while [ ! -e " + base::strings::ShellQuote(dir) +
                     "go$g ]; do sleep 0.1; done; echo gap-line-$g; : > " + base::strings::ShellQuote(dir) +
                     "done$g; done",
                 "Enter"});
  ASSERT_TRUE(Eventually([&] { return ::access(running.c_str(), F_OK) == 0; })) << run->Screen();
  for (int g = 1; g <= 2; ++g) {
    SCOPED_TRACE(g);
    const std::string n = std::to_string(g);
    ASSERT_FALSE(daemon_->Command("down on"));
    ASSERT_FALSE(daemon_->Command("drop"));
    ASSERT_TRUE(Eventually([&] {
      auto offsets = daemon_->StreamEndOffsets("s1");
      return offsets.ok() && offsets->size() == static_cast<std::size_t>(g);
    }));
    ASSERT_FALSE(base::WriteFile(dir + "go" + n, ""));
    ASSERT_TRUE(Eventually([&] { return ::access((dir + "done" + n).c_str(), F_OK) == 0; }));
    ASSERT_FALSE(daemon_->Command("down off"));
    ASSERT_TRUE(Eventually([&] { return PtyInitLines().size() == static_cast<std::size_t>(g) + 1; }))
        << run->Screen();
    ASSERT_TRUE(run->WaitForScreen("\ngap-line-" + n)) << run->Screen();
  }
  auto ends = daemon_->StreamEndOffsets("s1");
  ASSERT_TRUE(ends.ok()) << ends.error().Text();
  ASSERT_EQ(ends->size(), 2u);
  const std::vector<std::string> lines = PtyInitLines();
  EXPECT_NE(lines[1].find("\"from_offset\":" + std::to_string((*ends)[0]) + ","), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("\"from_offset\":" + std::to_string((*ends)[1]) + ","), std::string::npos)
      << lines[2] << " second stream ended at " << (*ends)[1];
  int seen1 = 0;
  int seen2 = 0;
  for (const std::string& row : base::strings::Split(run->History(), "\n")) {
    const std::string t = base::strings::TrimSpace(row);
    seen1 += t == "gap-line-1";
    seen2 += t == "gap-line-2";
  }
  // The settle repaint's answer may erase the scrollback that holds the
  // first line; neither line is ever there twice.
  EXPECT_LE(seen1, 1) << run->History();
  EXPECT_EQ(seen2, 1) << run->History();
}

TEST_F(ReattachTmux, SkippedOutputLeavesADividerInTheScrollback) {
  std::unique_ptr<TmuxRun> run;
  // 20 KiB of numbered lines, five times the ring.
  ASSERT_NO_FATAL_FAILURE(SkipLinesBehindADrop(run, 1024, ""));
  ASSERT_TRUE(Eventually([&] { return run->History().find("lines skipped") != std::string::npos; }))
      << run->History();
  const std::vector<std::string> rows = base::strings::Split(run->History(), "\n");
  std::size_t at = 0;
  while (at < rows.size() && rows[at].find("lines skipped") == std::string::npos) ++at;
  ASSERT_GT(at, 0u);
  ASSERT_LT(at + 1, rows.size());
  EXPECT_TRUE(rows[at - 1].starts_with("\xE2\x95\xAD\xE2\x94\x80")) << rows[at - 1];  // "╭─"
  EXPECT_TRUE(rows[at].starts_with("\xE2\x94\x82")) << rows[at];                    // "│"
  EXPECT_NE(rows[at].find("/history to see"), std::string::npos) << rows[at];
  EXPECT_TRUE(rows[at + 1].starts_with("\xE2\x95\xB0\xE2\x94\x80")) << rows[at + 1];  // "╰─"
  // The replay follows the divider: the last numbered line comes after it.
  std::size_t last = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].find("line000000000001023") != std::string::npos) last = i;
  }
  EXPECT_LT(at, last) << run->History();
}

// A v0.4.7 daemon whose ring keeps 300 bytes: what a reattach replays of 100
// numbered lines is their last 14 (21 bytes each on the terminal) and the
// closing line.
constexpr char kTinyRingScenario[] = R"({
  "daemon_version": "v0.4.7",
  "auth": "required",
  "login": {"unknown_keys": "accept"},
  "control": {"session.*": {"reply": {"sessions": [
    {"sid": "s1", "name": "shell", "shell": "sh", "cols": 80, "rows": 24, "state": "running", "alive": true}
  ]}}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}, "ring_bytes": 300}
})";

class TinyRingTmux : public ReattachTmux {
 protected:
  std::string Scenario() const override { return kTinyRingScenario; }
};

// The screen once it has stayed the same for longer than the attach waits
// before it mends a reattach's screen with a repaint of its own (3 s), so
// that whatever the reattach draws has been drawn.
std::string SteadyScreen(TmuxRun& run) {
  constexpr auto kSteady = std::chrono::seconds(4);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string last = run.Screen();
  auto since = std::chrono::steady_clock::now();
  vantel::testing::PollPause pause;
  while (std::chrono::steady_clock::now() < deadline) {
    pause();
    std::string now = run.Screen();
    if (now != last) {
      last = std::move(now);
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >= kSteady) {
      break;
    }
  }
  return last;
}

TEST_F(TinyRingTmux, AfterASkipTheDividerStaysOnTheScreenAboveTheReplay) {
  std::unique_ptr<TmuxRun> run;
  // 100 numbered lines and a closing one; the shell then waits in read, so
  // no prompt follows them.
  ASSERT_NO_FATAL_FAILURE(SkipLinesBehindADrop(run, 100, "; read x"));

  // The divider where the skipped lines were, the replay below it as a
  // blank terminal draws it, nothing after them.
  const std::string screen = SteadyScreen(*run);
  const std::vector<std::string> rows = base::strings::Split(screen, "\n");
  ASSERT_GE(rows.size(), 24u) << screen;
  std::string rule;
  for (int i = 0; i < 78; ++i) rule += "\xE2\x94\x80";  // "─"
  EXPECT_EQ(rows[0], "\xE2\x95\xAD" + rule + "\xE2\x95\xAE") << screen;  // "╭…╮"
  EXPECT_TRUE(rows[1].starts_with("\xE2\x94\x82") && rows[1].ends_with("\xE2\x94\x82")) << screen;  // "│…│"
  EXPECT_NE(rows[1].find(" lines skipped"), std::string::npos) << screen;
  EXPECT_NE(rows[1].find("/history to see"), std::string::npos) << screen;
  EXPECT_EQ(rows[2], "\xE2\x95\xB0" + rule + "\xE2\x95\xAF") << screen;  // "╰…╯"
  std::vector<std::string> want;
  for (int i = 86; i < 100; ++i) want.push_back("line0000000000000" + std::to_string(i));
  want.push_back("done");
  while (want.size() < 21) want.push_back("");
  std::vector<std::string> below(rows.begin() + 3, rows.begin() + 24);
  for (std::string& r : below) r = base::strings::TrimRight(r, " ");
  EXPECT_EQ(below, want) << screen;
}

// The session is named "build"; the daemon is the shared set-up's.
constexpr char kBuildScenario[] = R"({
  "daemon_version": "v0.5.0",
  "auth": "required",
  "login": {"unknown_keys": "accept"},
  "control": {"session.*": {"reply": {"sessions": [
    {"sid": "s1", "name": "build", "shell": "sh", "cols": 80, "rows": 24, "state": "running", "alive": true}
  ]}}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}}
})";

class ExitSummaryTmux : public tmux_rig::LocalShellTmux {
 protected:
  std::string Scenario() const override { return kBuildScenario; }
};

TEST_F(ExitSummaryTmux, QuitPrintsASummaryWhoseCommandAttachesAgain) {
  // The program under its channel's name on PATH, for the pasted command.
  const std::string bin = home_.Join("bin");
  ASSERT_FALSE(base::MkdirAll(bin, 0700));
  const std::string client(build_channel::Names().Client);
  ASSERT_FALSE(base::Symlink(verb_kit::testing::ProgramBinary(), bin + "/" + client));
  const std::string err_file = home_.Join("stderr.txt");
  // After the program: an interactive shell in the same environment.
  const std::string then = "PATH=" + base::strings::ShellQuote(bin) + ":$PATH HOME=" +
                           base::strings::ShellQuote(home_.path()) + " USER=dev VANTEL_STATE_DIR=" +
                           base::strings::ShellQuote(StateDir()) + " SHELL=/bin/sh PS1='% ' sh -i";
  std::unique_ptr<TmuxRun> run = Attach(then, err_file);
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_FALSE(daemon_->Command("down on"));
  ASSERT_FALSE(daemon_->Command("drop"));
  ASSERT_TRUE(run->WaitForScreen("d detach   q quit")) << run->Screen();
  run->SendKeys({"q"});
  ASSERT_TRUE(Eventually([&] {
    return vantel::testing::ReadFileOrEmpty(err_file).find("Resume with:\n") != std::string::npos;
  })) << run->Screen();
  // Let the last line land whole.
  ASSERT_TRUE(Eventually([&] { return vantel::testing::ReadFileOrEmpty(err_file).ends_with("\n"); }));
  const std::string summary = vantel::testing::ReadFileOrEmpty(err_file);
  std::vector<std::string> lines = base::strings::Split(summary, "\n");
  ASSERT_GE(lines.size(), 5u) << summary;
  lines.pop_back();  // after the last line end
  EXPECT_EQ(lines[0], client + " \xE2\x80\x94 build (s1)") << summary;  // "—"
  bool attached = false;
  for (const std::string& l : lines) attached = attached || l.starts_with("  attached ");
  EXPECT_TRUE(attached) << summary;
  const std::size_t n = lines.size();
  EXPECT_EQ(lines[n - 4], "  quit \xE2\x80\x94 the session keeps running") << summary;
  EXPECT_EQ(lines[n - 3], "") << summary;
  EXPECT_EQ(lines[n - 2], "Resume with:") << summary;
  ASSERT_TRUE(lines[n - 1].starts_with("  ")) << summary;
  const std::string command = lines[n - 1].substr(2);
  EXPECT_EQ(command, client + " dev@local -s s1");  // the box user of the credentials

  // Typed into the pane, the command attaches s1 again.
  ASSERT_FALSE(daemon_->Command("down off"));
  ASSERT_TRUE(run->WaitForScreen("% ")) << run->Screen();
  ASSERT_EQ(PtyInitLines().size(), 1u);
  run->SendKeys({command, "Enter"});
  EXPECT_TRUE(Eventually([&] { return PtyInitLines().size() == 2; })) << run->Screen();
}

}  // namespace
}  // namespace attach_steps_tmux_test
}  // namespace vantel::app::attach
