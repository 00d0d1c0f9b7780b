// The hop view's runtime on one attach record: the stream a socketpair whose
// far end the test reads frames from, the screen a pipe, the clock fake;
// where the key loop itself runs, the keyboard a raw pty.
#include "cli/app/view_mode/hop_away_run.h"
#include "cli/app/view_mode/touch_hold_run.h"
#include "cli/app/view_mode/write_role_attach.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/clock.h"
#include "base/conn.h"
#include "base/strings.h"
#include "base/unix_socket.h"
#include "base/wait_testutil.h"
#include "cli/app/attach/attach_keys.h"
#include "cli/app/attach/attach_output.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/host_terminal/host_terminal_activity.h"
#include "cli/app/testutil/attach_testutil.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"
#include "cli/internal/keys/terminal_io/terminal_io_testutil.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::view_mode {
namespace hop_away_run_test {
namespace {

namespace pty = protocol::pty;
using namespace std::chrono_literals;

struct HopRig {
  base::FakeClock clock;
  std::shared_ptr<base::Conn> near, far;
  int screen[2] = {-1, -1};
  // The keyboard of a rig that runs the key loop (RunKeyLoop).
  std::unique_ptr<terminal_io::testutil::Pty> kbd;
  terminal_io::KeySource keys;
  std::thread loop;
  // Closed, a key loop held in StallKeyLoop goes on.
  base::Chan<session::Pulse> release{0};
  std::shared_ptr<attach::AttachSession> s = std::make_shared<attach::AttachSession>();

  explicit HopRig(std::string version = "v0.5.0") {
    auto pair = base::SocketPair();
    EXPECT_TRUE(pair.ok());
    std::tie(near, far) = *pair;
    EXPECT_EQ(::pipe2(screen, O_CLOEXEC | O_NONBLOCK), 0);
    s->out.out_fd = screen[1];
    s->keys.clock = &clock;
    s->stream.daemon.NoteHello(session::DaemonHello{.version = std::move(version)});
    {
      std::lock_guard lk(s->stream.connMu);
      s->stream.pty_conn = std::make_shared<attach::WriteBoundConn>(near, attach::kStreamWriteTimeout);
      s->stream.connected = true;
    }
    s->away.enabled = true;
    s->away.self = s;
    WireTouchHold(s);
    s->out.mouse_detect.Feed("\x1b[?1000l");  // the remote program has not asked for the mouse
  }
  ~HopRig() {
    release.Close();
    s->run.done.Close();
    if (loop.joinable()) loop.join();
    s->run.key_loop_done.Close();
    // Threads of the attach (tickers, posts) hold the record and use the
    // clock: they end before the rig does.
    for (int i = 0; i < 5000 && s.use_count() > 1; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(s.use_count(), 1);
    ::close(screen[0]);
    ::close(screen[1]);
  }

  std::string Screen() { return testutil::ReadAvailable(screen[0]); }

  // The frames the far end can read now, as "type:payload".
  std::vector<std::string> Frames() {
    std::vector<std::string> out;
    far->SetReadDeadline(std::chrono::steady_clock::now() + 200ms);
    for (;;) {
      base::Result<protocol::PTYFrame> f = protocol::ReadPTYFrame(*far);
      if (!f.ok()) break;
      out.push_back(std::to_string(f->type) + ":" + f->payload);
    }
    return out;
  }

  // Runs the key loop's call queue until one call ran.
  void ServeOneCall() {
    std::optional<attach::UiLoopCall> c = s->run.ui_calls.Recv();
    ASSERT_TRUE(c.has_value());
    c->fn();
    c->done.Close();
  }

  // The attach's own key loop on a thread, reading the keys typed on kbd.
  void RunKeyLoop() {
    kbd = std::make_unique<terminal_io::testutil::Pty>();
    ASSERT_TRUE(terminal_io::MakeRaw(kbd->slave).ok());
    s->args.keys = &keys;
    attach::WireOutputForKeys(*s);
    keys.Start(kbd->slave);
    loop = std::thread([sp = s] { attach::keystrokeLoop(sp); });
  }

  // Holds the key loop in one call until release closes, as work of its own
  // holds it (a wake's demotion dialling the view's sync).
  void StallKeyLoop() {
    base::Chan<session::Pulse> in(1);
    attach::UiLoopCall stall{[in, gate = release] {
                               (void)in.TrySend(session::Pulse{});
                               (void)gate.Recv();
                             },
                             base::Chan<session::Pulse>(0)};
    ASSERT_EQ(s->run.ui_calls.SendFor(std::move(stall), std::chrono::seconds(30)), base::ChanStatus::kOk);
    ASSERT_TRUE(in.RecvFor(std::chrono::seconds(30)).has_value());
  }

  // Returns once the key loop served a call posted now: what it does before
  // its next wait (the keys read meanwhile) is done.
  void KeyLoopCaughtUp() {
    attach::UiLoopCall call{[] {}, base::Chan<session::Pulse>(0)};
    const base::Chan<session::Pulse> done = call.done;
    ASSERT_EQ(s->run.ui_calls.SendFor(std::move(call), std::chrono::seconds(30)), base::ChanStatus::kOk);
    (void)done.RecvFor(std::chrono::seconds(30));
    ASSERT_TRUE(done.Closed());
  }

  // Frames, as "type:payload" into seen, until one starts with prefix or
  // the input among them adds up to n bytes; the input read is returned.
  std::string FramesUntil(std::string_view prefix, std::size_t n, std::vector<std::string>& seen) {
    std::string typed;
    far->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    for (;;) {
      base::Result<protocol::PTYFrame> f = protocol::ReadPTYFrame(*far);
      if (!f.ok()) break;
      (void)Screen();
      seen.push_back(std::to_string(f->type) + ":" + f->payload);
      if (f->type == pty::kInput) typed += f->payload;
      if ((!prefix.empty() && seen.back().starts_with(prefix)) || (n > 0 && typed.size() >= n)) break;
    }
    return typed;
  }
};

TEST(HopAwayRun, ActivityFramesGoAtMostOnceASecond) {
  HopRig r;
  HopActivity(*r.s, "key");
  r.clock.Advance(300ms);
  HopActivity(*r.s, "touch");
  r.clock.Advance(700ms);
  HopActivity(*r.s, "scroll");
  HopActivity(*r.s, "");
  EXPECT_EQ(r.Frames(), (std::vector<std::string>{"10:{\"kind\":\"key\"}", "10:{\"kind\":\"scroll\"}"}));
}

TEST(HopAwayRun, AnOldDaemonGetsNoHopFieldsAndNoActivity) {
  HopRig r("v0.4.9");
  protocol::InitLine line;
  line.from_offset = 10;
  AwayInitLine(*r.s, line);
  EXPECT_EQ(line.hop_view, "");
  EXPECT_EQ(line.reattach_screens, 0);
  HopActivity(*r.s, "key");
  EXPECT_TRUE(r.Frames().empty());
}

TEST(HopAwayRun, PastTheWindowOnlyAClientNotLastActiveGoesAway) {
  HopRig r;
  r.s->stream.wire.remote_alt.store(false);
  HopStartLive(*r.s);
  EXPECT_EQ(r.Screen(), "\x1b[?1000h\x1b[?1006h");
  ASSERT_TRUE(DispatchAwayFrame(*r.s, pty::kLastActive, R"({"last":true})"));
  r.clock.Advance(session::kHopLiveWindow);
  HopTick(*r.s);
  EXPECT_FALSE(AwayOn(*r.s));
  ASSERT_TRUE(DispatchAwayFrame(*r.s, pty::kLastActive, "not json"));  // ignored
  EXPECT_FALSE(AwayOn(*r.s));
  ASSERT_TRUE(DispatchAwayFrame(*r.s, pty::kLastActive, R"({"last":false})"));
  HopTick(*r.s);
  EXPECT_TRUE(AwayOn(*r.s));
  EXPECT_EQ(r.Screen(), std::string("\x1b[?1000l\x1b[?1006l") + "\x1b[?1049h\x1b[H\x1b[2J\x1b[?25l\x1b[?1004h");
  EXPECT_EQ(r.Frames(), std::vector<std::string>{"9:{\"away\":true}"});
}

TEST(HopAwayRun, AwayInputWakesOnFocusInOrKeysAndKeepsAnEscapeTail) {
  HopRig r;
  r.s->stream.consumed.store(42);
  r.s->stream.sent_size.store(100u << 16 | 30u);
  EnterAway(*r.s, false);
  (void)r.Screen();
  EXPECT_FALSE(ProcessAwayChunk(*r.s, "\x1b[O"));  // focus-out alone
  EXPECT_TRUE(AwayOn(*r.s));
  EXPECT_FALSE(ProcessAwayChunk(*r.s, "\x1b["));  // half a focus-in
  EXPECT_TRUE(AwayOn(*r.s));
  EXPECT_FALSE(ProcessAwayChunk(*r.s, "I"));
  EXPECT_FALSE(AwayOn(*r.s));
  EXPECT_TRUE(AwayWaking(*r.s));
  // Back to the primary screen; the writer then views (view mode asks for
  // a repaint) and the live window starts again.
  EXPECT_TRUE(r.Screen().starts_with("\x1b[?1004l\x1b[?1049l\x1b[?25h"));
  const std::vector<std::string> frames = r.Frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front(), R"(9:{"away":false,"from_offset":42,"cols":100,"rows":30})");
  EXPECT_EQ(r.s->wgate.state(), write_gate::State::kViewing);
}

TEST(HopAwayRun, KeysTypedWhileWakingGoOnAfterTheFirstOutputInOrder) {
  HopRig r;
  EnterAway(*r.s, false);
  EXPECT_FALSE(ProcessAwayChunk(*r.s, "ab"));  // wakes, and is held
  (void)r.Frames();                             // the wake
  EXPECT_FALSE(ProcessAwayChunk(*r.s, "c"));
  AnswerDrawn(*r.s, pty::kRepaintOutput);  // a repaint answer is not the wake's
  EXPECT_TRUE(AwayWaking(*r.s));
  EXPECT_TRUE(r.Frames().empty());
  AnswerDrawn(*r.s, pty::kReplayOutput);
  EXPECT_FALSE(AwayWaking(*r.s));
  // Typed before the key loop took the held keys: behind them.
  EXPECT_FALSE(ProcessAwayChunk(*r.s, "d"));
  r.ServeOneCall();
  std::string typed;
  for (const std::string& f : r.Frames()) {
    ASSERT_TRUE(f.starts_with("1:")) << f;
    typed += f.substr(2);
  }
  EXPECT_EQ(typed, "abcd");
  // Now live: keys go straight on.
  EXPECT_FALSE(ProcessAwayChunk(*r.s, "e"));
  EXPECT_EQ(r.Frames(), (std::vector<std::string>{"10:{\"kind\":\"key\"}", "1:e"}));
}

TEST(HopAwayRun, HeldKeysOutlastAKeyLoopBusyPastOnePost) {
  HopRig r;
  EnterAway(*r.s, false);
  EXPECT_FALSE(ProcessAwayChunk(*r.s, "ab"));
  (void)r.Frames();
  AnswerDrawn(*r.s, pty::kLiveOutput);
  // One post gives up after 5 s of a busy loop; the keys are posted again.
  std::this_thread::sleep_for(6s);
  r.ServeOneCall();
  std::string typed;
  for (const std::string& f : r.Frames()) {
    if (f.starts_with("1:")) typed += f.substr(2);
  }
  EXPECT_EQ(typed, "ab");
}

// A key loop busy past the keyboard lease's idle time with keys waiting
// has the reader thread take them, and gets them back at its next wait as
// keys read ahead. Typed while the wake is owed, they are held as every key
// then is, whether the wake's answer comes while the loop is still busy or
// after it, and typed once the role frame ahead of the answer's output says
// this client writes again: never a viewer's ask for write.
TEST(HopAwayRun, KeysReadAheadOfABusyKeyLoopWaitForTheWakesAnswerAndItsRole) {
  for (const bool answered_while_busy : {false, true}) {
    SCOPED_TRACE(answered_while_busy ? "answered while the loop is busy" : "answered after");
    HopRig r;
    WireWriteRole(r.s);
    EnterAway(*r.s, false);
    r.RunKeyLoop();
    r.KeyLoopCaughtUp();  // it holds the keyboard
    terminal_io::testutil::WriteAll(r.kbd->master, "\x1b[I");
    std::vector<std::string> seen;
    (void)r.FramesUntil("9:", 0, seen);
    ASSERT_FALSE(seen.empty());
    ASSERT_TRUE(seen.back().starts_with("9:{\"away\":false")) << seen.back();
    r.StallKeyLoop();
    ASSERT_EQ(r.s->wgate.state(), write_gate::State::kViewing);  // the wake's demotion
    ASSERT_TRUE(r.keys.Lent());
    terminal_io::testutil::WriteAll(r.kbd->master, "ab");
    ASSERT_TRUE(vantel::testing::Eventually([&] { return !r.keys.Lent(); }));
    // The answer as the frame reader takes it: the role, then the replay drawn.
    const auto answer = [&r] {
      NotePaneRoleFrame(*r.s, std::string(1, '\x01'));
      AnswerDrawn(*r.s, pty::kReplayOutput);
    };
    if (answered_while_busy) answer();
    r.release.Close();
    if (!answered_while_busy) {
      r.KeyLoopCaughtUp();
      for (const std::string& f : r.Frames()) {
        EXPECT_FALSE(f.starts_with("1:")) << "typed while the wake is owed: " << f;
        seen.push_back(f);
      }
      answer();
    }
    EXPECT_EQ(r.FramesUntil("", 2, seen), "ab") << base::strings::Join(seen, "\n");
    for (const std::string& f : seen) EXPECT_FALSE(f.starts_with("8:")) << "a pane take";
    EXPECT_EQ(r.s->wgate.state(), write_gate::State::kWriting);
  }
}

TEST(HopAwayRun, AWakeThatDoesNotJoinClearsScreenAndScrollback) {
  struct Case {
    std::string payload;
    std::string screen;
  };
  const std::vector<Case> cases{
      {R"({"mode":"join","offset":5})", ""},
      {R"({"mode":"skip","offset":5})", "\x1b[H\x1b[2J\x1b[3J"},
      {R"({"mode":"resize","offset":5})", "\x1b[H\x1b[2J\x1b[3J"},
      {"{", ""},
  };
  for (const Case& c : cases) {
    HopRig r;
    ClearForRepaintAnswer(*r.s, c.payload);
    EXPECT_EQ(r.Screen(), "") << "not waking: " << c.payload;
    EnterAway(*r.s, false);
    WakeAway(*r.s);
    (void)r.Screen();
    ClearForRepaintAnswer(*r.s, c.payload);
    EXPECT_EQ(r.Screen(), c.screen) << c.payload;
  }
}

TEST(HopAwayRun, OnlyNoticesThatAreWhatTheirKindNamesReachTheTerminal) {
  struct Case {
    std::string kind;
    std::string raw_b64;  // as the daemon sends it
    std::string screen;
  };
  const std::vector<Case> cases{
      {"bel", "Bw==", "\a"},                               // 07
      {"osc9", "G105O2RvbmUH", "\x1b]9;done\a"},          // ESC ] 9 ; done BEL
      {"osc9", "G101MjtjO2FHaz0H", ""},                    // ESC ] 52 ; c ; aGk= BEL
      {"bel", "Bwc=", ""},                                 // two bells
      {"osc7501", "G103NTAxO3N0YXR1cwc=", ""},             // a status report: no bridge here
  };
  for (const Case& c : cases) {
    HopRig r;
    const std::string payload =
        R"({"kind":")" + c.kind + R"(","raw":")" + c.raw_b64 + R"(","at":"2026-01-02T03:04:05.678Z"})";
    EXPECT_TRUE(DispatchAwayFrame(*r.s, pty::kAwayNotice, payload));
    EXPECT_EQ(r.Screen(), c.screen) << c.kind << " " << c.raw_b64;
  }
  HopRig r;
  EXPECT_TRUE(DispatchAwayFrame(*r.s, pty::kAwayNotice, "{}"));
  EXPECT_EQ(r.Screen(), "");
  EXPECT_FALSE(DispatchAwayFrame(*r.s, pty::kLiveOutput, "x"));
}

// Inside a trell block a notice's status reports reach the block through
// the status bridge, as the session's attention: once, and not again.
TEST(HopAwayRun, StatusReportsOfNoticesGoToTheTrellBlock) {
  HopRig r;
  host_terminal::StartBridges(*r.s, /*inside=*/true, /*trell_mode=*/false);
  // ESC ]7501;state=blocked:kind=question:app=ed:msg=cGljayBvbmU= BEL, then a query.
  const std::string raw =
      base::base64::Encode("\x1b]7501;state=blocked:kind=question:app=ed:msg=cGljayBvbmU=\a\x1b]7501;?\x1b\\");
  const std::string payload = R"({"kind":"osc7501","raw":")" + raw + R"(","at":"2026-01-02T03:04:05.678Z"})";
  EXPECT_TRUE(DispatchAwayFrame(*r.s, pty::kAwayNotice, payload));
  EXPECT_EQ(r.Screen(), "\x1b]7501;state=blocked:kind=question:app=ed:msg=cGljayBvbmU=\x1b\\");
  EXPECT_TRUE(DispatchAwayFrame(*r.s, pty::kAwayNotice, payload));
  EXPECT_EQ(r.Screen(), "");
  host_terminal::EndBridges();
  EXPECT_EQ(r.Screen(), "\x1b]7501;state=clear\x1b\\");
}

// Steps the fake clock in ticks until the screen shows want.
bool TickUntil(HopRig& r, const std::string& want, std::string& seen) {
  for (int i = 0; i < 100; ++i) {
    r.clock.Advance(view_core::kHoldTick);
    for (int k = 0; k < 50 && seen.find(want) == std::string::npos; ++k) {
      seen += r.Screen();
      if (seen.find(want) == std::string::npos) std::this_thread::sleep_for(2ms);
    }
    if (seen.find(want) != std::string::npos) return true;
  }
  return false;
}

constexpr std::string_view kPress = "\x1b[<0;10;5M";
constexpr std::string_view kLift = "\x1b[<0;10;5m";

TEST(TouchHoldRun, TheBandFollowsTheHoldOnTheAttachClockAndAnEarlyLiftCancels) {
  HopRig r;
  std::string seen;
  ASSERT_EQ(FeedTouchHold(*r.s, std::string(kPress) + "x"), kPress.size());
  ASSERT_TRUE(TickUntil(r, "▰▰▰▰▰▱▱▱▱▱ keep holding", seen)) << seen;
  EXPECT_NE(seen.find("⇄ release"), std::string::npos) << seen;  // this client writes
  ASSERT_EQ(FeedTouchHold(*r.s, kLift), kLift.size());
  // The band is cleared off the bottom row (24 rows when the size is unknown).
  EXPECT_TRUE(r.Screen().ends_with("\x1b" "7\x1b[24;1H\x1b[2K\x1b" "8"));
  EXPECT_EQ(r.s->wgate.state(), write_gate::State::kWriting);
}

TEST(TouchHoldRun, AViewersShortLiftIsATapAndOtherReportsAreNotTheGesture) {
  HopRig r;
  (void)r.s->wgate.Demote(write_gate::Writer{});
  std::vector<view_core::TapPoint> taps;
  ScopedHoldTapStep step([&](attach::AttachSession&, view_core::TapPoint p) { taps.push_back(p); });
  EXPECT_EQ(FeedTouchHold(*r.s, "\x1b[<64;10;5M"), 0U);  // the wheel
  EXPECT_EQ(FeedTouchHold(*r.s, "\x1b[<2;10;5M"), 0U);   // the right button
  ASSERT_EQ(FeedTouchHold(*r.s, kPress), kPress.size());
  r.clock.Advance(200ms);
  ASSERT_EQ(FeedTouchHold(*r.s, kLift), kLift.size());
  EXPECT_EQ(taps, (std::vector<view_core::TapPoint>{{10, 5}}));
  r.s->away.enabled = false;  // outside the hop view the gesture is off
  EXPECT_EQ(FeedTouchHold(*r.s, kPress), 0U);
}

}  // namespace
}  // namespace hop_away_run_test
}  // namespace vantel::app::view_mode
