// The key filter: the first step of keyboard input inside an attach. Each
// chunk of keyboard bytes becomes a list of events: runs of bytes for the
// remote program and actions for the attach (composer, lock, refresh,
// reconnect-box choices...).
//
// It reads input in one of four ways, chosen per byte from its state:
// passthrough (the composer is closed, or docked with the focus on the remote
// program), composer mode (the composer has the keyboard: keys edit the
// filter's own line buffer), reconnect mode (the reconnect box is up and the
// composer is closed) and a held Ctrl+] chord. Mouse reports that reach the
// keyboard while the remote program has not asked for them are dropped first.
//
// A sequence cut at the end of a chunk (up to 32 bytes) is held and completed
// by the next Feed. One exception is inherent: a chunk that ends in a lone
// Escape is the Escape key (passed on at once in passthrough, the bare Escape
// in the composer), so the rest of a sequence split right after its ESC reads
// as keys of its own.
//
// Not thread-safe: the owner calls every method under its own mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/internal/keys/key_parse/key_parse.h"

namespace vantel::key_filter {

enum Kind : int {
  KindBytes = 0,             // send Bytes to the remote program
  KindOpenComposer = 1,      // open the composer
  KindLine = 2,              // redraw the composer from Line and Cur
  KindSubmit = 3,            // run or send Line
  KindCloseComposer = 4,     // close the composer and discard its line
  KindLock = 5,              // lock the attach; the rest of the chunk was dropped
  KindRefresh = 6,           // refresh the view (Key 27 when made by Escape)
  KindReattach = 7,          // reattach the stream
  KindClearScrollback = 8,   // clear scrollback
  KindHistoryOlder = 9,      // recall an older history entry
  KindHistoryNewer = 10,     // recall a newer history entry
  KindComplete = 11,         // complete Line
  KindPaste = 12,            // handle the pasted text Paste
  KindMouseLeak = 13,        // a leaked mouse report was dropped
  KindFocusRemote = 14,      // move the focus to the remote program
  KindFocusComposer = 15,    // move the focus to the docked composer
  KindToggleDock = 16,       // toggle the docked composer
  KindReconnectMove = 17,    // move the reconnect box's selection by N
  KindReconnectChoose = 18,  // run the highlighted reconnect option
  KindReconnectOption = 19,  // run the option whose letter is Key
  KindReconnectType = 20,    // hand Bytes to the reconnect box's composer
  KindOpenNotice = 21,       // open the notice
  KindDismissNotice = 22,    // dismiss the notice
  KindCopyJoin = 23,         // an empty bracketed paste: run copy join
};

// "Bytes", "OpenComposer", ... ; "Kind(n)" for other values.
std::string KindName(Kind k);

struct Event {
  key_filter::Kind Kind = KindBytes;
  std::string Bytes;  // kinds 0 and 20
  std::string Line;   // the composer's whole buffer (kinds 2, 3, 11, 12)
  int64_t Cur = 0;    // cursor, a byte offset into Line
  std::string Paste;  // kind 12
  int N = 0;          // kind 17: +1 right, -1 left
  char32_t Key = 0;   // kind 19: the option letter; kind 6: 27 when made by Escape

  bool operator==(const Event&) const = default;
};

// Why sending from the composer is held.
enum LockReason : int {
  LockNone = 0,
  LockConnecting = 1,  // the composer was forced open while connecting
  LockUpload = 2,      // a paste upload is running
};

class Filter {
 public:
  using LineProbe = std::function<bool(std::string_view line)>;

  std::vector<Event> Feed(std::string_view chunk);

  // Records whether a notice is shown; switching it off while a chord is
  // held releases the hold and returns the chord's ordinary action.
  std::vector<Event> SetNotice(bool on);
  // The ordinary action of Ctrl+] in the current state.
  Event chordAction();
  std::pair<bool, uint64_t> ChordHeld() const { return {held_, heldGen_}; }
  // The chord action, when the hold of that generation is still on.
  std::vector<Event> ReleaseChord(uint64_t gen);
  // Ends the hold of that generation without any action.
  void AbandonChord(uint64_t gen);

  void SetRemoteMouseOn(bool b) { remoteMouseOn_ = b; }
  void SetDocked(bool on);
  void SetRemoteFocus(bool b);
  void SetCaptive(bool b) { captive_ = b; }
  bool IsCaptive() const { return captive_; }
  void SetLockReason(key_filter::LockReason r);
  key_filter::LockReason LockReason() const { return lockReason_; }
  // Whether Enter was pressed while sending was locked; clears it.
  bool TakeHeldSend();
  bool InComposer() const { return inComposer_; }
  bool Docked() const { return docked_; }
  bool RemoteFocus() const { return remoteFocus_; }
  // Opens the composer empty if it is closed.
  void ForceComposer();
  void CloseComposer();
  // When the composer is open: replaces the line, cursor at its end.
  void SetLine(std::string_view text);
  // When the composer is open: the cursor, clamped to the line.
  void SetCursor(int64_t n);
  // Whether the line shows a completion hint (then a chord is not held).
  void SetHintProbe(LineProbe p) { hintProbe_ = std::move(p); }
  // Whether the line is a slash command the composer would run; consulted by
  // Enter in the reconnect box's composer. Unset: never a command.
  void SetCommandProbe(LineProbe p) { commandProbe_ = std::move(p); }

  // The composer's buffer and cursor (for the owner's drawing and tests).
  const std::string& line() const { return line_; }
  int64_t cur() const { return cur_; }

 private:
  struct Unit {
    std::size_t consumed = 0;  // 0: the rest was moved to pend
    bool ends = false;         // the rest of the chunk is dropped
  };
  struct Snapshot {
    std::string line;
    int64_t cur = 0;
  };

  // Feed helpers (key_filter.cc).
  bool Holdable() const;
  void Chord(std::string& run, std::vector<Event>& out);
  static void Flush(std::string& run, std::vector<Event>& out);
  static void Emit(std::string& run, std::vector<Event>& out, Event e);
  Event LineEvent() const;
  Event EscapeAction();
  Event BareEscape();
  int Hotkey(std::string_view seq) const;
  Unit Passthrough(std::string_view in, std::size_t i, std::string& run, std::vector<Event>& out);
  Unit PassEscape(std::string_view in, std::size_t i, std::string& run, std::vector<Event>& out);
  Unit PassCSI(std::string_view in, std::size_t i, std::string& run, std::vector<Event>& out);
  Unit Reconnect(std::string_view in, std::size_t i, std::string& run, std::vector<Event>& out);
  bool ReconnectKey(const key_parse::ModKey& k, std::string& run, std::vector<Event>& out);
  void OpenForTyping();

  // Composer mode (key_filter_composer.cc).
  Unit Composer(std::string_view in, std::size_t i, std::vector<Event>& out);
  Unit ComposerEscape(std::string_view in, std::size_t i, std::vector<Event>& out);
  Unit PasteUnit(std::string_view in, std::size_t i, std::vector<Event>& out);
  void ComposerControl(unsigned char b, std::vector<Event>& out, bool& ends);
  void ComposerCSI(std::string_view seq, std::vector<Event>& out, bool& ends);
  void CursorKey(unsigned char final, std::vector<Event>& out);
  void ModifiedKey(const key_parse::ModKey& k, std::vector<Event>& out, bool& ends);
  void MoveUp();
  void MoveDown();
  void ClearLine();
  void Enter(std::vector<Event>& out);
  void Submit(std::vector<Event>& out);
  void EmptyBuffer();
  void Insert(std::string_view bytes);
  void InsertPasted(std::string_view bytes);
  void PushUndo();
  void PopUndo();
  std::size_t LineStart() const;
  std::size_t LineEnd() const;
  // The line has a single row: Up and Down have nothing to move over.
  bool OneRow() const;

  bool inComposer_ = false;
  bool captive_ = false;
  bool docked_ = false;
  bool remoteFocus_ = false;
  std::string line_;
  int64_t cur_ = 0;
  std::string pend_;
  bool pasting_ = false;
  int64_t pasteAnchor_ = 0;
  bool pasteCR_ = false;  // the paste's last byte so far was a CR
  int histArmed_ = 0;
  int histPrev_ = 0;
  std::vector<Snapshot> undo_;
  key_filter::LockReason lockReason_ = LockNone;
  bool heldSend_ = false;
  bool remoteMouseOn_ = false;
  bool notice_ = false;
  LineProbe hintProbe_;
  LineProbe commandProbe_;
  bool held_ = false;
  uint64_t heldGen_ = 0;
};

}  // namespace vantel::key_filter
