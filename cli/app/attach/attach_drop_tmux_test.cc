// Whole-process tests of a dropped stream: the program on a real terminal of
// a private tmux server, the stand-in told to drop its streams and refuse
// connects; the reconnect box on the bottom rows, the title, the attempts in
// the connection log, the reattach from the offset the stand-in noted, and
// the box's keys.
#include <gtest/gtest.h>


#include <chrono>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/app/attach/attach_drop.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "core/conn_log/conn_log.h"
#include "core/protocol/pty_frame.h"
#include "standin/harness.h"

namespace vantel::app::attach {
namespace attach_drop_tmux_test {
namespace {

using vantel::testing::Eventually;
using verb_kit::testing::TmuxRun;

constexpr char kDisconnected[] = "\xE2\x97\x8B ";  // "○ "
constexpr char kConnected[] = "\xE2\x97\x8F ";     // "● "
// How many times shorter than planned a case's reconnect waits run.
constexpr int kDivisor = 10;

class DropTmux : public tmux_rig::LocalShellTmux {
 protected:
  // The attach is up with the shell's prompt; then the stand-in refuses
  // connects and drops the stream, and the box shows.
  std::unique_ptr<TmuxRun> AttachThenDrop(const std::string& then = "") {
    std::unique_ptr<TmuxRun> run = Attach(then);
    EXPECT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
    EXPECT_FALSE(daemon_->Command("down on"));
    EXPECT_FALSE(daemon_->Command("drop"));
    EXPECT_TRUE(run->WaitForScreen("d detach   q quit")) << run->Screen();
    return run;
  }

  // The bottom n rows of the screen.
  static std::vector<std::string> Bottom(const std::string& screen, std::size_t n) {
    std::vector<std::string> rows = base::strings::Split(screen, "\n");
    while (!rows.empty() && rows.back().empty() && rows.size() > 24) rows.pop_back();
    if (rows.size() > 24) rows.resize(24);
    if (rows.size() < n) return rows;
    return std::vector<std::string>(rows.end() - static_cast<std::ptrdiff_t>(n), rows.end());
  }
};

// s without its CSI sequences (colours, cursor moves, erases).
std::string WithoutCSI(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) < 0x40 || static_cast<unsigned char>(s[i]) > 0x7e)) ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

// The number in "n123", or 0.
int NumberOf(const std::string& line) {
  if (line.size() < 2 || line[0] != 'n') return 0;
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
  }
  return std::atoi(line.c_str() + 1);
}

// The box's titles and the log's planned waits follow the whole schedule of
// 1, 2, 3, 5 and 10 s while the real waits run ten times shorter; numbers
// printed before, during and after the drop each arrive once, in order.
TEST_F(DropTmux, TheBoxRedialsAtItsDelaysAndTheReattachReplaysNothingTwice) {
  std::unique_ptr<TmuxRun> run = Attach("", "", {std::string(kRetryDivisorEnv) + "=" + std::to_string(kDivisor)});
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return run->Query("#{pane_title}").starts_with(kConnected); }));
  // Every title the box gets is in what the program wrote, however briefly
  // it stood.
  const std::string piped = home_.Join("piped");
  ASSERT_TRUE(run->PipeOutput(piped));
  // A number every 100 ms, before, during and after the drop: the loop ends
  // ten numbers after the test says the new stream is up. They start at the
  // top of a cleared screen, above the rows the box takes.
  const std::string after = home_.Join("after");
  run->SendKeys({"printf '\\033[H\\033[2J'; i=0; k=0; while [ $k -lt 10 ]; do i=$((i+1)); echo n$i; [ -e " +
                     base::strings::ShellQuote(after) + " ] && k=$((k+1)); sleep 0.1; done; echo lo''op done",
                 "Enter"});
  ASSERT_TRUE(run->WaitForScreen("\nn5\n")) << run->Screen();
  ASSERT_FALSE(daemon_->Command("down on"));
  ASSERT_FALSE(daemon_->Command("drop"));

  // The box on the bottom four rows, 80 columns wide, whichever attempt it
  // names when the screen is read.
  std::vector<std::string> box;
  ASSERT_TRUE(Eventually([&] {
    box = Bottom(run->Screen(), 4);
    return box.size() == 4 && box[1].starts_with("\xE2\x95\xAD\xE2\x94\x80 ") &&  // "╭─ "
           box[1].find(" retry ") != std::string::npos && box[3].ends_with("\xE2\x94\x80\xE2\x95\xAF");  // "─╯"
  })) << run->Screen();
  EXPECT_EQ(base::strings::TrimSpace(box[0]), "") << box[0];
  EXPECT_TRUE(box[1].ends_with("\xE2\x94\x80\xE2\x95\xAE")) << box[1];  // "─╮"
  EXPECT_TRUE(box[2].starts_with("\xE2\x94\x82  d detach   q quit")) << box[2];  // "│  d detach   q quit"
  EXPECT_TRUE(box[2].ends_with("\xE2\x94\x82")) << box[2];
  EXPECT_TRUE(box[3].starts_with("\xE2\x95\xB0\xE2\x94\x80")) << box[3];  // "╰─"
  EXPECT_TRUE(box[3].ends_with(
      " \xE2\x86\x90/\xE2\x86\x92 select \xC2\xB7 \xE2\x8F\x8E or letter runs \xC2\xB7 typing starts draft "
      "\xE2\x94\x80\xE2\x95\xAF"))
      << box[3];
  for (std::size_t i = 1; i < box.size(); ++i) EXPECT_EQ(text_width::String(box[i]), 80) << box[i];
  EXPECT_TRUE(Eventually([&] { return run->Query("#{pane_title}").starts_with(kDisconnected); }))
      << run->Query("#{pane_title}");

  // Five attempts, each planned at its delay of the schedule; the local link
  // has no carrier to switch, so every title reconnects.
  ASSERT_TRUE(Eventually([&] { return LoggedEvents("attempt").size() >= 5; }));
  const std::vector<conn_log::Entry> attempts = LoggedEvents("attempt");
  const std::int64_t want_s[] = {1, 2, 3, 5, 10};
  for (std::size_t i = 0; i < 5; ++i) {
    const int n = static_cast<int>(i) + 1;
    EXPECT_EQ(attempts[i].n, n);
    EXPECT_EQ(attempts[i].planned_ms, want_s[i] * 1000) << "attempt " << n;
    const std::string head = "reconnecting\xE2\x80\xA6";
    // The top border's title, between its rule's "─" on either side.
    const std::string title =
        " " + head + " (" + std::to_string(n) + " \xC2\xB7 retry " + std::to_string(want_s[i]) + "s) \xE2\x94\x80";
    EXPECT_TRUE(Eventually([&] {
      return WithoutCSI(vantel::testing::ReadFileOrEmpty(piped)).find(title) != std::string::npos;
    })) << title;
  }

  EXPECT_EQ(WithoutCSI(vantel::testing::ReadFileOrEmpty(piped)).find("switching carrier"), std::string::npos);

  // Listening again: the next attempt attaches from where the stream ended.
  ASSERT_FALSE(daemon_->Command("down off"));
  ASSERT_TRUE(Eventually([&] { return PtyInitLines().size() == 2; })) << run->Screen();
  auto ends = daemon_->StreamEndOffsets("s1");
  ASSERT_TRUE(ends.ok()) << ends.error().Text();
  ASSERT_EQ(ends->size(), 1u);
  const std::string reattach = PtyInitLines()[1];
  EXPECT_NE(reattach.find("\"from_offset\":" + std::to_string((*ends)[0]) + ","), std::string::npos)
      << reattach << " ended at " << (*ends)[0];
  EXPECT_TRUE(Eventually([&] { return run->Screen().find("reconnecting") == std::string::npos &&
                                      run->Screen().find("switching carrier") == std::string::npos; }))
      << run->Screen();
  EXPECT_TRUE(Eventually([&] { return run->Query("#{pane_title}").starts_with(kConnected); }));
  ASSERT_FALSE(base::WriteFile(after, ""));

  // Every number once, in order, across the drop.
  ASSERT_TRUE(Eventually([&] { return run->History().find("\nloop done") != std::string::npos; })) << run->Screen();
  std::map<int, int> seen;
  int last = 0;
  bool ordered = true;
  for (const std::string& line : base::strings::Split(run->History(), "\n")) {
    const int n = NumberOf(base::strings::TrimSpace(line));
    if (n == 0) continue;
    ++seen[n];
    ordered = ordered && n > last;
    last = n;
  }
  EXPECT_TRUE(ordered);
  EXPECT_GE(last, 15) << run->History();  // five before the drop, ten after the reattach
  for (int n = 1; n <= last; ++n) EXPECT_EQ(seen[n], 1) << "n" << n << "\n" << run->History();

  // The keys reach the new stream.
  run->SendKeys({"echo af''ter", "Enter"});
  EXPECT_TRUE(run->WaitForScreen("\nafter")) << run->Screen();
}

// Nothing new on the new stream: the screen is drawn again, and the keys
// reach the shell.
TEST_F(DropTmux, AfterAQuietReattachTheKeysReachTheShell) {
  std::unique_ptr<TmuxRun> run = Attach();
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_FALSE(daemon_->Command("drop"));
  ASSERT_TRUE(Eventually([&] { return PtyInitLines().size() == 2; })) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("d detach") == std::string::npos; })) << run->Screen();
  run->SendKeys({"echo af''ter", "Enter"});
  EXPECT_TRUE(run->WaitForScreen("\nafter")) << run->Screen();
}

TEST_F(DropTmux, CtrlCOnceRepaintsTheBoxTwiceWithinASecondExits130) {
  std::unique_ptr<TmuxRun> run = AttachThenDrop();
  run->SendKeys({"C-c"});
  // Still there, box and all; the stand-in saw no Ctrl+C.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_NE(run->Screen().find("d detach   q quit"), std::string::npos) << run->Screen();
  // Both in one go, so a busy machine cannot stretch the gap past 1 s.
  run->SendKeys({"C-c", "C-c"});
  EXPECT_EQ(run->WaitForExit(), 130) << run->Screen();
}

TEST_F(DropTmux, QInTheBoxQuitsWithZero) {
  std::unique_ptr<TmuxRun> run = AttachThenDrop();
  run->SendKeys({"q"});
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
}

TEST_F(DropTmux, DInTheBoxDetachesToThePicker) {
  std::unique_ptr<TmuxRun> run = AttachThenDrop();
  run->SendKeys({"d"});
  EXPECT_TRUE(Eventually([&] {
    for (const conn_log::Entry& e : LoggedEvents("picker")) {
      if (e.cause == "verdict_detach_reconnecting") return true;
    }
    return false;
  })) << run->Screen();
}

// A reattach by hand (Shift+F5) replaces the stream; what is typed meanwhile
// reaches the pty once, on the new stream: typed in the same read as the key,
// before the old stream's end is noticed, or while the reconnect box stands.
struct ReattachTyping {
  const char* name;
  bool after_box;  // typed once the box shows, else along with the key
};

void PrintTo(const ReattachTyping& t, std::ostream* os) { *os << t.name; }

class ManualReattachTmux : public DropTmux, public ::testing::WithParamInterface<ReattachTyping> {
 protected:
  // Every input frame the stand-in received, joined.
  std::string InputTyped() const {
    std::string out;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      const std::string& p = l.payload();
      if (l.dir == "in" && l.kind == "frame" && !p.empty() && p[0] == protocol::pty::kInput) out += p.substr(1);
    }
    return out;
  }
};

TEST_P(ManualReattachTmux, KeysTypedMeanwhileReachThePtyOnce) {
  std::unique_ptr<TmuxRun> run = Attach();
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  if (GetParam().after_box) {
    ASSERT_TRUE(run->SendKeys({"S-F5"}));
    ASSERT_TRUE(run->WaitForScreen("d detach   q quit")) << run->Screen();
    ASSERT_TRUE(run->SendKeys({"echo ty''ped", "Enter"}));
  } else {
    ASSERT_TRUE(run->SendKeys({"S-F5", "echo ty''ped", "Enter"}));
  }
  ASSERT_TRUE(Eventually([&] { return PtyInitLines().size() == 2; })) << run->Screen();
  // The new stream is up at once; a key lost stays lost however long one waits.
  EXPECT_TRUE(vantel::testing::EventuallyWithin(std::chrono::seconds(10), [&] {
    return run->Screen().find("\ntyped") != std::string::npos;
  })) << run->Screen() << "\nthe pty was sent: " << InputTyped();
  const std::string typed = InputTyped();
  EXPECT_EQ(base::strings::Count(typed, "ty''ped"), 1) << typed;
}

// A reattach by hand whose first dial fails is a reconnect like any other:
// the box takes the keys typed after the failure (q quits), and what was
// typed before it still reaches the pty once a stream is up.
TEST_F(ManualReattachTmux, AfterAFailedFirstDialTheBoxTakesTheKeys) {
  std::unique_ptr<TmuxRun> run = Attach();
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_FALSE(daemon_->Command("down on"));
  ASSERT_TRUE(run->SendKeys({"S-F5", "echo ty''ped", "Enter"}));
  ASSERT_TRUE(run->WaitForScreen("(2 \u00b7 retry")) << run->Screen();
  ASSERT_FALSE(daemon_->Command("down off"));
  ASSERT_TRUE(Eventually([&] { return PtyInitLines().size() == 2; })) << run->Screen();
  EXPECT_TRUE(vantel::testing::EventuallyWithin(std::chrono::seconds(10), [&] {
    return run->Screen().find("\ntyped") != std::string::npos;
  })) << run->Screen() << "\nthe pty was sent: " << InputTyped();
  EXPECT_EQ(base::strings::Count(InputTyped(), "ty''ped"), 1) << InputTyped();
}

TEST_F(ManualReattachTmux, QInTheBoxAfterAFailedFirstDialQuits) {
  std::unique_ptr<TmuxRun> run = Attach();
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  ASSERT_FALSE(daemon_->Command("down on"));
  ASSERT_TRUE(run->SendKeys({"S-F5"}));
  ASSERT_TRUE(run->WaitForScreen("(2 \u00b7 retry")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"q"}));
  EXPECT_EQ(run->WaitForExit(), 0) << run->Screen();
}

INSTANTIATE_TEST_SUITE_P(Typing, ManualReattachTmux,
                         ::testing::Values(ReattachTyping{"WithTheKey", false}, ReattachTyping{"UnderTheBox", true}),
                         [](const ::testing::TestParamInfo<ReattachTyping>& info) { return info.param.name; });

// A stream stalled in the middle of a frame never ends by itself: the ping
// watchdog ends it (its period shortened here), and it goes the way of every
// drop: the box, the redials, the reattach and the screen drawn again.
TEST_F(DropTmux, AStreamStalledMidFrameIsEndedByTheWatchdogAndRedialled) {
  std::unique_ptr<TmuxRun> run = Attach("", "", {std::string(kPingPeriodEnv) + "=200",
                                                 std::string(kRetryDivisorEnv) + "=" + std::to_string(kDivisor)});
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  run->SendKeys({"echo be''fore", "Enter"});
  ASSERT_TRUE(run->WaitForScreen("\nbefore")) << run->Screen();
  ASSERT_FALSE(daemon_->Command("pty-stall"));
  // Refused redials keep the box up long enough to be seen; its head line
  // changes with the attempt (the redials are quick here), its keys do not.
  ASSERT_FALSE(daemon_->Command("down on"));
  ASSERT_TRUE(run->WaitForScreen("d detach")) << run->Screen();
  EXPECT_TRUE(Eventually([&] {
    for (const conn_log::Entry& e : LoggedEvents("drop")) {
      if (e.cause == "ping_miss") return true;
    }
    return false;
  }));
  ASSERT_TRUE(Eventually([&] { return !LoggedEvents("attempt").empty(); }));

  ASSERT_FALSE(daemon_->Command("down off"));
  // At least the one reattach: with the watchdog's period this short, a
  // loaded machine may miss the new stream's pongs too and redial once more,
  // which is the same path again.
  ASSERT_TRUE(Eventually([&] { return PtyInitLines().size() >= 2; })) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("d detach") == std::string::npos; })) << run->Screen();
  EXPECT_NE(run->Screen().find("before"), std::string::npos) << run->Screen();
  run->SendKeys({"echo af''ter", "Enter"});
  EXPECT_TRUE(run->WaitForScreen("\nafter")) << run->Screen();
}

// A redial that reaches a daemon whose new stream stalls inside its replay:
// until the watchdog ends that stream the box stays up over the screen as it
// was (no blank screen waiting for a repaint that cannot come), and its end
// redials like any drop, the next stream drawing the screen again.
TEST_F(DropTmux, AReattachStalledInItsReplayKeepsTheBoxAndScreenUntilTheWatchdogRedials) {
  // Long enough for the stalled stream to outlive the swap's settle wait.
  std::unique_ptr<TmuxRun> run = Attach("", "", {std::string(kPingPeriodEnv) + "=1500",
                                                 std::string(kRetryDivisorEnv) + "=" + std::to_string(kDivisor)});
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  run->SendKeys({"echo be''fore", "Enter"});
  ASSERT_TRUE(run->WaitForScreen("\nbefore")) << run->Screen();
  ASSERT_FALSE(daemon_->Command("pty-stall replay"));
  ASSERT_FALSE(daemon_->Command("drop"));
  ASSERT_TRUE(Eventually([&] { return Noted("pty stalled mid-frame"); })) << run->Screen();

  // Each screen read before the third stream attached shows the old screen
  // under the box.
  std::string screen;
  bool kept = true;
  ASSERT_TRUE(Eventually([&] {
    screen = run->Screen();
    if (PtyInitLines().size() >= 3) return true;
    kept = screen.find("before") != std::string::npos && screen.find("d detach") != std::string::npos;
    return !kept;
  })) << run->Screen();
  EXPECT_TRUE(kept) << screen;
  EXPECT_TRUE(Eventually([&] {
    for (const conn_log::Entry& e : LoggedEvents("drop")) {
      if (e.cause == "ping_miss") return true;
    }
    return false;
  }));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("d detach") == std::string::npos; })) << run->Screen();
  EXPECT_TRUE(Eventually([&] { return run->Screen().find("before") != std::string::npos; })) << run->Screen();
  run->SendKeys({"echo af''ter", "Enter"});
  EXPECT_TRUE(run->WaitForScreen("\nafter")) << run->Screen();
}

// A session whose program prints 30 bold numbered rows more at each start
// than at the one before, then runs a shell that turns bracketed paste on
// at every attach, as bash does at its prompts: a fresh pty's output soon
// runs past the offsets the attach counted on the one before, and is full
// of escape sequences.
class RestartTmux : public DropTmux {
 protected:
  std::string Scenario() const override {
    const std::string script =
        "n=$(cat \"$STARTS\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$STARTS\"; i=0; "
        "while [ $i -lt $((n*30)) ]; do printf '\\033[1mrow %d\\033[0m\\n' $i; i=$((i+1)); done; exec /bin/sh -i";
    std::string program, starts;
    base::json::AppendQuoted(program, script);
    base::json::AppendQuoted(starts, home_.Join("starts"));
    std::string scenario = tmux_rig::kLocalShellScenario;
    const std::string pty = R"("pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}})";
    scenario.replace(scenario.find(pty), pty.size(),
                     R"("pty": {"program": ["/bin/sh", "-c", )" + program + R"(], "env": {"PS1": "$ ", "STARTS": )" +
                         starts + R"(}, "bracketed_paste": "on"})");
    return scenario;
  }

  // Kills the stand-in and starts a new one on the same socket: its session
  // runs a fresh pty, whose output offsets start again from nothing.
  void RestartDaemon() {
    ASSERT_FALSE(daemon_->Stop());
    daemon_.reset();
    auto again = standin::DaemonStandin::Start({.scenario_json = Scenario(), .socket_dir = home_.Join("run")});
    ASSERT_TRUE(again.ok()) << again.error().Text();
    daemon_ = std::move(*again);
  }
};

// The new daemon answers from its own pty: with no key pressed the screen
// shows that pty's current screen (its last rows and its prompt), nothing of
// the old screen and no piece of an escape sequence; the keys then reach the
// new shell.
TEST_F(RestartTmux, AReattachToARestartedDaemonShowsTheFreshPtysScreen) {
  std::unique_ptr<TmuxRun> run = Attach();
  ASSERT_TRUE(run->WaitForScreen("row 29\n$ ")) << run->Screen();
  run->SendKeys({"echo be''fore", "Enter"});
  ASSERT_TRUE(run->WaitForScreen("\nbefore\n$ ")) << run->Screen();
  RestartDaemon();
  ASSERT_TRUE(Eventually([&] { return PtyInitLines().size() == 1; })) << run->Screen();
  EXPECT_EQ(PtyInitLines()[0].find("\"from_offset\":0,"), std::string::npos) << PtyInitLines()[0];
  std::string screen;
  EXPECT_TRUE(Eventually([&] {
    screen = run->Screen();
    // The daemon's drawing of the screen may leave the prompt's blank unwritten.
    return screen.find("row 59\n$") != std::string::npos && screen.find("before") == std::string::npos &&
           screen.find("d detach") == std::string::npos;
  })) << screen;
  // Every row is one of the new pty's: a numbered row, its prompt, or empty.
  for (const std::string& row : base::strings::Split(screen, "\n")) {
    const std::string text = base::strings::TrimSpace(row);
    EXPECT_TRUE(text.empty() || text == "$" || (text.starts_with("row ") && text.size() <= 6)) << screen;
  }
  // Nor was a stretch cut inside a sequence drawn and scrolled away.
  const std::string history = run->History();
  for (const char* piece : {"mrow", "[1m", "[0m", "2004"}) EXPECT_EQ(history.find(piece), std::string::npos) << history;
  run->SendKeys({"echo af''ter", "Enter"});
  EXPECT_TRUE(run->WaitForScreen("\nafter\n")) << run->Screen();
}

}  // namespace
}  // namespace attach_drop_tmux_test
}  // namespace vantel::app::attach
