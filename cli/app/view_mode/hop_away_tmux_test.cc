// Whole-process tests of the hop view: the program on a terminal of a
// private tmux server, configured for the hop view and run under a trell
// server socket that names one, attached to a shell session of the daemon
// stand-in, which keeps one writer among the streams and answers away,
// wake and activity frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/app/view_mode/hop_away_run.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"

namespace vantel::app::view_mode {
namespace hop_away_tmux_test {
namespace {

using vantel::testing::Eventually;
using verb_kit::testing::TmuxRun;

constexpr char kHopScenario[] = R"({
  "daemon_version": "v0.5.0",
  "auth": "required",
  "login": {"unknown_keys": "accept"},
  "control": {"session.*": {"reply": {"sessions": [
    {"sid": "s1", "name": "shell", "shell": "sh", "cols": 80, "rows": 24, "state": "running", "alive": true}
  ]}}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}, "writers": {"take": "request"}}
})";

// The hex of bytes, as the stand-in's away-notice command takes them.
std::string Hex(std::string_view b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : b) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// Output without its OSC sequences (titles end in BEL too).
std::string WithoutOSC(const std::string& out) {
  std::string rest;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 2, "\x1b]") != 0) {
      rest += out[i];
      continue;
    }
    std::size_t j = i + 2;
    while (j < out.size() && out[j] != '\a' && out.compare(j, 2, "\x1b\\") != 0) ++j;
    i = j < out.size() && out[j] == '\x1b' ? j + 1 : j;
  }
  return rest;
}

bool Blank(const std::string& screen) { return screen.find_first_not_of(" \n") == std::string::npos; }

class HopTmux : public tmux_rig::LocalShellTmux {
 protected:
  std::string Scenario() const override { return kHopScenario; }

  // A HOME configured for the hop view, its local socket leading to the
  // stand-in.
  void HopHome(const std::string& home) {
    const std::string user_dir = home + "/" + std::string(build_channel::Names().UserDir);
    const std::string data_dir = user_dir + "/" + std::string(build_channel::Names().UserDataDir);
    ASSERT_FALSE(base::MkdirAll(data_dir, 0700));
    if (home != home_.path()) {
      ASSERT_FALSE(base::Symlink(daemon_->socket_path(), data_dir + "/local.sock"));
    }
    vantel::testing::ScopedEnv env("HOME", home);
    client_config::Config cfg;
    cfg.Mode = "hop view";
    ASSERT_TRUE(client_config::Update(cfg).ok());
  }

  // The program in the hop view "a" on an 80x24 pane; live_ms shortens
  // the live window.
  std::unique_ptr<TmuxRun> AttachHop(const std::string& home, int live_ms = 0, int activity_gap_ms = 0) {
    std::vector<std::string> env{"USER=dev", "VANTEL_STATE_DIR=" + home + "/state", "SHELL=/bin/sh",
                                 "TRELL_SERVER=" + home + "/trell-views/a.sock"};
    if (live_ms > 0) env.push_back(std::string(kHopLiveEnv) + "=" + std::to_string(live_ms));
    if (activity_gap_ms > 0) env.push_back(std::string(kHopActivityGapEnv) + "=" + std::to_string(activity_gap_ms));
    auto run = std::make_unique<TmuxRun>(home, std::vector<std::string>{"local", "-s", "s1"}, env,
                                         verb_kit::testing::TmuxOptions{.cols = 80, .rows = 24});
    EXPECT_TRUE(run->started());
    return run;
  }

  std::vector<standin::FrameLogLine> Log() {
    auto log = daemon_->FrameLog();
    return log.ok() ? *log : std::vector<standin::FrameLogLine>{};
  }

  int CountNotes(const std::string& note) {
    int n = 0;
    for (const standin::FrameLogLine& l : Log()) n += l.kind == "note" && l.note == note;
    return n;
  }

  std::string NoteStarting(const std::string& prefix) {
    for (const standin::FrameLogLine& l : Log()) {
      if (l.kind == "note" && l.note.starts_with(prefix)) return l.note;
    }
    return "";
  }

  // Terminal frames of one type the client sent, their payloads in order.
  std::vector<std::string> FramesIn(std::uint8_t type) {
    std::vector<std::string> out;
    for (const standin::FrameLogLine& l : Log()) {
      if (l.kind == "frame" && l.dir == "in" && !l.payload().empty() &&
          static_cast<std::uint8_t>(l.payload()[0]) == type) {
        out.push_back(l.payload().substr(1));
      }
    }
    return out;
  }

  bool SentVerb(const std::string& verb) {
    for (const standin::FrameLogLine& l : Log()) {
      if (l.kind == "control" && l.dir == "in" && l.verb == verb) return true;
    }
    return false;
  }

  bool InputHas(const std::string& text) {
    std::string all;
    for (const std::string& p : FramesIn(protocol::pty::kInput)) all += p;
    return all.find(text) != std::string::npos;
  }

  // The notes and the terminal frames' types, for a failure's message.
  std::string Trace() {
    std::string out;
    for (const standin::FrameLogLine& l : Log()) {
      if (l.kind == "note") out += l.note + "\n";
      if (l.kind == "frame" && !l.payload().empty()) {
        out += l.dir + " " + std::to_string(static_cast<int>(static_cast<unsigned char>(l.payload()[0]))) + " " +
               std::to_string(l.payload().size()) + "\n";
      }
    }
    return out;
  }

  std::string BottomRow(TmuxRun& run) {
    std::vector<std::string> rows = base::strings::Split(run.Screen(), "\n");
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows.empty() ? "" : rows.back();
  }
};

TEST_F(HopTmux, TheInitLineNamesTheHopViewAndKeysCloseTogetherReportOneActivity) {
  HopHome(home_.path());
  // Keys 300 ms apart are close together; the gap is widened from 1 s so
  // that a busy machine's sends, further apart, still are.
  auto b = AttachHop(home_.path(), 0, 20000);
  ASSERT_TRUE(b->WaitForScreen("$ ")) << b->Screen();
  const std::vector<std::string> lines = PtyInitLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("\"hop_view\":\"a\""), std::string::npos) << lines.front();
  b->SendKeys({"x"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  b->SendKeys({"y"});
  ASSERT_TRUE(Eventually([&] { return InputHas("xy"); })) << b->Screen();
  const std::vector<std::string> activity = FramesIn(protocol::pty::kViewActivity);
  EXPECT_EQ(activity, std::vector<std::string>{R"({"kind":"key"})"});
}

TEST_F(HopTmux, PastTheLiveWindowTheScreenGoesBlankAndAFocusInBringsItBackWithTheKeysTypedMeanwhile) {
  HopHome(home_.path());
  // The window is long enough for the prompt to be drawn before it ends
  // even on a slow machine; should it end first, the away is the mark.
  auto b = AttachHop(home_.path(), 3000);
  ASSERT_TRUE(Eventually([&] { return b->Screen().find("$ ") != std::string::npos || CountNotes("away on") > 0; }))
      << b->Screen();
  ASSERT_FALSE(daemon_->Command("last-active s1 false"));
  ASSERT_TRUE(Eventually([&] { return CountNotes("away on") == 1; }));
  EXPECT_EQ(FramesIn(protocol::pty::kAway), std::vector<std::string>{R"({"away":true})"});
  ASSERT_TRUE(Eventually([&] { return Blank(b->Screen()); })) << b->Screen();

  // Live for good once woken, so the screen stays; the wake's answer waits
  // until the keys are typed.
  ASSERT_FALSE(daemon_->Command("last-active s1 true"));
  ASSERT_FALSE(daemon_->Command("wake-hold on"));
  b->SendKeys({"-H", "1b", "5b", "49"});
  ASSERT_TRUE(Eventually([&] { return !NoteStarting("wake from_offset ").empty(); }));
  const std::string wake = NoteStarting("wake from_offset ");
  EXPECT_TRUE(wake.ends_with(" cols 80 rows 24")) << wake;
  EXPECT_NE(wake, "wake from_offset 0 cols 80 rows 24");
  b->SendKeys({"echo he''ld", "Enter"});
  // The keys reach the program, not the daemon, while the wake is owed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_FALSE(daemon_->Command("wake-hold off"));
  ASSERT_TRUE(Eventually([&] { return b->Screen().find("\nheld") != std::string::npos; })) << b->Screen() << Trace();
  ASSERT_TRUE(b->WaitForScreen("$ ")) << b->Screen();

  // In the log: the wake, its replay out, and only then the keys in.
  const std::vector<standin::FrameLogLine> log = Log();
  std::size_t woke = 0, replay = 0, keys = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const standin::FrameLogLine& l = log[i];
    if (woke == 0 && l.kind == "note" && l.note.starts_with("wake from_offset ")) woke = i;
    const bool frame = l.kind == "frame" && !l.payload().empty();
    if (woke != 0 && replay == 0 && frame && l.dir == "out" && l.payload()[0] == protocol::pty::kReplayOutput) {
      replay = i;
    }
    if (woke != 0 && keys == 0 && frame && l.dir == "in" && l.payload()[0] == protocol::pty::kInput) keys = i;
  }
  ASSERT_NE(woke, 0U);
  ASSERT_NE(replay, 0U);
  ASSERT_NE(keys, 0U);
  EXPECT_LT(replay, keys);
  EXPECT_TRUE(InputHas("echo he''ld\r"));
}

TEST_F(HopTmux, TheBellOfANoticeReachesTheTerminalAndAClipboardWriteDoesNot) {
  HopHome(home_.path());
  auto b = AttachHop(home_.path());
  ASSERT_TRUE(b->WaitForScreen("$ ")) << b->Screen();
  const std::string piped = home_.Join("pane.out");
  ASSERT_TRUE(b->PipeOutput(piped));
  ASSERT_FALSE(daemon_->Command("away-notice s1 bel 07"));
  ASSERT_TRUE(Eventually([&] {
    return WithoutOSC(vantel::testing::ReadFileOrEmpty(piped)).find('\a') != std::string::npos;
  }));
  ASSERT_FALSE(daemon_->Command("away-notice s1 osc9 " + Hex("\x1b]52;c;aGk=\a")));
  // A later notice that passes: once it is out, the one before was judged.
  ASSERT_FALSE(daemon_->Command("away-notice s1 osc9 " + Hex("\x1b]9;built\a")));
  ASSERT_TRUE(Eventually(
      [&] { return vantel::testing::ReadFileOrEmpty(piped).find("\x1b]9;built\a") != std::string::npos; }));
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(piped).find("]52;"), std::string::npos);
}

class HoldTmux : public HopTmux {
 protected:
  // A writes (in the hop view too) on 80x24 and has just typed; B views.
  void BothAttached() {
    HopHome(home_.path());
    a_ = AttachHop(home_.path());
    ASSERT_TRUE(a_->WaitForScreen("$ ")) << a_->Screen();
    ASSERT_TRUE(Eventually([&] { return CountNotes("watch started") >= 1; }));
    HopHome(home2_.path());
    b_ = AttachHop(home2_.path());
    ASSERT_TRUE(Eventually([&] { return CountNotes("pty attach sid s1 from_offset 0") >= 2; }));
    ASSERT_TRUE(Eventually([&] { return CountNotes("watch started") >= 2; }));
    a_->SendKeys({"echo bu''sy", "Enter"});
    ASSERT_TRUE(a_->WaitForScreen("\nbusy")) << a_->Screen();
  }

  // The row a part-filled hold bar was drawn on ("▰▰▱▱… keep holding"), 0
  // while none was: the bar fills in 3 s, so it is read from what was drawn.
  static int PartBarRow(const std::string& drawn) {
    const std::string on = "▰", off = "▱", tail = " keep holding";
    for (std::size_t at = drawn.find(tail); at != std::string::npos; at = drawn.find(tail, at + 1)) {
      const std::size_t bars = 10 * on.size();
      if (at < bars) continue;
      const std::string bar = drawn.substr(at - bars, bars);
      if (bar.find(on) != std::string::npos && bar.ends_with(off)) return TmuxRun::DrawnRowAt(drawn, at - bars);
    }
    return 0;
  }

  static void Press(TmuxRun& run) { run.SendKeys({"-H", "1b", "5b", "3c", "30", "3b", "31", "30", "3b", "35", "4d"}); }
  static void Lift(TmuxRun& run) { run.SendKeys({"-H", "1b", "5b", "3c", "30", "3b", "31", "30", "3b", "35", "6d"}); }

  vantel::testing::TempDir home2_;
  std::unique_ptr<TmuxRun> a_;
  std::unique_ptr<TmuxRun> b_;
};

TEST_F(HoldTmux, AViewersShortHoldCancelsAndAThreeSecondHoldTakesWithoutTheBox) {
  BothAttached();
  const std::string drawn = home2_.Join("b-drawn.bytes");
  ASSERT_TRUE(b_->PipeOutput(drawn));
  Press(*b_);
  // The bar fills a tenth every 300 ms; any part-filled one will do, on the
  // bottom row.
  const auto bytes = [&] { return vantel::testing::ReadFileOrEmpty(drawn); };
  ASSERT_TRUE(Eventually([&] { return PartBarRow(bytes()) != 0; })) << base::Quote(bytes());
  EXPECT_EQ(PartBarRow(bytes()), 24) << base::Quote(bytes());
  Lift(*b_);
  ASSERT_TRUE(Eventually([&] { return BottomRow(*b_).find("keep holding") == std::string::npos; })) << b_->Screen();
  EXPECT_FALSE(SentVerb("session.take"));

  Press(*b_);
  ASSERT_TRUE(Eventually([&] { return BottomRow(*b_).find("▰▰▰▰▰▰▰▰▰▰ lift to take") != std::string::npos; }))
      << b_->Screen();
  EXPECT_NE(BottomRow(*b_).find("⇄ take over"), std::string::npos) << b_->Screen();
  Lift(*b_);
  // A just typed, so any other take would ask in the take box first.
  ASSERT_TRUE(Eventually([&] { return SentVerb("session.take"); })) << b_->Screen();
  EXPECT_EQ(b_->Screen().find("⏎ take · esc watch"), std::string::npos) << b_->Screen();
}

TEST_F(HoldTmux, TheWritersFiveSecondHoldReleasesWrite) {
  BothAttached();
  Press(*a_);
  ASSERT_TRUE(Eventually([&] { return BottomRow(*a_).find("▰▰▰▰▰▰▰▰▰▰ lift to release") != std::string::npos; }))
      << a_->Screen();
  EXPECT_NE(BottomRow(*a_).find("⇄ release"), std::string::npos) << a_->Screen();
  Lift(*a_);
  ASSERT_TRUE(Eventually([&] { return SentVerb("session.release"); })) << a_->Screen();
}

}  // namespace
}  // namespace hop_away_tmux_test
}  // namespace vantel::app::view_mode
