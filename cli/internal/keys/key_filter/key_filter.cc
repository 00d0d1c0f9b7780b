// The key filter's main loop: leaked mouse reports, the Ctrl+] chord,
// passthrough and reconnect modes. Composer mode is in key_filter_composer.cc.
#include "cli/internal/keys/key_filter/key_filter.h"

#include <algorithm>
#include <utility>

#include "cli/internal/terminal/csi/csi.h"
#include "cli/internal/keys/key_filter/key_filter_internal.h"
#include "cli/internal/keys/key_parse/key_parse.h"

namespace vantel::key_filter {

using key_parse::HasMod;
using key_parse::kModAlt;
using key_parse::kModCtrl;
using key_parse::kModShift;
using key_parse::kModSuper;
using key_parse::ModKey;

namespace internal {

std::size_t CSILen(std::string_view in, std::size_t i) {
  for (std::size_t j = i + 2; j < in.size(); ++j) {
    const auto c = static_cast<unsigned char>(in[j]);
    if (c >= 0x40 && c <= 0x7E) return j + 1 - i;
  }
  return 0;
}

}  // namespace internal

using internal::CSILen;
using internal::kEsc;
using internal::kHoldMax;
using internal::kPasteEnd;
using internal::kPasteStart;

namespace {

enum class Leak { kNone, kDropped, kUnfinished };

// A mouse report at in[i] that the remote program did not ask for.
Leak LeakedMouse(std::string_view in, std::size_t i, std::size_t* len) {
  const std::size_t n = in.size();
  if (static_cast<unsigned char>(in[i]) != kEsc || i + 1 >= n || in[i + 1] != '[') return Leak::kNone;
  if (i + 2 < n && in[i + 2] == 'M') {  // X10: ESC [ M and three bytes
    if (n - i >= 6) {
      *len = 6;
      return Leak::kDropped;
    }
    return Leak::kUnfinished;
  }
  const std::size_t l = CSILen(in, i);
  if (l <= 3) return Leak::kNone;
  const std::string_view seq = in.substr(i, l);
  const char f = seq.back();
  if (f != 'M' && f != 'm') return Leak::kNone;
  std::string_view params;
  if (seq[2] == '<') {
    params = seq.substr(3, l - 4);
  } else {
    if (f != 'M') return Leak::kNone;  // the m form exists only in SGR
    params = seq.substr(2, l - 3);
  }
  if (params.empty()) return Leak::kNone;
  int fields = 1;
  for (char c : params) {
    if (c == ';') {
      ++fields;
    } else if (c < '0' || c > '9') {
      return Leak::kNone;
    }
  }
  if (fields != 3) return Leak::kNone;
  *len = l;
  return Leak::kDropped;
}

bool IsSpecialPassByte(unsigned char b) { return b == kEsc || b == 0x1C || b == 0x1D; }

bool IsOptionLetter(unsigned char c) { return c == 'd' || c == 'p' || c == 'q' || c == 't'; }

char32_t Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

}  // namespace

std::string KindName(Kind k) {
  static constexpr std::string_view kNames[] = {
      "Bytes",         "OpenComposer",    "Line",          "Submit",          "CloseComposer",
      "Lock",          "Refresh",         "Reattach",      "ClearScrollback", "HistoryOlder",
      "HistoryNewer",  "Complete",        "Paste",         "MouseLeak",       "FocusRemote",
      "FocusComposer", "ToggleDock",      "ReconnectMove", "ReconnectChoose", "ReconnectOption",
      "ReconnectType", "OpenNotice",      "DismissNotice", "CopyJoin",
  };
  if (k >= 0 && static_cast<std::size_t>(k) < std::size(kNames)) return std::string(kNames[k]);
  return "Kind(" + std::to_string(static_cast<int>(k)) + ")";
}

void Filter::Flush(std::string& run, std::vector<Event>& out) {
  if (run.empty()) return;
  Event b;
  b.Kind = KindBytes;
  b.Bytes = std::move(run);
  run.clear();
  out.push_back(std::move(b));
}

void Filter::Emit(std::string& run, std::vector<Event>& out, Event e) {
  Flush(run, out);
  out.push_back(std::move(e));
}

std::vector<Event> Filter::Feed(std::string_view chunk) {
  std::string joined;
  std::string_view in = chunk;
  if (!pend_.empty()) {
    joined = std::move(pend_);
    pend_.clear();
    joined.append(chunk);
    in = joined;
  }
  const std::size_t n = in.size();
  std::vector<Event> out;
  std::string run;
  std::size_t i = 0;
  while (i < n) {
    if (!remoteMouseOn_) {
      std::size_t len = 0;
      const Leak leak = LeakedMouse(in, i, &len);
      if (leak == Leak::kDropped) {
        Emit(run, out, Event{.Kind = KindMouseLeak});
        i += len;
        continue;
      }
      if (leak == Leak::kUnfinished) {
        pend_.assign(in.substr(i));
        break;
      }
    }
    if (held_) {
      const auto b = static_cast<unsigned char>(in[i]);
      if (b == 'o') {
        held_ = false;
        Emit(run, out, Event{.Kind = KindOpenNotice});
        i += 1;
        continue;
      }
      if (b == kEsc && i + 1 < n && in[i + 1] == '[') {
        const std::size_t l = CSILen(in, i);
        if (l == 0 && n - i <= kHoldMax) {
          pend_.assign(in.substr(i));
          break;
        }
        if (l != 0) {
          std::optional<ModKey> k = key_parse::ParseKittyCSIu(in.substr(i, l));
          if (k && k->Code == 'o' && k->Mods < 2) {
            held_ = false;
            Emit(run, out, Event{.Kind = KindOpenNotice});
            i += l;
            continue;
          }
        }
      }
      held_ = false;
      Emit(run, out, chordAction());
      continue;  // the same bytes are read again in the new state
    }
    if (!inComposer_ || (docked_ && remoteFocus_)) {
      Unit u = Passthrough(in, i, run, out);
      if (u.consumed == 0) break;
      i += u.consumed;
      if (u.ends) return out;  // the rest of the chunk is dropped
      continue;
    }
    Flush(run, out);
    Unit u = Composer(in, i, out);
    if (u.consumed == 0) break;
    i += u.consumed;
    if (u.ends) return out;
  }
  Flush(run, out);
  return out;
}

bool Filter::Holdable() const {
  const bool notice = notice_ && !(hintProbe_ && hintProbe_(line_));
  return notice && inComposer_ && lockReason_ == LockNone && !captive_;
}

void Filter::Chord(std::string& run, std::vector<Event>& out) {
  if (Holdable()) {
    held_ = true;
    ++heldGen_;
    return;
  }
  Emit(run, out, chordAction());
}

Event Filter::LineEvent() const {
  Event e;
  e.Kind = KindLine;
  e.Line = line_;
  e.Cur = cur_;
  return e;
}

Event Filter::EscapeAction() {
  if (lockReason_ != LockNone || (captive_ && docked_)) return LineEvent();
  if (!docked_) {
    inComposer_ = false;
    EmptyBuffer();
    return Event{.Kind = KindCloseComposer};
  }
  if (!line_.empty()) {
    EmptyBuffer();
    return LineEvent();
  }
  return Event{.Kind = KindRefresh, .Key = 27};
}

Event Filter::BareEscape() {
  const bool notice = notice_ && !(hintProbe_ && hintProbe_(line_));
  if (notice && lockReason_ == LockNone && !(captive_ && docked_)) return Event{.Kind = KindDismissNotice};
  return EscapeAction();
}

Event Filter::chordAction() {
  if (inComposer_ && !(docked_ && remoteFocus_)) {
    if (docked_ && !captive_ && lockReason_ == LockNone) {
      remoteFocus_ = true;
      return Event{.Kind = KindFocusRemote};
    }
    return EscapeAction();
  }
  if (docked_) {
    remoteFocus_ = false;
    inComposer_ = true;
    return Event{.Kind = KindFocusComposer};
  }
  inComposer_ = true;
  line_.clear();
  cur_ = 0;
  return Event{.Kind = KindOpenComposer};
}

int Filter::Hotkey(std::string_view seq) const {
  std::optional<ModKey> k = key_parse::ParseKittyCSIu(seq);
  if (!k) k = key_parse::ParseXtermModKey(seq);
  if (k) {
    const bool ctrl = HasMod(k->Mods, kModCtrl);
    if (HasMod(k->Mods, kModSuper) && !ctrl && (k->Code == 'k' || k->Code == 'K')) return 5;
    if (!ctrl) return 0;
    switch (k->Code) {
      case '[': return HasMod(k->Mods, kModAlt) ? 4 : 3;
      case '\\': return 2;
      case ']': return 1;
      default: return 0;
    }
  }
  if (std::optional<key_parse::FnKey> f = key_parse::ParseXtermFnKeyMod(seq); f && f->Number == 15) {
    return HasMod(f->Mods, kModShift) ? 4 : 3;
  }
  return 0;
}

Filter::Unit Filter::Passthrough(std::string_view in, std::size_t i, std::string& run,
                                 std::vector<Event>& out) {
  if (captive_) return Reconnect(in, i, run, out);
  const std::size_t n = in.size();
  const auto b = static_cast<unsigned char>(in[i]);
  if (b == 0x1D) {
    Chord(run, out);
    return {1, false};
  }
  if (b == 0x1C) {
    Emit(run, out, Event{.Kind = KindLock});
    return {1, true};
  }
  if (b == kEsc) {
    if (i + 1 == n) {  // a lone Escape goes on at once
      run.push_back(static_cast<char>(kEsc));
      return {1, false};
    }
    return PassEscape(in, i, run, out);
  }
  std::size_t j = i + 1;
  while (j < n && !IsSpecialPassByte(static_cast<unsigned char>(in[j]))) ++j;
  run.append(in.substr(i, j - i));
  return {j - i, false};
}

Filter::Unit Filter::PassEscape(std::string_view in, std::size_t i, std::string& run,
                                std::vector<Event>& out) {
  const std::size_t n = in.size();
  const auto c = static_cast<unsigned char>(in[i + 1]);
  if (c == 0x0B) {
    Emit(run, out, Event{.Kind = KindClearScrollback});
    return {2, false};
  }
  if (c == 0x1D) {
    Emit(run, out, Event{.Kind = KindToggleDock});
    return {2, false};
  }
  if (c == 'O') {
    if (n - i == 2) {
      pend_.assign(in.substr(i));
      return {0, false};
    }
    const auto t = static_cast<unsigned char>(in[i + 2]);
    const std::size_t l = (t >= 0x40 && t <= 0x7E) ? 3 : 2;
    run.append(in.substr(i, l));
    return {l, false};
  }
  if (csi::IsStringIntroducer(c)) {
    csi::Terminator t = csi::ScanStringTerminator(in.substr(i + 2));
    if (t.found) {
      run.append(in.substr(i, 2 + t.length));
      return {2 + t.length, false};
    }
    if (n - i <= kHoldMax) {
      pend_.assign(in.substr(i));
      return {0, false};
    }
    run.append(in.substr(i));
    return {n - i, false};
  }
  if (c == '[') return PassCSI(in, i, run, out);
  run.append(in.substr(i, 2));  // Alt plus a key
  return {2, false};
}

Filter::Unit Filter::PassCSI(std::string_view in, std::size_t i, std::string& run,
                             std::vector<Event>& out) {
  const std::size_t n = in.size();
  const std::size_t l = CSILen(in, i);
  if (l == 0) {
    if (n - i <= kHoldMax) {
      pend_.assign(in.substr(i));
      return {0, false};
    }
    run.append(in.substr(i));
    return {n - i, false};
  }
  const std::string_view seq = in.substr(i, l);
  if (seq == kPasteStart) {
    const std::string_view after = in.substr(i + l);
    if (after.size() < kPasteEnd.size() && kPasteEnd.starts_with(after)) {
      pend_.assign(in.substr(i));
      return {0, false};
    }
    if (after.starts_with(kPasteEnd)) {
      Emit(run, out, Event{.Kind = KindCopyJoin});
      return {l + kPasteEnd.size(), false};
    }
    run.append(seq);
    return {l, false};
  }
  switch (Hotkey(seq)) {
    case 1:
      Chord(run, out);
      return {l, false};
    case 2:
      Emit(run, out, Event{.Kind = KindLock});
      return {l, true};
    case 3:
      Emit(run, out, Event{.Kind = KindRefresh});
      return {l, false};
    case 4:
      Emit(run, out, Event{.Kind = KindReattach});
      return {l, false};
    case 5:
      Emit(run, out, Event{.Kind = KindClearScrollback});
      return {l, false};
    default:
      run.append(seq);
      return {l, false};
  }
}

void Filter::OpenForTyping() {
  inComposer_ = true;
  line_.clear();
  cur_ = 0;
}

bool Filter::ReconnectKey(const ModKey& k, std::string& run, std::vector<Event>& out) {
  if (k.Code == 13 && k.Mods <= 1) {
    Emit(run, out, Event{.Kind = KindReconnectChoose});
    return true;
  }
  int64_t c = k.Code;
  if (c >= 'A' && c <= 'Z') c += 32;
  if ((c == 'd' || c == 'p' || c == 'q' || c == 't') && !HasMod(k.Mods, kModCtrl) &&
      (HasMod(k.Mods, kModAlt) || !inComposer_)) {
    Emit(run, out, Event{.Kind = KindReconnectOption, .Key = static_cast<char32_t>(c)});
    return true;
  }
  return false;
}

Filter::Unit Filter::Reconnect(std::string_view in, std::size_t i, std::string& run,
                               std::vector<Event>& out) {
  const std::size_t n = in.size();
  const auto b = static_cast<unsigned char>(in[i]);
  if (b == '\n' || b == '\r') {
    Emit(run, out, Event{.Kind = KindReconnectChoose});
    return {1, false};
  }
  if (b == 0x1C) {
    Emit(run, out, Event{.Kind = KindLock});
    return {1, true};
  }
  if (b == 0x1D) {
    OpenForTyping();
    Emit(run, out, Event{.Kind = KindOpenComposer});
    return {1, false};
  }
  if (b == kEsc) {
    if (i + 1 == n) return {1, false};
    const auto c = static_cast<unsigned char>(in[i + 1]);
    // Upper-case P is left out: ESC P begins a string.
    if (IsOptionLetter(c) || c == 'D' || c == 'Q' || c == 'T') {
      Emit(run, out, Event{.Kind = KindReconnectOption, .Key = Lower(c)});
      return {2, false};
    }
    if (c == 'O' && n - i >= 3 && (in[i + 2] == 'C' || in[i + 2] == 'D')) {
      Emit(run, out, Event{.Kind = KindReconnectMove, .N = in[i + 2] == 'C' ? 1 : -1});
      return {3, false};
    }
    if (c == '[') {
      if (const std::size_t l = CSILen(in, i); l != 0) {
        const std::string_view seq = in.substr(i, l);
        if (seq == kPasteStart) {
          OpenForTyping();
          Emit(run, out, Event{.Kind = KindReconnectType, .Bytes = std::string(in.substr(i))});
          return {n - i, true};
        }
        if (seq.back() == 'C' || seq.back() == 'D') {
          Emit(run, out, Event{.Kind = KindReconnectMove, .N = seq.back() == 'C' ? 1 : -1});
          return {l, false};
        }
        if (std::optional<ModKey> k = key_parse::ParseKittyCSIu(seq); k && ReconnectKey(*k, run, out)) {
          return {l, false};
        }
      }
    }
    // Any other sequence: read as in passthrough, its bytes thrown away (its
    // hotkeys still act). Events never follow appended bytes within one
    // unit, so the thrown-away run is always empty when an event is emitted.
    std::string discard;
    return PassEscape(in, i, discard, out);
  }
  if ((b >= 0x20 && b <= 0x7E) || b >= 0x80) {
    const char32_t l = Lower(b);
    if (IsOptionLetter(static_cast<unsigned char>(l)) && n - i == 1) {
      Emit(run, out, Event{.Kind = KindReconnectOption, .Key = l});
      return {1, false};
    }
    OpenForTyping();
    Emit(run, out, Event{.Kind = KindReconnectType, .Bytes = std::string(in.substr(i))});
    return {n - i, true};
  }
  return {1, false};  // other control bytes do nothing here
}

std::vector<Event> Filter::SetNotice(bool on) {
  notice_ = on;
  if (!on && held_) {
    held_ = false;
    return {chordAction()};
  }
  return {};
}

std::vector<Event> Filter::ReleaseChord(uint64_t gen) {
  if (!held_ || gen != heldGen_) return {};
  held_ = false;
  return {chordAction()};
}

void Filter::AbandonChord(uint64_t gen) {
  if (held_ && gen == heldGen_) held_ = false;
}

void Filter::SetDocked(bool on) {
  docked_ = on;
  remoteFocus_ = false;
  held_ = false;
  if (on) {
    inComposer_ = true;
    pasting_ = false;
    pasteAnchor_ = 0;
  }
}

void Filter::SetRemoteFocus(bool b) {
  if (docked_) remoteFocus_ = b;
}

void Filter::SetLockReason(key_filter::LockReason r) {
  lockReason_ = r;
  if (r == LockNone) heldSend_ = false;
}

bool Filter::TakeHeldSend() { return std::exchange(heldSend_, false); }

void Filter::ForceComposer() {
  if (inComposer_) return;
  inComposer_ = true;
  line_.clear();
  cur_ = 0;
  undo_.clear();
  pasting_ = false;
  pasteAnchor_ = 0;
}

void Filter::CloseComposer() {
  held_ = false;
  inComposer_ = docked_;
  captive_ = false;
  lockReason_ = LockNone;
  heldSend_ = false;
  line_.clear();
  cur_ = 0;
  histArmed_ = 0;
  histPrev_ = 0;
  undo_.clear();
  pasting_ = false;
  pasteAnchor_ = 0;
}

void Filter::SetLine(std::string_view text) {
  if (!inComposer_) return;
  line_.assign(text);
  cur_ = static_cast<int64_t>(line_.size());
}

void Filter::SetCursor(int64_t n) {
  if (!inComposer_) return;
  cur_ = std::clamp<int64_t>(n, 0, static_cast<int64_t>(line_.size()));
}

}  // namespace vantel::key_filter
