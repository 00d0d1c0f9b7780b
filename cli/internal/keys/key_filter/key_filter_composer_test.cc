// Composer mode: line editing, history arming, undo, pastes and the
// reconnect box's composer.
#include <gtest/gtest.h>

#include "cli/internal/keys/key_filter/key_filter.h"
#include "cli/internal/keys/key_filter/key_filter_testutil.h"

namespace vantel::key_filter {
namespace key_filter_composer_test {
namespace {

using testutil::Ev;
using testutil::FeedChunks;
using testutil::LineEv;
using testutil::Move;
using testutil::Option;
using Events = std::vector<Event>;

// Opens the composer first because SetLine and SetCursor take effect only while it is open. The
// default cursor of -1 leaves it at the end of the line.
Filter Open(std::string_view line = "", int64_t cur = -1) {
  Filter f;
  f.ForceComposer();
  f.SetLine(line);
  if (cur >= 0) f.SetCursor(cur);
  return f;
}

// The number of events follows the chunks, not the characters: one chunk gives one redraw, three
// chunks give three.
TEST(Composer, TypingOneChunkOrByteByByte) {
  Filter f = Open();
  EXPECT_EQ(f.Feed("abc"), Events{LineEv("abc", 3)});
  Filter g = Open();
  EXPECT_EQ(FeedChunks(g, {"a", "b", "c"}), (Events{LineEv("a", 1), LineEv("ab", 2), LineEv("abc", 3)}));
}

TEST(Composer, HistoryOnARowOfItsOwnTakesOnePress) {
  // The three forms are the CSI arrow, the SS3 arrow and Ctrl+Up; each must recall at once on a
  // single row, whether it is empty or holds text.
  for (const std::string_view up : {"\x1b[A", "\x1bOA", "\x1b[1;5A"}) {
    Filter f = Open();
    EXPECT_EQ(f.Feed(up), Events{Ev(KindHistoryOlder)}) << up;
    Filter typed = Open("ech");
    EXPECT_EQ(typed.Feed(up), Events{Ev(KindHistoryOlder)}) << up;
  }
  Filter h = Open();
  EXPECT_EQ(h.Feed("\x1bOB"), Events{Ev(KindHistoryNewer)});
  // A key cut between two chunks is one press.
  Filter cut = Open();
  EXPECT_EQ(FeedChunks(cut, {"\x1b[", "A"}), Events{Ev(KindHistoryOlder)});
  Filter locked = Open();
  locked.SetLockReason(LockUpload);
  // The second press finds the recall armed, yet the lock still turns it into a redraw.
  EXPECT_EQ(FeedChunks(locked, {"\x1b[A", "\x1b[A"}), (Events{LineEv("", 0), LineEv("", 0)}));
}

TEST(Composer, HistoryOverSeveralRowsNeedsTwoPresses) {
  // Cursor 1 is already in the top row, so the first Up has no row to climb and arms the recall
  // without moving.
  Filter f = Open("ab\ncd", 1);
  EXPECT_EQ(f.Feed("\x1b[A"), Events{LineEv("ab\ncd", 1)});
  EXPECT_EQ(f.Feed("\x1b[A"), Events{Ev(KindHistoryOlder)});
  Filter g = Open("ab\ncd", 1);
  // The typed "x" uses up the arming, so the last Up arms again instead of recalling.
  EXPECT_EQ(FeedChunks(g, {"\x1b[A", "x", "\x1b[A"}),
            (Events{LineEv("ab\ncd", 1), LineEv("axb\ncd", 2), LineEv("axb\ncd", 2)}));
  Filter h = Open("ab\ncd");
  // Down arms and recalls across two different encodings, which shows that the arming depends on
  // the key and not on its bytes.
  EXPECT_EQ(FeedChunks(h, {"\x1bOB", "\x1b[1;5B"}), (Events{LineEv("ab\ncd", 5), Ev(KindHistoryNewer)}));
}

TEST(Composer, HistoryArmingSurvivesACutKey) {
  Filter f = Open("ab\ncd", 1);
  // The first half of the cut arrow must not count as a key of its own, or it would use up the
  // arming and the completed arrow would merely arm again.
  EXPECT_EQ(FeedChunks(f, {"\x1b[A", "\x1b[", "A"}), (Events{LineEv("ab\ncd", 1), Ev(KindHistoryOlder)}));
}

TEST(Composer, UpDownKeepTheColumn) {
  Filter f = Open("ab\ncdef");
  // The cursor starts at 7, column 4 of the second row, and is clamped to the end of "ab".
  EXPECT_EQ(f.Feed("\x1b[A"), Events{LineEv("ab\ncdef", 2)});
  // Down works from the clamped column 2, giving 3 + 2 = 5 rather than the original 7.
  EXPECT_EQ(f.Feed("\x1b[B"), Events{LineEv("ab\ncdef", 5)});
  EXPECT_EQ(f.Feed("\x1b[B"), Events{LineEv("ab\ncdef", 5)});  // bottom: armed
  // A column that falls inside a multi-byte character is rounded down.
  Filter g = Open("\xc3\xa9\xc3\xa9\nabc", 7);
  EXPECT_EQ(g.Feed("\x1b[A"), Events{LineEv("\xc3\xa9\xc3\xa9\nabc", 2)});
}

TEST(Composer, ClearLine) {
  // The cursor is on the empty middle row, so the newline after it goes and "cd" moves up to
  // offset 3.
  Filter mid = Open("ab\n\ncd", 3);
  EXPECT_EQ(mid.Feed("\x0c"), Events{LineEv("ab\ncd", 3)});
  // An empty last row has no newline after it, so the one before it is removed and the cursor
  // falls back to 2.
  Filter last = Open("ab\n", 3);
  EXPECT_EQ(last.Feed("\x0c"), Events{LineEv("ab", 2)});
  // A row with text loses "cd" and keeps its newline; the cursor goes to the start of the row.
  Filter text = Open("ab\ncd\nef", 4);
  EXPECT_EQ(text.Feed("\x0c"), Events{LineEv("ab\n\nef", 3)});
}

TEST(Composer, KillsAndUndo) {
  // The steps share one filter: each kill is undone before the next, so they all start from the
  // same line with cursor 5.
  Filter f = Open("hello world", 5);
  EXPECT_EQ(f.Feed("\x0b"), Events{LineEv("hello", 5)});
  EXPECT_EQ(f.Feed("\x1a"), Events{LineEv("hello world", 5)});
  EXPECT_EQ(f.Feed("\x15"), Events{LineEv(" world", 0)});
  EXPECT_EQ(f.Feed("\x1a"), Events{LineEv("hello world", 5)});
  EXPECT_EQ(f.Feed("\x08"), Events{LineEv(" world", 0)});
  // Two undos in one chunk give two events. The first restores the line, and the second finds no
  // snapshot but still reports.
  EXPECT_EQ(f.Feed("\x1a\x1a"), (Events{LineEv("hello world", 5), LineEv("hello world", 5)}));  // empty undo
  EXPECT_EQ(f.Feed("\x1b[3;5~"), Events{LineEv("hello", 5)});  // Ctrl+Delete kills to the end
  EXPECT_EQ(f.Feed("\x1b[122;5u"), Events{LineEv("hello world", 5)});  // Ctrl+z in kitty form
}

TEST(Composer, UndoKeepsFifty) {
  Filter f = Open("x");
  for (int i = 0; i < 51; ++i) {
    f.SetLine("v" + std::to_string(i));
    // The cursor is at the end after SetLine, so Ctrl+U empties the line and its snapshot holds
    // the full "v" text. The count below relies on SetLine leaving the undo stack alone.
    f.Feed("\x15");  // an undoable edit of each line
  }
  int restored = 0;
  std::string last;
  // More undos than there are snapshots: the first 50 walk back from v50 to v1, and the other ten
  // find an empty stack and repeat v1, so they do not raise the count.
  for (int i = 0; i < 60; ++i) {
    Events ev = f.Feed("\x1a");
    if (ev.back().Line != last) ++restored;
    last = ev.back().Line;
  }
  EXPECT_EQ(restored, 50);
  EXPECT_EQ(last, "v1");  // v0's edit fell off
}

TEST(Composer, Utf8Steps) {
  Filter f = Open();
  f.Feed("\xc3\xa9");
  // The character is two bytes long, so Left goes from 2 to 0 and Right from 0 to 2, with no stop
  // at offset 1.
  EXPECT_EQ(f.Feed("\x1b[D"), Events{LineEv("\xc3\xa9", 0)});
  EXPECT_EQ(f.Feed("\x1b[C"), Events{LineEv("\xc3\xa9", 2)});
  EXPECT_EQ(f.Feed("\x7f"), Events{LineEv("", 0)});
  Filter g = Open("a\xc3\xa9", 1);
  EXPECT_EQ(g.Feed("\x1b[3~"), Events{LineEv("a", 1)});  // Delete takes the whole character
}

TEST(Composer, RightAtEndCompletes) {
  Filter f = Open("ab");
  EXPECT_EQ(f.Feed("\x1b[C"), (Events{Event{.Kind = KindComplete, .Line = "ab", .Cur = 2}}));
  EXPECT_EQ(f.Feed("\t"), (Events{Event{.Kind = KindComplete, .Line = "ab", .Cur = 2}}));
  f.SetLockReason(LockConnecting);
  // Under a lock the two keys differ: Right still redraws, Tab gives no event.
  EXPECT_EQ(f.Feed("\x1b[C"), Events{LineEv("ab", 2)});
  EXPECT_TRUE(f.Feed("\t").empty());
}

TEST(Composer, EnterSubmitsOrHolds) {
  Filter f = Open("ls");
  EXPECT_EQ(f.Feed("\r"), (Events{Event{.Kind = KindSubmit, .Line = "ls", .Cur = 2}}));
  // Undocked, submitting closes the composer; the docked case below stays open.
  EXPECT_FALSE(f.InComposer());
  Filter locked = Open("ls");
  locked.SetLockReason(LockConnecting);
  EXPECT_TRUE(locked.Feed("\r").empty());
  // Reading the held send clears it, so the second call returns false.
  EXPECT_TRUE(locked.TakeHeldSend());
  EXPECT_FALSE(locked.TakeHeldSend());
  // The kitty form of Enter is held like the plain byte, which leaves a held send for the next
  // step to clear.
  EXPECT_TRUE(locked.Feed("\x1b[13u").empty());
  locked.SetLockReason(LockNone);  // clears a held send
  EXPECT_FALSE(locked.TakeHeldSend());
  Filter docked;
  // No ForceComposer here: docking alone opens the composer, otherwise SetLine would have no
  // effect.
  docked.SetDocked(true);
  docked.SetLine("x");
  EXPECT_EQ(docked.Feed("\n"), (Events{Event{.Kind = KindSubmit, .Line = "x", .Cur = 1}}));
  EXPECT_TRUE(docked.InComposer());
}

TEST(Composer, ModifiedEnter) {
  Filter f = Open("a");
  EXPECT_EQ(f.Feed("\x1b[13;2u"), Events{LineEv("a\n", 2)});  // Shift+Enter
  EXPECT_TRUE(f.Feed("\x1b[13;5u").empty());                  // Ctrl+Enter
  // The xterm form with modifier 1 is a plain Enter, so it submits, including the break that
  // Shift+Enter added.
  EXPECT_EQ(f.Feed("\x1b[27;1;13~"), (Events{Event{.Kind = KindSubmit, .Line = "a\n", .Cur = 2}}));
}

TEST(Composer, KittyTextAndCtrlChords) {
  Filter f = Open();
  // Letter and digit arrive as their unshifted codes, 97 and 49, and Shift turns them into "A" and
  // "!".
  EXPECT_EQ(f.Feed("\x1b[97;2u"), Events{LineEv("A", 1)});
  EXPECT_EQ(f.Feed("\x1b[49;2u"), Events{LineEv("A!", 2)});
  EXPECT_EQ(f.Feed("\x1b[97;5u"), Events{LineEv("A!", 0)});  // Ctrl+a
  EXPECT_EQ(f.Feed("\x1b[101;5u"), Events{LineEv("A!", 2)});  // Ctrl+e
  EXPECT_EQ(f.Feed("\x1b[99;5u"), Events{LineEv("", 0)});     // Ctrl+c
  // Backspace on an empty line removes nothing but still redraws.
  EXPECT_EQ(f.Feed("\x1b[127u"), Events{LineEv("", 0)});
  EXPECT_EQ(f.Feed("\x1b[1;5F"), Events{LineEv("", 0)});
  EXPECT_EQ(f.Feed("\x1b[15~"), Events{Ev(KindRefresh)});
  EXPECT_EQ(f.Feed("\x1b[91;7u"), Events{Ev(KindReattach)});
  // The trailing "x" shares the chunk with the lock and must vanish: no redraw and no bytes for
  // the remote program.
  EXPECT_EQ(f.Feed("\x1b[92;5u" "x"), Events{Ev(KindLock)});  // ends the chunk
  EXPECT_FALSE(f.InComposer());
}

TEST(Composer, CtrlHomeEnd) {
  Filter f = Open("ab\ncd", 4);
  EXPECT_EQ(f.Feed("\x1b[1;5H"), Events{LineEv("ab\ncd", 0)});
  EXPECT_EQ(f.Feed("\x1b[1;5F"), Events{LineEv("ab\ncd", 5)});
  // Without Ctrl, Home stops at the start of the second row, offset 3, rather than at 0.
  EXPECT_EQ(f.Feed("\x1b[H"), Events{LineEv("ab\ncd", 3)});
}

TEST(Composer, Paste) {
  Filter f = Open();
  Events got = f.Feed("\x1b[200~hello\nworld\x1b[201~");
  // The first event is the redraw after the insert, the second the finished paste.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], (Event{.Kind = KindPaste, .Line = "hello\nworld", .Cur = 11, .Paste = "hello\nworld"}));
  Filter esc = Open();
  got = esc.Feed("\x1b[200~a\x1b[31mb\x1b[201~");
  // The ESC is dropped, but the rest of the colour code remains as text.
  EXPECT_EQ(got.back().Paste, "a[31mb");
  Filter empty = Open("x");
  // The existing "x" does not matter: the paste is empty because the cursor did not move between
  // the markers.
  EXPECT_EQ(empty.Feed("\x1b[200~\x1b[201~"), Events{Ev(KindCopyJoin)});
  Filter split = Open();
  // The end marker is cut twice, once right after its ESC. That ESC must be held, not read as the
  // Escape key, and none of the marker may show up in the line.
  EXPECT_EQ(FeedChunks(split, {"\x1b[200~ab\x1b", "[20", "1~"}),
            (Events{LineEv("ab", 2), Event{.Kind = KindPaste, .Line = "ab", .Cur = 2, .Paste = "ab"}}));
}

// A paste's line breaks are the draft's: none of them is Enter, whatever
// form the terminal gives them and however the reads cut them.
TEST(Composer, PastedLineBreaksStayInTheDraft) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::string line;
  } cases[] = {
      {"no final break", {"\x1b[200~ab\ncd\x1b[201~"}, "ab\ncd"},
      {"final LF", {"\x1b[200~ls -l\n\x1b[201~"}, "ls -l\n"},
      {"final CR", {"\x1b[200~ls -l\r\x1b[201~"}, "ls -l\n"},
      {"CRs between", {"\x1b[200~a\rb\rc\r\x1b[201~"}, "a\nb\nc\n"},
      {"CR LF", {"\x1b[200~a\r\nb\r\n\x1b[201~"}, "a\nb\n"},
      {"CR LF cut between reads", {"\x1b[200~a\r", "\nb\r", "\n", "\x1b[201~"}, "a\nb\n"},
      {"empty lines kept", {"\x1b[200~a\r\n\r\n\n\rb\x1b[201~"}, "a\n\n\n\nb"},
      {"CR, then LF after a read", {"\x1b[200~a\r", "\n", "\nb\x1b[201~"}, "a\n\nb"},
      {"markers cut", {"\x1b[2", "00~x\r", "\x1b[20", "1~"}, "x\n"},
  };
  for (const Case& c : cases) {
    Filter f = Open();
    const Events got = FeedChunks(f, c.chunks);
    ASSERT_FALSE(got.empty()) << c.name;
    // The kind is checked on each event, since a break misread as Enter would submit in the middle
    // of the paste.
    for (const Event& e : got) EXPECT_NE(e.Kind, KindSubmit) << c.name;
    // The draft starts empty, so the whole line equals the pasted text and the cursor ends at its
    // size.
    EXPECT_EQ(got.back(), (Event{.Kind = KindPaste, .Line = c.line, .Cur = static_cast<int64_t>(c.line.size()),
                                 .Paste = c.line}))
        << c.name;
    EXPECT_TRUE(f.InComposer()) << c.name;
  }
  // Typed after the paste, Enter still submits the whole draft.
  Filter f = Open("> ");
  (void)f.Feed("\x1b[200~one\rtwo\r\x1b[201~");
  // The cursor counts the "> " prefix: 2 + 4 + 4 = 10, with each CR stored as one newline.
  EXPECT_EQ(f.Feed("\r"), (Events{Event{.Kind = KindSubmit, .Line = "> one\ntwo\n", .Cur = 10}}));
}

TEST(Composer, EscapeActions) {
  Filter undocked = Open("text");
  EXPECT_EQ(undocked.Feed("\x1b"), Events{Ev(KindCloseComposer)});
  EXPECT_FALSE(undocked.InComposer());
  Filter docked;
  docked.SetDocked(true);
  docked.SetLine("text");
  // Docked, the first Escape empties the line and keeps the composer; on the empty line the next
  // one asks for a refresh, marked with key 27.
  EXPECT_EQ(docked.Feed("\x1b"), Events{LineEv("", 0)});
  EXPECT_EQ(docked.Feed("\x1b"), (Events{Event{.Kind = KindRefresh, .Key = 27}}));
  Filter notice = Open("text");
  notice.SetNotice(true);
  // A notice takes Escape before the composer does, so the text stays. The filter keeps the notice
  // on until SetNotice(false), which is why the second Escape dismisses again.
  EXPECT_EQ(notice.Feed("\x1b"), Events{Ev(KindDismissNotice)});
  EXPECT_EQ(notice.Feed("\x1b[27u"), Events{Ev(KindDismissNotice)});
  Filter locked = Open("text");
  locked.SetLockReason(LockUpload);
  // While an upload holds sending, Escape neither closes the composer nor clears the draft.
  EXPECT_EQ(locked.Feed("\x1b"), Events{LineEv("text", 4)});
  // Alt plus a key: the Escape action, then the key on its own (passthrough
  // after the composer closed).
  Filter alt = Open("t");
  EXPECT_EQ(alt.Feed("\x1bx"), (Events{Ev(KindCloseComposer), testutil::Bytes("x")}));
  Filter toggle = Open();
  EXPECT_EQ(toggle.Feed("\x1b\x1d"), Events{Ev(KindToggleDock)});
}

TEST(Composer, ReconnectBoxComposer) {
  Filter f = Open("retry");
  f.SetCaptive(true);
  // "retry" is not accepted by this probe, so Enter picks the box's option; once the line is
  // "/quit", the same key submits it.
  f.SetCommandProbe([](std::string_view line) { return line == "/quit"; });
  EXPECT_EQ(f.Feed("\r"), Events{Ev(KindReconnectChoose)});
  EXPECT_EQ(f.Feed("\x1bq"), Events{Option('q')});
  EXPECT_EQ(f.Feed("\x1b[113;3u"), Events{Option('q')});  // Alt+q in kitty form
  EXPECT_EQ(f.Feed("\x1b[C"), Events{Move(1)});
  EXPECT_EQ(f.Feed("\x1b[D"), Events{Move(-1)});
  // Not an option letter, so Alt+x becomes a redraw for the Escape part and then a typed "x", with
  // the composer still open.
  EXPECT_EQ(f.Feed("\x1bx"), (Events{LineEv("retry", 5), LineEv("retryx", 6)}));
  f.SetLine("/quit");
  EXPECT_EQ(f.Feed("\r"), (Events{Event{.Kind = KindSubmit, .Line = "/quit", .Cur = 5}}));
}

}  // namespace
}  // namespace key_filter_composer_test
}  // namespace vantel::key_filter
