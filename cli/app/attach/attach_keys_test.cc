// The key loop over a real pty (the keyboard and the local screen) and a
// socketpair standing for the pty stream: keys as input frames, the Ctrl+C
// forms, raw keys for a nested client and the held-chord expiry.
#include "cli/app/attach/attach_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/fd.h"
#include "base/unix_socket.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/keys/mouse_mode/mouse_mode.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"
#include "cli/internal/keys/terminal_io/terminal_io_testutil.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::attach {
namespace attach_keys_test {
namespace {

using namespace std::chrono_literals;
using terminal_io::testutil::Pty;
using terminal_io::testutil::ReadUntil;
using terminal_io::testutil::WriteAll;

constexpr std::string_view kEnterNest = "\x1b]5227;nest=1\x07";
constexpr std::string_view kMouseOffSeq =
    "\x1b[?9l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l\x1b[?1016l";

// One attach's key side: the keyboard and the screen are a raw pty (keys are
// typed on the master, the screen is read there), the stream is a
// socketpair whose far end the test reads frames from; the output side's
// own nest follower and mouse tracker stand behind the key loop.
struct KeyRig {
  base::FakeClock clock;
  Pty pty;
  terminal_io::KeySource keys;
  std::shared_ptr<base::Conn> near, far;
  std::shared_ptr<AttachSession> s = std::make_shared<AttachSession>();
  nest::Follower& follower = s->out.nest;
  mouse_mode::Detector& mouse = s->out.mouse_detect;
  int interrupts = 0;
  std::thread loop;

  KeyRig() {
    auto raw = terminal_io::MakeRaw(pty.slave);
    EXPECT_TRUE(raw.ok());
    auto pair = base::SocketPair();
    EXPECT_TRUE(pair.ok());
    std::tie(near, far) = *pair;
    s->args.keys = &keys;
    s->keys.clock = &clock;
    s->out.out_fd = pty.slave;
    {
      std::lock_guard lk(s->stream.connMu);
      s->stream.pty_conn = std::make_shared<WriteBoundConn>(near, kStreamWriteTimeout);
      s->stream.connected = true;
    }
    WireOutputForKeys(*s);
    s->keys.wire.interrupt = [this] { ++interrupts; };
    mouse.Feed("\x1b[?1000l");  // known and off unless a test turns it on
  }
  ~KeyRig() {
    s->run.done.Close();
    if (loop.joinable()) loop.join();
  }

  void Start() {
    keys.Start(pty.slave);
    loop = std::thread([s = s] { keystrokeLoop(s); });
  }
  // The next frame at the far end of the stream.
  protocol::PTYFrame Frame() {
    auto f = protocol::ReadPTYFrame(*far);
    EXPECT_TRUE(f.ok()) << (f.ok() ? "" : f.error().Text());
    return f.ok() ? *f : protocol::PTYFrame{};
  }
  // Input frames read until their payloads add up to want (other frames
  // are skipped).
  std::string InputUntil(std::string_view want) {
    std::string got;
    while (got.size() < want.size()) {
      protocol::PTYFrame f = Frame();
      if (f.type == 0) break;
      if (f.type == protocol::pty::kInput) got += f.payload;
    }
    return got;
  }
  // What reached the far end as input before a marker typed after it;
  // resizes are listed as "[resize]".
  std::string InputBeforeMarker() {
    EXPECT_FALSE(processChunk(*s, "#"));
    std::string got;
    for (;;) {
      protocol::PTYFrame f = Frame();
      if (f.type == 0) break;
      if (f.type == protocol::pty::kResize) {
        got += "[resize]";
        continue;
      }
      got += f.payload;
      if (!got.empty() && got.back() == '#') break;
    }
    if (!got.empty()) got.pop_back();
    return got;
  }
  // What reached the local screen before a marker written the same way.
  std::string ScreenBeforeMarker() {
    s->keys.wire.writeScreen("#M#");
    std::string got = ReadUntil(pty.master, "#M#");
    return got.substr(0, got.find("#M#"));
  }
  void EnterNest() { (void)follower.Scrub(kEnterNest); }
  // Applies the queued nest changes as the key loop would.
  void ApplyNestEvents() {
    while (auto e = follower.Events().TryRecv()) applyNestEvent(*s, *e);
  }
  key_filter::LockReason LockReason() {
    std::lock_guard lk(s->keys.filterMu);
    return s->keys.filter.LockReason();
  }
  void SetLockReason(key_filter::LockReason r) {
    std::lock_guard lk(s->keys.filterMu);
    s->keys.filter.SetLockReason(r);
  }
};

// Waits (generously) for a condition another thread makes true.
template <class F>
bool Eventually(F f) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!f()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(AttachKeys, TypedKeysReachTheStreamAsInputFramesAfterTheProbeStrays) {
  KeyRig r;
  r.keys.Pending() = "ab";  // typed while the start-up probes ran
  r.Start();
  WriteAll(r.pty.master, "echo hi\r");
  EXPECT_EQ(r.InputUntil("abecho hi\r"), "abecho hi\r");
  EXPECT_TRUE(r.keys.Pending().empty());
}

TEST(AttachKeys, EndOfInputOffersQuitAndEndsTheLoop) {
  KeyRig r;
  r.Start();
  r.pty.CloseMaster();  // the keyboard's reads fail: end of input
  EXPECT_EQ(r.s->run.verdict.RecvFor(std::chrono::seconds(30)), std::optional<int>(kQuitAction));
  EXPECT_TRUE(r.s->run.key_loop_done.RecvFor(std::chrono::seconds(30)) == std::nullopt);
  EXPECT_TRUE(r.s->run.key_loop_done.Closed());
}

TEST(AttachKeys, DoneEndsTheLoop) {
  KeyRig r;
  r.Start();
  r.s->run.done.Close();
  (void)r.s->run.key_loop_done.RecvFor(std::chrono::seconds(30));
  EXPECT_TRUE(r.s->run.key_loop_done.Closed());
  EXPECT_TRUE(r.s->run.verdict.TryRecv() == std::nullopt);  // a stop is not a quit
}

TEST(AttachKeys, CtrlCForms) {
  struct Case {
    std::string bytes;
    CtrlCScan want;
  } cases[] = {
      {"\x03", {1, true}},
      {"\x03more", {1, true}},
      {"\x1b[99;5u", {7, true}},          // kitty Ctrl+c
      {"\x1b[99;6urest", {7, true}},      // kitty Ctrl+Shift+c: the Ctrl bit is set
      {"\x1b[99;7u", {7, true}},          // Ctrl+Alt+c
      {"\x1b[27;5;99~", {10, true}},      // xterm modifyOtherKeys Ctrl+c
      {"\x1b[99u", {0, false}},           // c without Ctrl
      {"\x1b[99;3u", {0, false}},         // Alt+c
      {"\x1b[100;5u", {0, false}},        // Ctrl+d
      {"\x1b[99;5", {0, false}},          // no final byte yet
      {"\x1b[A", {0, false}},             // a cursor key
      {"a\x03", {0, false}},              // only the start counts
      {"\x1b" "c", {0, false}},           // not CSI
      {"", {0, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scanCtrlC(c.bytes), c.want) << ::testing::PrintToString(c.bytes);
  }
}

TEST(AttachKeys, CtrlCWhileWritingGoesToTheRemoteProgram) {
  KeyRig r;
  EXPECT_FALSE(processChunk(*r.s, "\x03"));
  EXPECT_EQ(r.InputUntil("\x03"), "\x03");
  EXPECT_EQ(r.interrupts, 0);
}

TEST(AttachKeys, CtrlCWhileConnectingQuitsOnlyOnASecondWithinASecond) {
  struct Case {
    std::string name;
    std::string first, second;
    base::Duration gap;
    bool quits;
  } cases[] = {
      {"two within 1 s", "\x03", "\x03", 900 * base::kMillisecond, true},
      {"kitty forms", "\x1b[99;5u", "\x1b[99;5u", 10 * base::kMillisecond, true},
      {"two 1.2 s apart", "\x03", "\x03", 1200 * base::kMillisecond, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyRig r;
    {
      // The connecting box holds the composer open.
      std::lock_guard lk(r.s->keys.filterMu);
      r.s->keys.filter.ForceComposer();
      r.s->keys.filter.SetLockReason(key_filter::LockConnecting);
    }
    EXPECT_FALSE(processChunk(*r.s, c.first));
    EXPECT_EQ(r.interrupts, 0);
    r.clock.Advance(c.gap);
    EXPECT_EQ(processChunk(*r.s, c.second), c.quits);
    EXPECT_EQ(r.interrupts, c.quits ? 1 : 0);
    // While connecting, Ctrl+C never reaches the remote program.
    {
      std::lock_guard lk(r.s->keys.filterMu);
      r.s->keys.filter.SetLockReason(key_filter::LockNone);
      r.s->keys.filter.CloseComposer();
    }
    EXPECT_EQ(r.InputBeforeMarker(), "");
  }
}

TEST(AttachKeys, CtrlCDuringAnUploadCancelsItAndIsNotSent) {
  KeyRig r;
  r.SetLockReason(key_filter::LockUpload);
  EXPECT_FALSE(processChunk(*r.s, "\x03"));
  EXPECT_EQ(r.LockReason(), key_filter::LockNone);
  EXPECT_EQ(r.InputBeforeMarker(), "");
}

TEST(AttachKeys, NestedClientGetsRawKeysUntilADoubleCtrlRBracket) {
  struct Step {
    base::Duration after;   // clock advance before the chunk
    std::string chunk;
    std::string sent;       // what reaches the stream
    bool nested_after;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  } cases[] = {
      {"Ctrl+\\ is raw while nested",
       {{0ns, "\x1c", "\x1c", true}, {0ns, "\x1b[A\x1b[99;5u", "\x1b[A\x1b[99;5u", true}}},
      {"double Ctrl+] within 500 ms ends nesting; a later Ctrl+\\ sends nothing",
       {{0ns, "\x1d", "\x1d", true},
        {400 * base::kMillisecond, "\x1d", "[resize]\x0c", false},  // only the redraw nudge
        {0ns, "\x1c", "", false}}},
      {"two Ctrl+] in one chunk end nesting at once", {{0ns, "\x1d\x1d", "[resize]\x0c", false}}},
      {"keys read with the double Ctrl+] are this client's again",
       {{0ns, "\x1d\x1d" "ab\x1c", "[resize]\x0c" "ab", false}}},
      {"Ctrl+] 600 ms apart are both forwarded",
       {{0ns, "\x1d", "\x1d", true}, {600 * base::kMillisecond, "\x1d", "\x1d", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyRig r;
    r.EnterNest();
    r.ApplyNestEvents();
    for (const Step& st : c.steps) {
      r.clock.Advance(st.after);
      EXPECT_FALSE(processChunk(*r.s, st.chunk));
      EXPECT_EQ(r.InputBeforeMarker(), st.sent) << ::testing::PrintToString(st.chunk);
      EXPECT_EQ(r.follower.Active(), st.nested_after);
    }
  }
}

TEST(AttachKeys, LeavingNestingTurnsPasteBackOnAndNudgesTheRemote) {
  KeyRig r;
  r.EnterNest();
  r.ApplyNestEvents();
  EXPECT_FALSE(processChunk(*r.s, "\x1d\x1d"));
  EXPECT_NE(ReadUntil(r.pty.master, "\x1b[?2004h").find("\x1b[?2004h"), std::string::npos);
  // The nudge: a resize at the wire size, then Ctrl+L.
  protocol::PTYFrame resize = r.Frame();
  EXPECT_EQ(resize.type, protocol::pty::kResize);
  EXPECT_EQ(resize.payload, std::string("\x00\x50\x00\x18", 4));  // 80 x 24
  EXPECT_EQ(r.InputBeforeMarker(), "\x0c");
  EXPECT_EQ(r.s->keys.lastCtrlRBrk.load(), 0);
  // What the nested client left in the mouse tracker is forgotten.
  EXPECT_TRUE(r.mouse.Unknown());
}

TEST(AttachKeys, NestEnterClosesAnOpenComposerAndAnUploadHold) {
  KeyRig r;
  {
    std::lock_guard lk(r.s->keys.filterMu);
    r.s->keys.filter.ForceComposer();
    r.s->keys.filter.SetLockReason(key_filter::LockUpload);
  }
  r.EnterNest();
  r.ApplyNestEvents();
  std::lock_guard lk(r.s->keys.filterMu);
  EXPECT_FALSE(r.s->keys.filter.InComposer());
  EXPECT_EQ(r.s->keys.filter.LockReason(), key_filter::LockNone);
}

TEST(AttachKeys, NestEventsThroughTheLoop) {
  KeyRig r;
  r.Start();
  r.EnterNest();
  ASSERT_TRUE(Eventually([&] { return r.follower.Events().Len() == 0; }));
  WriteAll(r.pty.master, "\x1c");
  EXPECT_EQ(r.InputUntil("\x1c"), "\x1c");
  WriteAll(r.pty.master, "\x1d\x1d");
  EXPECT_NE(ReadUntil(r.pty.master, "\x1b[?2004h").find("\x1b[?2004h"), std::string::npos);
  EXPECT_FALSE(r.follower.Active());
}

// A held Ctrl+] chord (a notice up, the composer open) runs out on the
// timer, but the timer only posts: the filter is still held until the key
// loop expires the chord.
TEST(AttachKeys, ChordExpiresOnTheKeyLoopNotOnTheTimer) {
  KeyRig r;
  {
    std::lock_guard lk(r.s->keys.filterMu);
    (void)r.s->keys.filter.SetNotice(true);
    r.s->keys.filter.ForceComposer();
  }
  EXPECT_FALSE(processChunk(*r.s, "\x1d"));
  uint64_t gen = 0;
  {
    std::lock_guard lk(r.s->keys.filterMu);
    auto [held, g] = r.s->keys.filter.ChordHeld();
    ASSERT_TRUE(held);
    gen = g;
  }
  ASSERT_TRUE(r.clock.WaitForTimers(1));
  r.clock.Advance(kChordHold);
  EXPECT_EQ(r.s->keys.chordDue.RecvFor(std::chrono::seconds(30)), std::optional<uint64_t>(gen));
  {
    std::lock_guard lk(r.s->keys.filterMu);
    EXPECT_TRUE(r.s->keys.filter.ChordHeld().first) << "the timer's thread released the chord";
  }
  EXPECT_FALSE(expireChord(*r.s, gen));
  std::lock_guard lk(r.s->keys.filterMu);
  EXPECT_FALSE(r.s->keys.filter.ChordHeld().first);
  // The chord's ordinary action closed the composer (Escape in an undocked
  // composer).
  EXPECT_FALSE(r.s->keys.filter.InComposer());
}

TEST(AttachKeys, StaleChordGenerationIsDropped) {
  KeyRig r;
  {
    std::lock_guard lk(r.s->keys.filterMu);
    (void)r.s->keys.filter.SetNotice(true);
    r.s->keys.filter.ForceComposer();
  }
  EXPECT_FALSE(processChunk(*r.s, "\x1d"));
  uint64_t gen = 0;
  {
    std::lock_guard lk(r.s->keys.filterMu);
    gen = r.s->keys.filter.ChordHeld().second;
  }
  EXPECT_FALSE(expireChord(*r.s, gen - 1));
  std::lock_guard lk(r.s->keys.filterMu);
  EXPECT_TRUE(r.s->keys.filter.ChordHeld().first);
  EXPECT_TRUE(r.s->keys.filter.InComposer());
}

TEST(AttachKeys, ChordExpiryThroughTheLoop) {
  KeyRig r;
  {
    std::lock_guard lk(r.s->keys.filterMu);
    (void)r.s->keys.filter.SetNotice(true);
    r.s->keys.filter.ForceComposer();
  }
  r.Start();
  WriteAll(r.pty.master, "\x1d");
  ASSERT_TRUE(r.clock.WaitForTimers(1));
  r.clock.Advance(kChordHold);
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lk(r.s->keys.filterMu);
    return !r.s->keys.filter.ChordHeld().first;
  }));
}

TEST(AttachKeys, EndChordHoldCancelsTheTimerWithoutAnAction) {
  KeyRig r;
  {
    std::lock_guard lk(r.s->keys.filterMu);
    (void)r.s->keys.filter.SetNotice(true);
    r.s->keys.filter.ForceComposer();
  }
  EXPECT_FALSE(processChunk(*r.s, "\x1d"));
  ASSERT_TRUE(r.clock.WaitForTimers(1));
  endChordHold(*r.s);
  r.clock.Advance(kChordHold);
  EXPECT_TRUE(r.s->keys.chordDue.TryRecv() == std::nullopt);
  std::lock_guard lk(r.s->keys.filterMu);
  EXPECT_FALSE(r.s->keys.filter.ChordHeld().first);
  EXPECT_TRUE(r.s->keys.filter.InComposer());
}

TEST(AttachKeys, InertKeysSendNothing) {
  struct Case {
    std::string name, bytes;
  } cases[] = {
      {"Ctrl+\\ (lock)", "\x1c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyRig r;
    EXPECT_FALSE(processChunk(*r.s, c.bytes));
    EXPECT_EQ(r.InputBeforeMarker(), "");
    std::lock_guard lk(r.s->keys.filterMu);
    EXPECT_FALSE(r.s->keys.filter.InComposer());
  }
}

// Ctrl+] opens the composer: typed keys edit its line and none reach the
// remote; Escape closes it and keys flow to the remote again.
TEST(AttachKeys, CtrlBracketOpensTheComposerAndEscapeClosesIt) {
  KeyRig r;
  EXPECT_FALSE(processChunk(*r.s, "\x1d"));
  EXPECT_TRUE(composerState(*r.s).open);
  EXPECT_FALSE(processChunk(*r.s, "ab"));
  ComposerState st = composerState(*r.s);
  EXPECT_EQ(st.line, "ab");
  EXPECT_EQ(st.caret, 2);
  EXPECT_FALSE(processChunk(*r.s, "\x1b[D"));  // left
  EXPECT_EQ(composerState(*r.s).caret, 1);
  EXPECT_FALSE(processChunk(*r.s, "\x1b"));  // a lone Escape
  st = composerState(*r.s);
  EXPECT_FALSE(st.open);
  EXPECT_EQ(st.line, "");
  {
    std::lock_guard lk(r.s->keys.filterMu);
    EXPECT_FALSE(r.s->keys.filter.InComposer());
  }
  EXPECT_EQ(r.InputBeforeMarker(), "");  // "ab" never went out
}

TEST(AttachKeys, MouseLeakHealsOnceUntilTheRemoteWantsTheMouseAgain) {
  KeyRig r;
  const std::string leak = "\x1b[<0;10;5M";
  EXPECT_FALSE(processChunk(*r.s, leak));
  EXPECT_NE(ReadUntil(r.pty.master, kMouseOffSeq).find(kMouseOffSeq), std::string::npos);
  EXPECT_TRUE(r.s->keys.mouseHealed.load());
  EXPECT_FALSE(processChunk(*r.s, leak));
  EXPECT_EQ(r.ScreenBeforeMarker(), "");  // healed already: written once
  EXPECT_EQ(r.InputBeforeMarker(), "");  // the leaked report never reaches the remote  // the leaked report never reaches the remote
  // The remote turns the mouse on and off again: the next leak heals again.
  r.mouse.Feed("\x1b[?1000h");
  EXPECT_FALSE(processChunk(*r.s, "x"));
  EXPECT_FALSE(r.s->keys.mouseHealed.load());
  r.mouse.Feed("\x1b[?1000l");
  EXPECT_FALSE(processChunk(*r.s, leak));
  EXPECT_EQ(r.ScreenBeforeMarker(), kMouseOffSeq);
}


TEST(AttachKeys, KeysAreDroppedWhileTheLockScreenIsUp) {
  KeyRig r;
  r.s->suppress.store(true);
  EXPECT_FALSE(processChunk(*r.s, "secret\r"));
  r.s->suppress.store(false);
  EXPECT_EQ(r.InputBeforeMarker(), "");
}

TEST(AttachKeys, PostedCallsRunOnTheKeyLoop) {
  KeyRig r;
  r.Start();
  std::thread::id ran_on;
  UiLoopCall call{[&] { ran_on = std::this_thread::get_id(); }, base::Chan<session::Pulse>(0)};
  const base::Chan<session::Pulse> done = call.done;
  ASSERT_EQ(r.s->run.ui_calls.SendFor(std::move(call), std::chrono::seconds(30)), base::ChanStatus::kOk);
  (void)done.RecvFor(std::chrono::seconds(30));
  ASSERT_TRUE(done.Closed());
  EXPECT_EQ(ran_on, r.loop.get_id());
}

// The settle repaint, as the key loop serves its pulse: what reaches the
// screen and the stream, by daemon version and what owns the screen.
TEST(AttachKeys, SettleRepaintPulse) {
  struct Case {
    std::string name;
    std::string version;
    bool nested;
    bool remote_alt;
    std::string screen;  // written before the marker
    std::string stream;  // frames before the typed marker
  } cases[] = {
      {"repaint of five screens", "v0.3.36", false, false, "\x1b[2J\x1b[H", "[6:\x01]"},
      {"alternate screen kept", "v0.3.36", false, true, "\x1b[?1049h\x1b[2J\x1b[H", "[6:\x01]"},
      {"too old to repaint: nudged", "v0.1.50", false, false, "\x1b[2J\x1b[H", "[2][1:\x0c]"},
      {"a nested client owns the screen", "v0.3.36", true, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyRig r;
    r.s->stream.daemon.NoteHello(session::DaemonHello{.version = c.version});
    r.s->stream.wire.remote_alt.store(c.remote_alt);
    if (c.nested) r.EnterNest();
    r.Start();
    ASSERT_TRUE(r.s->run.refresh_pulse.TrySend(1));
    ASSERT_TRUE(Eventually([&] { return r.s->run.refresh_pulse.Len() == 0; }));
    // The loop took the pulse; a key typed now is handled after it.
    WriteAll(r.pty.master, "#");
    std::string frames;
    for (;;) {
      protocol::PTYFrame f = r.Frame();
      if (f.type == 0 || (f.type == protocol::pty::kInput && f.payload == "#")) break;
      frames += "[" + std::to_string(f.type) + (f.type == protocol::pty::kResize ? "" : ":" + f.payload) + "]";
    }
    EXPECT_EQ(frames, c.stream);
    EXPECT_EQ(r.ScreenBeforeMarker(), c.screen);
  }
}


TEST(AttachKeys, AFailureInTheLoopRestoresTheTerminalFirst) {
  KeyRig r;
  int restores = 0;
  r.s->args.restore = [&] { ++restores; };
  std::thread poster([&] {
    UiLoopCall call{[] { throw std::runtime_error("boom"); }, base::Chan<session::Pulse>(0)};
    (void)r.s->run.ui_calls.SendFor(std::move(call), std::chrono::seconds(30));
  });
  r.keys.Start(r.pty.slave);
  EXPECT_THROW(keystrokeLoop(r.s), std::runtime_error);
  poster.join();
  EXPECT_EQ(restores, 1);
  EXPECT_TRUE(r.s->run.key_loop_done.Closed());
}


TEST(AttachKeys, KeysCountAsActivityOnlyUnderTheIdleLock) {
  for (bool idle_lock : {false, true}) {
    SCOPED_TRACE(idle_lock);
    KeyRig r;
    r.s->idle_lock_active = idle_lock;
    EXPECT_FALSE(handleKeyChunk(*r.s, std::string("x")));
    EXPECT_EQ(r.s->run.activity.Len(), idle_lock ? 1u : 0u);
    EXPECT_EQ(r.InputUntil("x"), "x");
  }
}

}  // namespace
}  // namespace attach_keys_test
}  // namespace vantel::app::attach
