// Composer mode: keys edit the filter's own line buffer, and every change is
// reported as a KindLine event carrying the whole line and the cursor.
#include <algorithm>

#include "base/utf8.h"
#include "cli/internal/terminal/csi/csi.h"
#include "cli/internal/keys/key_filter/key_filter.h"
#include "cli/internal/keys/key_filter/key_filter_internal.h"
#include "cli/internal/keys/key_parse/key_parse.h"

namespace vantel::key_filter {

using internal::CSILen;
using internal::kEsc;
using internal::kHoldMax;
using internal::kPasteEnd;
using internal::kPasteStart;
using key_parse::HasMod;
using key_parse::kModCtrl;
using key_parse::kModShift;
using key_parse::ModKey;

namespace {
// PushUndo drops the oldest snapshot once this many are stored, so a long session keeps its latest
// 50 undoable edits.
constexpr std::size_t kUndoMax = 50;

// Bytes from 0x80 up do not count as control, so multi-byte UTF-8 characters stay inside a run of
// typed text.
bool IsControl(unsigned char b) { return b < 0x20 || b == 0x7F; }

bool IsOptionLetterAnyCase(unsigned char c) {
  return c == 'd' || c == 'p' || c == 'q' || c == 't' || c == 'D' || c == 'Q' || c == 'T';
}
}  // namespace

// The search starts one byte before the cursor because a newline under the cursor ends the current
// row rather than starting it. In "ab\ncd", cursor 2 gives 0 and cursor 3 gives 3. Cursor 0
// returns early: cur_ - 1 would wrap and search the whole buffer.
std::size_t Filter::LineStart() const {
  if (cur_ == 0) return 0;
  const std::size_t nl = line_.rfind('\n', static_cast<std::size_t>(cur_) - 1);
  return nl == std::string::npos ? 0 : nl + 1;
}

// Returns the offset of the row's newline, not the one after it, or the buffer size on the last
// row. A newline under the cursor counts, so in "ab\ncd" cursor 2 gives 2.
std::size_t Filter::LineEnd() const {
  const std::size_t nl = line_.find('\n', static_cast<std::size_t>(cur_));
  return nl == std::string::npos ? line_.size() : nl;
}

bool Filter::OneRow() const { return line_.find('\n') == std::string::npos; }

// The undo stack goes too, so Ctrl+Z cannot bring back a draft that was submitted, cleared or
// dropped by a lock.
void Filter::EmptyBuffer() {
  line_.clear();
  cur_ = 0;
  undo_.clear();
}

// Takes no undo snapshot and reports nothing; callers push the event. Since undo restores whole
// snapshots, text typed after a kill disappears when that kill is undone.
void Filter::Insert(std::string_view bytes) {
  line_.insert(static_cast<std::size_t>(cur_), bytes);
  cur_ += static_cast<int64_t>(bytes.size());
}

// Must run before the edit, as it stores the line and cursor as they are now.
void Filter::PushUndo() {
  if (undo_.size() >= kUndoMax) undo_.erase(undo_.begin());
  undo_.push_back(Snapshot{line_, cur_});
}

void Filter::PopUndo() {
  if (undo_.empty()) return;
  line_ = std::move(undo_.back().line);
  // The clamp measures line_ after the restored text has been moved in, which keeps the cursor
  // inside the buffer for the substr and erase calls that trust it.
  cur_ = std::min<int64_t>(undo_.back().cur, static_cast<int64_t>(line_.size()));
  undo_.pop_back();
}

// Moves to the previous line keeping the byte offset from the line start,
// clamped to that line's end and rounded down to a character boundary.
void Filter::MoveUp() {
  // With "ab\ncdef" and cursor 7, start is 3, off is 4, prevEnd is 2 and prevStart is 0, so the
  // cursor lands on min(0 + 4, 2) = 2. The wanted column is not remembered: a following Down
  // starts from column 2.
  const std::size_t start = LineStart();
  if (start == 0) return;
  const std::size_t off = static_cast<std::size_t>(cur_) - start;
  const std::size_t prevEnd = start - 1;
  // When the buffer starts with a newline, prevEnd is 0 and prevEnd - 1 would wrap, so that case
  // is answered without a search.
  const std::size_t nl = prevEnd == 0 ? std::string::npos : line_.rfind('\n', prevEnd - 1);
  const std::size_t prevStart = nl == std::string::npos ? 0 : nl + 1;
  std::size_t to = std::min(prevStart + off, prevEnd);
  while (to > prevStart && !base::utf8::RuneStart(static_cast<unsigned char>(line_[to]))) --to;
  cur_ = static_cast<int64_t>(to);
}

void Filter::MoveDown() {
  const std::size_t end = LineEnd();
  if (end == line_.size()) {
    cur_ = static_cast<int64_t>(line_.size());
    return;
  }
  // With "ab\ncdef" and cursor 2, end is 2, off is 2, nextStart is 3 and nextEnd is 7, so the
  // cursor lands on 5.
  const std::size_t off = static_cast<std::size_t>(cur_) - LineStart();
  const std::size_t nextStart = end + 1;
  const std::size_t nl = line_.find('\n', nextStart);
  const std::size_t nextEnd = nl == std::string::npos ? line_.size() : nl;
  std::size_t to = std::min(nextStart + off, nextEnd);
  // When the next row is the last one, the target can equal the buffer size, where there is no
  // byte to test; MoveUp needs no such check because its target never passes a newline.
  while (to > nextStart && to < line_.size() && !base::utf8::RuneStart(static_cast<unsigned char>(line_[to]))) {
    --to;
  }
  cur_ = static_cast<int64_t>(to);
}

// Works in two stages: a row with text loses the text but keeps its newline, and a row that is
// already empty is removed with one newline. "ab\ncd\nef" at 4 becomes "ab\n\nef" at 3, and a
// second call gives "ab\nef". An empty buffer stays as it is.
void Filter::ClearLine() {
  const std::size_t start = LineStart();
  const std::size_t end = LineEnd();
  if (end > start) {
    line_.erase(start, end - start);
    cur_ = static_cast<int64_t>(start);
    return;
  }
  if (end < line_.size()) {
    line_.erase(end, 1);  // the newline after the empty line
  } else if (start > 0) {
    line_.erase(start - 1, 1);  // the newline before it: the buffer ends there
  }
  // Removing the newline before the last row leaves the cursor one past the end: "ab\n" at 3
  // becomes "ab", so it is pulled back to 2.
  cur_ = std::min<int64_t>(cur_, static_cast<int64_t>(line_.size()));
}

void Filter::Submit(std::vector<Event>& out) {
  Event e;
  e.Kind = KindSubmit;
  e.Line = line_;
  e.Cur = cur_;
  out.push_back(std::move(e));
  // A docked composer stays open for the next line; an undocked one closes, and later bytes of the
  // same chunk are no longer composer input. The event has taken its copy of the line before the
  // buffer is emptied.
  inComposer_ = docked_;
  EmptyBuffer();
}

void Filter::Enter(std::vector<Event>& out) {
  // While the reconnect box is up, Enter picks its highlighted option unless the probe accepts the
  // line as a command. With no probe set, it picks the option whatever the line holds.
  if (captive_ && !(commandProbe_ && commandProbe_(line_))) {
    out.push_back(Event{.Kind = KindReconnectChoose});
    return;
  }
  // The line stays in the buffer and no event goes out; the owner learns of the press through
  // TakeHeldSend. An accepted command in the reconnect box is held here as well.
  if (lockReason_ != LockNone) {
    heldSend_ = true;
    return;
  }
  Submit(out);
}

Filter::Unit Filter::Composer(std::string_view in, std::size_t i, std::vector<Event>& out) {
  // Checked before anything else, so that control bytes inside a paste are not taken for keys.
  if (pasting_) return PasteUnit(in, i, out);
  // A history arming lasts exactly one key.
  const int armed = histArmed_;
  // The arming moves from histArmed_ to histPrev_ for this key, and CursorKey may set histArmed_
  // again for the next one. On "ab\ncd" with the cursor in the top row, the first Up sets it to 1,
  // the second finds 1 in histPrev_ and recalls. Another key in between clears it.
  const int prev = histPrev_;
  histPrev_ = histArmed_;
  histArmed_ = 0;
  Unit u;
  const auto b = static_cast<unsigned char>(in[i]);
  if (b == kEsc) {
    u = ComposerEscape(in, i, out);
  } else if (IsControl(b)) {
    bool ends = false;
    ComposerControl(b, out, ends);
    u = {1, ends};
  } else {
    // A run of text up to the next control byte is one insert and one event: "abc" in one chunk
    // gives a single redraw with the cursor at 3.
    std::size_t j = i + 1;
    while (j < in.size() && !IsControl(static_cast<unsigned char>(in[j]))) ++j;
    Insert(in.substr(i, j - i));
    out.push_back(LineEvent());
    u = {j - i, false};
  }
  if (u.consumed == 0) {
    // The key is not complete yet: it will be read again with the next
    // chunk, so it must see the arming as it was.
    histArmed_ = armed;
    histPrev_ = prev;
  }
  return u;
}

void Filter::ComposerControl(unsigned char b, std::vector<Event>& out, bool& ends) {
  switch (b) {
    case 0x01:  // Ctrl+A
      cur_ = static_cast<int64_t>(LineStart());
      out.push_back(LineEvent());
      return;
    case 0x03:  // Ctrl+C
      // The draft survives Ctrl+C while sending is locked or the reconnect box is up; the redraw
      // is sent in either case.
      if (!captive_ && lockReason_ == LockNone) EmptyBuffer();
      out.push_back(LineEvent());
      return;
    case 0x05:  // Ctrl+E
      cur_ = static_cast<int64_t>(LineEnd());
      out.push_back(LineEvent());
      return;
    case 0x08:  // Ctrl+H: kill to buffer start
      PushUndo();
      // Crosses rows, unlike Ctrl+U: on "ab\ncd" with cursor 4 this leaves "d", while Ctrl+U
      // leaves "ab\nd".
      line_.erase(0, static_cast<std::size_t>(cur_));
      cur_ = 0;
      out.push_back(LineEvent());
      return;
    case 0x09:  // Tab
      // Completion applies at the end of the whole buffer, not of the row. Elsewhere, or under a
      // lock, Tab is swallowed without an event.
      if (cur_ == static_cast<int64_t>(line_.size()) && lockReason_ == LockNone) {
        out.push_back(Event{.Kind = KindComplete, .Line = line_, .Cur = cur_});
      }
      return;
    case 0x0A:
    case 0x0D:
      Enter(out);
      return;
    case 0x0B:  // Ctrl+K: kill to line end
      PushUndo();
      // The row's newline is kept, so Ctrl+K at the end of a row does not join it with the next.
      line_.erase(static_cast<std::size_t>(cur_), LineEnd() - static_cast<std::size_t>(cur_));
      out.push_back(LineEvent());
      return;
    case 0x0C:  // Ctrl+L
      PushUndo();
      ClearLine();
      out.push_back(LineEvent());
      return;
    case 0x15: {  // Ctrl+U: kill to line start
      PushUndo();
      const std::size_t start = LineStart();
      line_.erase(start, static_cast<std::size_t>(cur_) - start);
      cur_ = static_cast<int64_t>(start);
      out.push_back(LineEvent());
      return;
    }
    case 0x1A:  // Ctrl+Z
      PopUndo();
      out.push_back(LineEvent());
      return;
    case 0x1C:  // Ctrl+\: lock
      inComposer_ = docked_;
      EmptyBuffer();
      out.push_back(Event{.Kind = KindLock});
      // The caller drops the rest of the chunk, so keys that arrived together with the lock reach
      // neither the composer nor the remote program.
      ends = true;
      return;
    case 0x1D: {  // Ctrl+]
      std::string run;
      Chord(run, out);
      return;
    }
    case 0x7F: {  // Backspace
      if (cur_ > 0) {
        const auto d = base::utf8::DecodeLastRune(std::string_view(line_).substr(0, static_cast<std::size_t>(cur_)));
        // The cursor moves back first because the erase starts at its new place. After a two-byte
        // character, cursor 2 becomes 0 and both bytes go. No snapshot is taken, so Ctrl+Z does
        // not undo single deletions.
        cur_ -= static_cast<int64_t>(d.size);
        line_.erase(static_cast<std::size_t>(cur_), d.size);
      }
      out.push_back(LineEvent());
      return;
    }
    default:
      return;
  }
}

Filter::Unit Filter::ComposerEscape(std::string_view in, std::size_t i, std::vector<Event>& out) {
  const std::size_t n = in.size();
  // Nothing follows in this chunk, so it is the Escape key itself; it is not held to see what
  // comes next.
  if (i + 1 == n) {
    out.push_back(BareEscape());
    return {1, false};
  }
  const auto c = static_cast<unsigned char>(in[i + 1]);
  if (c == 0x1D) {
    out.push_back(Event{.Kind = KindToggleDock});
    return {2, false};
  }
  if (c == 'O') {
    // Arrows in this form are three bytes, so two bytes wait in pend_. A consumed count of 0 tells
    // the caller that the rest was put aside.
    if (n - i == 2) {
      pend_.assign(in.substr(i));
      return {0, false};
    }
    const auto t = static_cast<unsigned char>(in[i + 2]);
    if (t >= 0x40 && t <= 0x7E) {
      CursorKey(t, out);
      return {3, false};
    }
    // The third byte is no valid final byte: the first two are dropped and it is read again as a
    // key of its own.
    return {2, false};
  }
  if (csi::IsStringIntroducer(c)) {
    // A complete string sequence is skipped together with its terminator and changes nothing. An
    // unfinished one is held while it is short enough; past that limit the rest of the chunk is
    // discarded.
    csi::Terminator t = csi::ScanStringTerminator(in.substr(i + 2));
    if (t.found) return {2 + t.length, false};
    if (n - i <= kHoldMax) {
      pend_.assign(in.substr(i));
      return {0, false};
    }
    return {n - i, false};
  }
  if (c == '[') {
    if (const std::size_t l = CSILen(in, i); l != 0) {
      bool ends = false;
      ComposerCSI(in.substr(i, l), out, ends);
      return {l, ends};
    }
    // Bounds what pend_ can collect: a sequence that stays unfinished beyond the limit is thrown
    // away instead of being typed into the line.
    if (n - i <= kHoldMax) {
      pend_.assign(in.substr(i));
      return {0, false};
    }
    return {n - i, false};
  }
  // Alt plus a key.
  if (captive_ && IsOptionLetterAnyCase(c)) {
    // Setting bit 0x20 turns a capital into its small letter: 'Q' (0x51) gives 'q' (0x71).
    out.push_back(Event{.Kind = KindReconnectOption, .Key = static_cast<char32_t>(c | 0x20)});
    return {2, false};
  }
  // With the reconnect box up, the Escape part has no effect beyond a redraw. Otherwise it can
  // close the composer, and the key byte is then read in the state this leaves.
  out.push_back(captive_ ? LineEvent() : EscapeAction());
  return {1, false};  // the key byte is read on its own
}

void Filter::ComposerCSI(std::string_view seq, std::vector<Event>& out, bool& ends) {
  // Hotkeys are matched before the general forms below, since some of them end in 'u' or '~' and
  // would otherwise be handled as ordinary modified keys.
  const int hotkey = Hotkey(seq);
  if (hotkey == 3) {
    out.push_back(Event{.Kind = KindRefresh});
    return;
  }
  if (hotkey == 4) {
    out.push_back(Event{.Kind = KindReattach});
    return;
  }
  const auto f = static_cast<unsigned char>(seq.back());
  if (f == 'H' || f == 'F') {
    // With Ctrl, Home and End go to the edges of the buffer; otherwise CursorKey takes them to the
    // edges of the row. In "ab\ncd" at 5, Home gives 3 and Ctrl+Home gives 0.
    if (std::optional<int64_t> m = key_parse::CSICursorMod(seq); m && HasMod(*m, kModCtrl)) {
      cur_ = f == 'H' ? 0 : static_cast<int64_t>(line_.size());
      out.push_back(LineEvent());
      return;
    }
  }
  // Modifiers on the arrows are ignored here, so Ctrl+Up acts like Up.
  if ((f >= 'A' && f <= 'D') || f == 'H' || f == 'F') {
    CursorKey(f, out);
    return;
  }
  if (f == 'u') {
    if (std::optional<ModKey> k = key_parse::ParseKittyCSIu(seq)) ModifiedKey(*k, out, ends);
    return;
  }
  if (f == '~') {
    if (seq == kPasteStart) {
      pasting_ = true;
      // Marks where the pasted text will begin, so that the end marker can cut it out of the line.
      // pasteCR_ is reset with it, or a CR that ended an earlier paste could swallow this one's
      // first newline.
      pasteAnchor_ = cur_;
      pasteCR_ = false;
      return;
    }
    if (std::optional<key_parse::FnKey> fk = key_parse::ParseXtermFnKeyMod(seq); fk && fk->Number == 3) {
      // Ctrl+Delete kills to the end of the buffer and can be undone; plain Delete removes the
      // character under the cursor without a snapshot and does nothing at the end.
      if (HasMod(fk->Mods, kModCtrl)) {
        PushUndo();
        line_.erase(static_cast<std::size_t>(cur_));
      } else if (cur_ < static_cast<int64_t>(line_.size())) {
        const auto d = base::utf8::DecodeRune(std::string_view(line_).substr(static_cast<std::size_t>(cur_)));
        line_.erase(static_cast<std::size_t>(cur_), d.size);
      }
      out.push_back(LineEvent());
      return;
    }
    if (std::optional<ModKey> k = key_parse::ParseXtermModKey(seq)) ModifiedKey(*k, out, ends);
  }
}

void Filter::CursorKey(unsigned char final, std::vector<Event>& out) {
  const auto len = static_cast<int64_t>(line_.size());
  // Left and Right belong to the reconnect box while it is up, so they do not move the text
  // cursor; Up and Down still work on the line.
  if (captive_ && (final == 'C' || final == 'D')) {
    out.push_back(Event{.Kind = KindReconnectMove, .N = final == 'C' ? 1 : -1});
    return;
  }
  switch (final) {
    // On a line of one row the arrow recalls at once. On one of several
    // rows, the press that reaches the top (or bottom) row only arms the
    // recall, so that a run of presses climbing the rows stops there.
    case 'A':
      if (LineStart() > 0) {
        MoveUp();
      } else if ((histPrev_ == 1 || OneRow()) && lockReason_ == LockNone) {
        out.push_back(Event{.Kind = KindHistoryOlder});
        return;
      } else {
        // Up arms 1 and Down arms 2, so an Up followed by a Down does not recall. Under a lock
        // this branch is reached even on a single row, and the key just redraws.
        histArmed_ = 1;
      }
      out.push_back(LineEvent());
      return;
    case 'B':
      if (LineEnd() < line_.size()) {
        MoveDown();
      } else if ((histPrev_ == 2 || OneRow()) && lockReason_ == LockNone) {
        out.push_back(Event{.Kind = KindHistoryNewer});
        return;
      } else {
        histArmed_ = 2;
      }
      out.push_back(LineEvent());
      return;
    case 'C':
      if (cur_ < len) {
        cur_ += static_cast<int64_t>(
            base::utf8::DecodeRune(std::string_view(line_).substr(static_cast<std::size_t>(cur_))).size);
        out.push_back(LineEvent());
      } else if (lockReason_ != LockNone) {
        // At the end under a lock, Right still redraws, whereas Tab sends nothing.
        out.push_back(LineEvent());
      } else {
        out.push_back(Event{.Kind = KindComplete, .Line = line_, .Cur = cur_});
      }
      return;
    case 'D':
      if (cur_ > 0) {
        cur_ -= static_cast<int64_t>(
            base::utf8::DecodeLastRune(std::string_view(line_).substr(0, static_cast<std::size_t>(cur_))).size);
      }
      out.push_back(LineEvent());
      return;
    case 'F':
      cur_ = static_cast<int64_t>(LineEnd());
      out.push_back(LineEvent());
      return;
    case 'H':
      cur_ = static_cast<int64_t>(LineStart());
      out.push_back(LineEvent());
      return;
    default:
      return;
  }
}

void Filter::ModifiedKey(const ModKey& k, std::vector<Event>& out, bool& ends) {
  std::string run;  // always empty here: composer events carry no bytes
  // The reconnect box gets the key first; what it does not take is handled as an ordinary composer
  // key.
  if (captive_ && ReconnectKey(k, run, out)) return;
  const bool ctrl = HasMod(k.Mods, kModCtrl);
  switch (k.Code) {
    case 8:
    case 127:
      if (ctrl) {
        PushUndo();
        line_.erase(0, static_cast<std::size_t>(cur_));
        cur_ = 0;
      } else if (cur_ > 0) {
        const auto d = base::utf8::DecodeLastRune(std::string_view(line_).substr(0, static_cast<std::size_t>(cur_)));
        cur_ -= static_cast<int64_t>(d.size);
        line_.erase(static_cast<std::size_t>(cur_), d.size);
      }
      out.push_back(LineEvent());
      return;
    case 9:
      if (cur_ == static_cast<int64_t>(line_.size()) && lockReason_ == LockNone) {
        out.push_back(Event{.Kind = KindComplete, .Line = line_, .Cur = cur_});
      }
      return;
    case 13:
      // The modifier parameter is 1 plus the modifier bits, so 0 or 1 means a plain key, 2 is
      // Shift and 5 is Ctrl. Plain Enter submits, Shift+Enter adds a line break, and Ctrl+Enter is
      // swallowed.
      if (k.Mods <= 1) {
        if (lockReason_ != LockNone) {
          heldSend_ = true;
          return;
        }
        Submit(out);
      } else if (HasMod(k.Mods, kModShift)) {
        Insert("\n");
        out.push_back(LineEvent());
      }
      return;
    case 27:
      out.push_back(BareEscape());
      return;
    default:
      break;
  }
  // Keys that produce text are inserted before the Ctrl table is tried: code 97 with Shift types
  // "A", while with Ctrl it yields no text and falls through to the table.
  if (std::optional<char32_t> t = k.Text()) {
    Insert(base::utf8::EncodeRune(*t));
    out.push_back(LineEvent());
    return;
  }
  if (!ctrl) return;
  switch (k.Code) {
    case '\\':
      inComposer_ = docked_;
      EmptyBuffer();
      out.push_back(Event{.Kind = KindLock});
      ends = true;
      return;
    case ']':
      Chord(run, out);
      return;
    case 'a':
      // Replaying the control byte keeps both encodings of a chord in step, including the
      // conditions on Ctrl+C.
      ComposerControl(0x01, out, ends);
      return;
    case 'c':
      ComposerControl(0x03, out, ends);
      return;
    case 'e':
      ComposerControl(0x05, out, ends);
      return;
    case 'k':
      ComposerControl(0x0B, out, ends);
      return;
    case 'l':
      ComposerControl(0x0C, out, ends);
      return;
    case 'u':
      ComposerControl(0x15, out, ends);
      return;
    case 'z':
      ComposerControl(0x1A, out, ends);
      return;
    default:
      return;
  }
}

// A pasted line break is a line break of the draft, never Enter: CR LF and
// a lone CR become LF, the composer's own, also when a CR LF is split
// between two reads.
void Filter::InsertPasted(std::string_view bytes) {
  // An LF here completes a CR LF cut by the read, whose CR has already become a newline. For "a\r"
  // then "\nb", the line becomes "a\nb".
  if (pasteCR_ && !bytes.empty() && bytes.front() == '\n') bytes.remove_prefix(1);
  // Cleared before the empty check: after "a\r" and a lone "\n", the next "\n" is a real line
  // break and must not be skipped.
  pasteCR_ = false;
  if (bytes.empty()) return;
  pasteCR_ = bytes.back() == '\r';
  if (bytes.find('\r') == std::string_view::npos) {
    Insert(bytes);
    return;
  }
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    if (bytes[k] != '\r') {
      text.push_back(bytes[k]);
      continue;
    }
    text.push_back('\n');
    // Skips the LF of a pair so it gives one break; "\n\r" still gives two.
    if (k + 1 < bytes.size() && bytes[k + 1] == '\n') ++k;
  }
  Insert(text);
}

Filter::Unit Filter::PasteUnit(std::string_view in, std::size_t i, std::vector<Event>& out) {
  if (static_cast<unsigned char>(in[i]) != kEsc) {
    std::size_t j = in.find(static_cast<char>(kEsc), i);
    if (j == std::string_view::npos) j = in.size();
    InsertPasted(in.substr(i, j - i));
    out.push_back(LineEvent());
    return {j - i, false};
  }
  const std::string_view rest = in.substr(i);
  // Inside a paste even a lone ESC at the end of the chunk is held, because it may begin the end
  // marker.
  if (rest.size() < kPasteEnd.size() && kPasteEnd.starts_with(rest)) {
    pend_.assign(rest);
    return {0, false};
  }
  if (rest.starts_with(kPasteEnd)) {
    pasting_ = false;
    // The cursor has not moved since the start marker, so the paste brought no text.
    if (cur_ == pasteAnchor_) {
      out.push_back(Event{.Kind = KindCopyJoin});
    } else {
      const auto c = std::min<int64_t>(cur_, static_cast<int64_t>(line_.size()));
      // SetLine and SetCursor can be called between two chunks of a paste; clamping keeps the
      // range valid for substr even if the anchor now lies beyond the cursor.
      const int64_t a = std::clamp<int64_t>(pasteAnchor_, 0, c);
      Event e;
      e.Kind = KindPaste;
      e.Line = line_;
      e.Cur = cur_;
      // The text is already in the line, so the event carries both. Pasting "one" after "> " gives
      // Line "> one", Cur 5 and Paste "one", cut from anchor 2.
      e.Paste = line_.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(c - a));
      out.push_back(std::move(e));
    }
    return {kPasteEnd.size(), false};
  }
  // Only the ESC byte goes; what follows it is inserted as plain text, so a colour code leaves its
  // "[31m" in the draft.
  return {1, false};  // any other ESC inside a paste is dropped
}

}  // namespace vantel::key_filter
