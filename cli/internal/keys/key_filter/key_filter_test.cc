// The key filter outside composer mode: passthrough, hotkeys, leaked mouse
// reports, the Ctrl+] chord and the reconnect box.
#include "cli/internal/keys/key_filter/key_filter.h"

#include <gtest/gtest.h>

#include "cli/internal/keys/key_filter/key_filter_testutil.h"

namespace vantel::key_filter {
namespace key_filter_test {
namespace {

using testutil::Bytes;
using testutil::Ev;
using testutil::FeedChunks;
using testutil::LineEv;
using testutil::Move;
using testutil::Option;
using Events = std::vector<Event>;

// Feeds raw terminal bytes to a Filter and compares the events it returns with an expected list.
// The table tests go through RunCases, which builds a new Filter for each case, so held bytes and
// modes do not carry over. How a case cuts its input into chunks is part of the check, since an
// unfinished sequence may wait for the next Feed. The chord and method tests instead take one
// Filter through several calls, so there each expectation depends on the state left by the calls
// before it.
struct Case {
  std::string name;
  std::vector<std::string> chunks;
  Events want;
};

// The setup runs before the first chunk, and nullptr keeps a new Filter's defaults. It is a plain
// function pointer, so a lambda passed here cannot capture. EXPECT_EQ goes on after a mismatch, so
// one run reports each failing row by name.
void RunCases(const std::vector<Case>& cases, void (*setup)(Filter&)) {
  for (const Case& c : cases) {
    Filter f;
    if (setup) setup(f);
    EXPECT_EQ(FeedChunks(f, c.chunks), c.want) << c.name;
  }
}

TEST(Passthrough, Table) {
  // The two titles lie on either side of kHoldMax (32): 4 + 36 = 40 bytes is too long to hold and
  // passes unfinished, while 4 + 16 = 20 bytes waits for its BEL and comes out as one event.
  const std::string osc40 = "\x1b]2;" + std::string(36, 't');
  const std::string osc20 = "\x1b]2;" + std::string(16, 't');
  // Text ahead of a cut sequence is sent at once; only the sequence waits. In the lock rows the b
  // after the lock yields no event. Its literal is split because a hex escape takes in every hex
  // digit that follows, so \x1cb would be read as one escape.
  RunCases(
      {
          {"one run", {"abc"}, {Bytes("abc")}},
          {"cut CSI held", {"x\x1b[1;5", "A"}, {Bytes("x"), Bytes("\x1b[1;5" "A")}},
          {"lone ESC at once", {"\x1b"}, {Bytes("\x1b")}},
          {"ESC O held", {"\x1bO", "A"}, {Bytes("\x1bOA")}},
          {"ESC O other", {"\x1bO\x01"}, {Bytes("\x1bO\x01")}},
          {"long OSC passed", {osc40}, {Bytes(osc40)}},
          {"short OSC held", {osc20, "\x07"}, {Bytes(osc20 + "\x07")}},
          {"empty paste", {"\x1b[200~\x1b[201~"}, {Ev(KindCopyJoin)}},
          {"paste start held", {"\x1b[200~", "\x1b[201~"}, {Ev(KindCopyJoin)}},
          {"paste start then end prefix held", {"\x1b[200~\x1b[2", "01~"}, {Ev(KindCopyJoin)}},
          {"paste content passes", {"\x1b[200~hi\x1b[201~"}, {Bytes("\x1b[200~hi\x1b[201~")}},
          {"lock ends chunk", {"a\x1c" "b"}, {Bytes("a"), Ev(KindLock)}},
          {"lock in kitty form", {"a\x1b[92;5u" "b"}, {Bytes("a"), Ev(KindLock)}},
          {"alt ctrl k", {"\x1b\x0b"}, {Ev(KindClearScrollback)}},
          {"super k", {"\x1b[107;9u"}, {Ev(KindClearScrollback)}},
          {"alt ctrl ]", {"\x1b\x1d"}, {Ev(KindToggleDock)}},
          {"F5", {"\x1b[15~"}, {Ev(KindRefresh)}},
          {"shift F5", {"\x1b[15;2~"}, {Ev(KindReattach)}},
          {"ctrl [ kitty", {"\x1b[91;5u"}, {Ev(KindRefresh)}},
          {"ctrl alt [ modifyOtherKeys", {"\x1b[27;7;91~"}, {Ev(KindReattach)}},
          {"other kitty key passes", {"\x1b[99;5u"}, {Bytes("\x1b[99;5u")}},
          {"alt key passes", {"\x1bx"}, {Bytes("\x1bx")}},
          {"long unfinished CSI passed", {"\x1b[" + std::string(40, '1')}, {Bytes("\x1b[" + std::string(40, '1'))}},
          {"ctrl ] opens composer", {"\x1d"}, {Ev(KindOpenComposer)}},
      },
      nullptr);
}

TEST(Passthrough, LeakedMouse) {
  // A report has three fields and ends in M, or in m if it starts with <; without the < a final m
  // also ends text colour sequences, so that form must pass. In the X10 form three raw bytes
  // follow the M: of " !!x" the first three go with the report and x passes.
  RunCases(
      {
          {"SGR dropped", {"a\x1b[<0;10;5Mb"}, {Bytes("a"), Ev(KindMouseLeak), Bytes("b")}},
          {"SGR release dropped", {"\x1b[<0;10;5m"}, {Ev(KindMouseLeak)}},
          {"m without < passes", {"\x1b[1;2;3m"}, {Bytes("\x1b[1;2;3m")}},
          {"urxvt form dropped", {"\x1b[32;10;5M"}, {Ev(KindMouseLeak)}},
          {"two fields pass", {"\x1b[<0;10M"}, {Bytes("\x1b[<0;10M")}},
          {"X10 dropped", {"\x1b[M !!x"}, {Ev(KindMouseLeak), Bytes("x")}},
          {"X10 held", {"\x1b[M ", "!!"}, {Ev(KindMouseLeak)}},
          {"SGR held then dropped", {"\x1b[<0;1", "0;5M"}, {Ev(KindMouseLeak)}},
      },
      nullptr);
  // With the remote's mouse on, the same kind of report belongs to the remote and must arrive
  // unchanged.
  RunCases({{"mouse on passes", {"\x1b[<0;10;5M"}, {Bytes("\x1b[<0;10;5M")}}},
           [](Filter& f) { f.SetRemoteMouseOn(true); });
}

TEST(Chord, DockedFocusCycle) {
  Filter f;
  f.SetDocked(true);
  // Has to follow SetDocked, because an undocked filter ignores the request for remote focus.
  f.SetRemoteFocus(true);
  EXPECT_EQ(f.Feed("\x1d"), Events{Ev(KindFocusComposer)});
  EXPECT_FALSE(f.RemoteFocus());
  EXPECT_EQ(f.Feed("\x1d"), Events{Ev(KindFocusRemote)});
  EXPECT_TRUE(f.RemoteFocus());
  // The x comes out as plain bytes because the second chord gave the focus back to the remote.
  EXPECT_EQ(f.Feed("x"), Events{Bytes("x")});
}

// With a notice set, Ctrl+] waits for the next key. An o opens the notice, also as ESC [ 111 u,
// where 111 is the code of o; that form may itself be cut between reads while the chord is held.
TEST(Chord, HeldWithNotice) {
  struct HoldCase {
    std::string name;
    std::vector<std::string> chunks;
    Events want;
  } cases[] = {
      {"o opens the notice", {"\x1d", "o"}, {Ev(KindOpenNotice)}},
      {"o in one chunk", {"\x1do"}, {Ev(KindOpenNotice)}},
      {"kitty o", {"\x1d\x1b[111u"}, {Ev(KindOpenNotice)}},
      {"kitty o held", {"\x1d\x1b[11", "1u"}, {Ev(KindOpenNotice)}},
      // The chord action (Escape in an undocked composer closes it), then x
      // read in the new state: passthrough.
      {"x releases", {"\x1dx"}, {Ev(KindCloseComposer), Bytes("x")}},
      {"alone waits", {"\x1d"}, {}},
  };
  for (const HoldCase& c : cases) {
    Filter f;
    f.ForceComposer();
    f.SetNotice(true);
    EXPECT_EQ(FeedChunks(f, c.chunks), c.want) << c.name;
  }
}

TEST(Chord, ReleaseAbandonAndNoticeOff) {
  Filter f;
  f.ForceComposer();
  f.SetNotice(true);
  EXPECT_TRUE(f.Feed("\x1d").empty());
  auto [held, gen] = f.ChordHeld();
  ASSERT_TRUE(held);
  // A release counts only with the generation ChordHeld reported. With gen + 1 nothing happens and
  // the chord stays held, so the next call can still carry out its action.
  EXPECT_TRUE(f.ReleaseChord(gen + 1).empty());
  EXPECT_EQ(f.ReleaseChord(gen), Events{Ev(KindCloseComposer)});
  EXPECT_FALSE(f.ChordHeld().first);

  // The release closed the composer, so it is opened again for the next chord.
  f.ForceComposer();
  EXPECT_TRUE(f.Feed("\x1d").empty());
  // Abandoning drops the chord without its action: the composer stays open, and the next chord
  // needs no ForceComposer.
  f.AbandonChord(f.ChordHeld().second);
  EXPECT_FALSE(f.ChordHeld().first);
  EXPECT_TRUE(f.InComposer());

  EXPECT_TRUE(f.Feed("\x1d").empty());
  // Turning the notice off leaves nothing to wait for, so a held chord acts at once. The second
  // call finds no chord and returns no events.
  EXPECT_EQ(f.SetNotice(false), Events{Ev(KindCloseComposer)});
  EXPECT_TRUE(f.SetNotice(false).empty());
}

TEST(Chord, HintProbeAndLockPreventHold) {
  Filter f;
  f.ForceComposer();
  f.SetNotice(true);
  // When the probe accepts the current line, the chord acts at once although a notice is set. The
  // line is set after ForceComposer because a closed composer ignores SetLine.
  f.SetHintProbe([](std::string_view line) { return line.starts_with("/"); });
  f.SetLine("/he");
  EXPECT_EQ(f.Feed("\x1d"), Events{Ev(KindCloseComposer)});
  f.ForceComposer();
  f.SetLockReason(LockConnecting);
  EXPECT_EQ(f.Feed("\x1d"), Events{LineEv("", 0)});  // the Escape action under a lock
}

void Captive(Filter& f) { f.SetCaptive(true); }

// A chunk of just q or Q picks an option, reported in lower case, while "quit" in one read is
// typing. Lock and refresh keys still work in the box. Other control bytes and sequences, even a
// lone ESC, give no event here, whereas passthrough would send them on.
TEST(Reconnect, Table) {
  RunCases(
      {
          {"q alone", {"q"}, {Option('q')}},
          {"Q alone", {"Q"}, {Option('q')}},
          {"typing", {"quit"}, {Event{.Kind = KindReconnectType, .Bytes = "quit"}}},
          {"enter", {"\r"}, {Ev(KindReconnectChoose)}},
          {"right", {"\x1b[C"}, {Move(1)}},
          {"left ss3", {"\x1bOD"}, {Move(-1)}},
          {"alt t", {"\x1bt"}, {Option('t')}},
          {"alt T", {"\x1bT"}, {Option('t')}},
          {"kitty enter", {"\x1b[13u"}, {Ev(KindReconnectChoose)}},
          {"kitty d", {"\x1b[100u"}, {Option('d')}},
          {"paste", {"\x1b[200~x\x1b[201~"}, {Event{.Kind = KindReconnectType, .Bytes = "\x1b[200~x\x1b[201~"}}},
          {"ctrl ] opens", {"\x1d"}, {Ev(KindOpenComposer)}},
          {"lock", {"\x1c" "q"}, {Ev(KindLock)}},
          {"F5 still refreshes", {"\x1b[15~"}, {Ev(KindRefresh)}},
          {"kitty ctrl \\ still locks", {"\x1b[92;5u"}, {Ev(KindLock)}},
          {"unknown sequence dropped", {"\x1b[H"}, {}},
          {"lone ESC dropped", {"\x1b"}, {}},
          {"held cut sequence", {"\x1b[", "C"}, {Move(1)}},
          {"control byte dropped", {"\x01"}, {}},
      },
      Captive);
}

TEST(Reconnect, TypingOpensTheComposer) {
  Filter f;
  f.SetCaptive(true);
  // Unlike q, a single r is no option of the box, so it counts as typed text.
  EXPECT_EQ(f.Feed("r"), (Events{Event{.Kind = KindReconnectType, .Bytes = "r"}}));
  EXPECT_TRUE(f.InComposer());
}

TEST(Methods, DockedAndClose) {
  Filter f;
  f.SetDocked(true);
  EXPECT_TRUE(f.InComposer());
  EXPECT_TRUE(f.Docked());
  f.SetLine("draft");
  EXPECT_EQ(f.line(), "draft");
  EXPECT_EQ(f.cur(), 5);
  // The cursor is clamped to the line: 99 becomes 5, the length of "draft", and -3 becomes 0.
  f.SetCursor(99);
  EXPECT_EQ(f.cur(), 5);
  f.SetCursor(-3);
  EXPECT_EQ(f.cur(), 0);
  f.SetCaptive(true);
  f.SetLockReason(LockUpload);
  // On a docked composer this resets the captive state, the lock reason and the line, but not the
  // docking.
  f.CloseComposer();
  EXPECT_TRUE(f.InComposer());  // a docked composer stays open
  EXPECT_FALSE(f.IsCaptive());
  EXPECT_EQ(f.LockReason(), LockNone);
  EXPECT_EQ(f.line(), "");

  Filter g;
  g.SetRemoteFocus(true);  // only when docked
  EXPECT_FALSE(g.RemoteFocus());
  g.SetLine("x");  // only when open
  EXPECT_EQ(g.line(), "");
}

TEST(KindName, Names) {
  EXPECT_EQ(KindName(KindBytes), "Bytes");
  EXPECT_EQ(KindName(KindCopyJoin), "CopyJoin");
  // A value without a name prints as its number, so it can still be told apart in a failure
  // message.
  EXPECT_EQ(KindName(static_cast<Kind>(99)), "Kind(99)");
}

}  // namespace
}  // namespace key_filter_test
}  // namespace vantel::key_filter
