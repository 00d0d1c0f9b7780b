// The mapping from parsed elements to actions, with each control function's
// parameter defaults: counts treat an absent or zero parameter as 1,
// positions are 1-based on the wire and 0-based in the actions, and modes or
// requests outside the known ones reach no action at all.
#include "headless-term/dispatch.h"

#include <charconv>
#include <mutex>

#include "base/base64.h"
#include "base/strings.h"
#include "headless-term/terminal_attrs.h"

namespace vantel::term {

namespace {

// CsiPrivate asks this for each parameter by itself, so in CSI ?25;9999h mode 25 is set and 9999
// is passed over.
bool IsDecModeDelivered(int m) {
  switch (m) {
    case 1: case 3: case 6: case 7: case 12: case 25: case 47: case 1000: case 1002: case 1003: case 1004:
    case 1005: case 1006: case 1007: case 1042: case 1047: case 1048: case 1049: case 2004:
      return true;
    default:
      return false;
  }
}

// A decimal number made of digits only, below 2^31.
std::optional<int> ParseUint(std::string_view s) {
  // Nine digits reach at most 999999999, so the sum below can't overflow. Leading zeros count
  // towards the limit.
  if (s.empty() || s.size() > 9) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// An integer with an optional sign (as an exit code is written).
std::optional<int> ParseInt(std::string_view s) {
  // from_chars takes a minus sign but no plus, so the plus is removed first.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up: "12x" is refused, as are an empty string and a number too
  // large for int.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Returns at least one piece, even for empty input, which is why OscDispatch may read the first
// without a check. Empty pieces are kept: "a;;b" gives three. The views point into s and live no
// longer than its characters do.
std::vector<std::string_view> SplitView(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

// Joining with the separator used for the split restores the original text from piece `from`
// onwards; a `from` past the end gives an empty string.
std::string JoinViews(const std::vector<std::string_view>& v, std::size_t from, std::string_view sep) {
  std::string out;
  for (std::size_t i = from; i < v.size(); ++i) {
    if (i > from) out.append(sep);
    out.append(v[i]);
  }
  return out;
}

// Reads key=value pairs separated by colons. A pair without '=' or with an empty key is skipped,
// and an unknown key has no effect. When a key is repeated the last value wins, except that "a"
// adds to the list of actions.
NotificationRequest ParseNotification(std::string_view metadata, std::string_view payload) {
  NotificationRequest n;
  for (std::string_view kv : SplitView(metadata, ':')) {
    std::size_t eq = kv.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // The cut is at the first '=', so later ones stay part of the value.
    std::string_view k = kv.substr(0, eq), v = kv.substr(eq + 1);
    if (k == "i") {
      n.ID = v;
    } else if (k == "d") {
      // Any value but "0" means done, while the two "1" flags below need exactly "1".
      n.Done = v != "0";
    } else if (k == "p") {
      n.PayloadType = v;
    } else if (k == "e") {
      n.Base64 = v == "1";
    } else if (k == "a") {
      for (std::string_view a : SplitView(v, ',')) {
        if (!a.empty()) n.Actions.emplace_back(a);
      }
    } else if (k == "c") {
      n.CloseTracking = v == "1";
    } else if (k == "w") {
      // A value that isn't an integer leaves the field at its default; urgency below works the
      // same way.
      if (auto t = ParseInt(v)) n.Timeout = *t;
    } else if (k == "f") {
      n.AppName = v;
    } else if (k == "t") {
      n.Type = v;
    } else if (k == "n") {
      n.IconName = v;
    } else if (k == "g") {
      n.IconCacheID = v;
    } else if (k == "s") {
      n.Sound = v;
    } else if (k == "u") {
      if (auto u = ParseInt(v)) n.Urgency = *u;
    } else if (k == "o") {
      n.Occasion = v;
    }
  }
  // The payload is stored as it came, even when the metadata marks it as base64; nothing is
  // decoded here.
  n.Data = payload;
  return n;
}

// One extended colour (38, 48, 58) starting at parameter i; advances i past
// what it used. Returns false when the colour is incomplete or invalid.
[[gnu::always_inline]] inline bool ExtendedColor(const Sequence& seq, int& i, AttributeRequest& req) {
  // With sub-parameters i counts groups, so the position of the group's values has to be looked
  // up; v then reads them by raw position.
  int start = seq.HasSubParams() ? seq.GroupStart(i) : i;
  int size = seq.HasSubParams() ? seq.GroupSize(i) : 1;
  auto v = [&](int k) { return seq.values[k]; };
  if (size > 1) {
    // Colon form: 38:5:n, 38:2:r:g:b or 38:2:cs:r:g:b.
    ++i;
    // i has already moved past the group, so a bad colour costs only its own group and the caller
    // carries on with the next.
    int kind = v(start + 1);
    if (kind == 5 && size >= 3) {
      if (v(start + 2) < 0 || v(start + 2) > 255) return false;
      req.Index = v(start + 2);
      return true;
    }
    if (kind == 2 && size >= 5) {
      // Six or more values mean that a colour space comes before red: 38:2:0:10:20:30 reads from
      // start + 3, while 38:2:10:20:30 reads from start + 2.
      int off = size >= 6 ? start + 3 : start + 2;
      int r = v(off), g = v(off + 1), b = v(off + 2);
      // A negative channel counts as 0, but one above 255 rejects the whole colour.
      if (r < 0) r = 0;
      if (g < 0) g = 0;
      if (b < 0) b = 0;
      if (r > 255 || g > 255 || b > 255) return false;
      req.RGB = RGB8{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
      return true;
    }
    return false;
  }
  // Semicolon form: 38;5;n or 38;2;r;g;b.
  int count = seq.Count();
  int kind = seq.Param(i + 1, -1);
  if (kind == 5) {
    // A cut-off colour moves i to the end, so DecodeSgr stops instead of reading the leftovers as
    // attributes.
    if (i + 2 >= count) {
      i = count;
      return false;
    }
    int n = seq.Param(i + 2, -1);
    // i moves before the range check: in 38;5;300;1 the colour is dropped but the 1 still turns
    // bold on.
    i += 3;
    if (n < 0 || n > 255) return false;
    req.Index = n;
    return true;
  }
  if (kind == 2) {
    if (i + 4 >= count) {
      i = count;
      return false;
    }
    int r = seq.Param(i + 2, 0), g = seq.Param(i + 3, 0), b = seq.Param(i + 4, 0);
    // As with an index, the five parameters are used up even when a channel is out of range.
    i += 5;
    if (r > 255 || g > 255 || b > 255) return false;
    req.RGB = RGB8{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
    return true;
  }
  i = count;  // an unknown colour kind spoils the rest of the sequence
  return false;
}

// The changes of an SGR sequence in order, each handed to emit as the
// request the attribute hook sees.
template <class Emit>
[[gnu::always_inline]] inline void DecodeSgr(const Sequence& seq, Emit&& emit) {
  const int n = seq.Count();
  // An empty sequence (CSI m) still emits one request, left at its default values.
  if (n == 0) emit(AttributeRequest{});
  int i = 0;
  while (i < n) {
    int p = seq.Param(i, 0);
    AttributeRequest req;
    // -1 stands for no request. A parameter matched by no branch keeps it and is dropped at the
    // end of the loop, without stopping those after it.
    req.Code = -1;
    if (p == 0) {
      req.Code = 0;
    } else if (p >= 1 && p <= 3) {
      req.Code = p;
    } else if (p == 4) {
      int size = seq.HasSubParams() ? seq.GroupSize(i) : 1;
      if (size > 1) {
        // The style is the second value of the group: 4:3 gives code 6, and 4:0 gives 17, the same
        // code as parameter 24. An absent style counts as 0, and a style above 5 emits nothing.
        int style = seq.values[seq.GroupStart(i) + 1];
        if (style == Sequence::kAbsent) style = 0;
        switch (style) {
          case 0: req.Code = 17; break;
          case 1: req.Code = 4; break;
          case 2: req.Code = 5; break;
          case 3: req.Code = 6; break;
          case 4: req.Code = 7; break;
          case 5: req.Code = 8; break;
          default: break;
        }
      } else {
        req.Code = 4;
      }
    } else if (p >= 5 && p <= 9) {
      req.Code = p + 4;  // 5 -> 9 (slow blink) ... 9 -> 13 (strike)
    } else if (p == 21) {
      // Parameter 21 has a code of its own, different from the 5 that 4:2 gives.
      req.Code = 14;
    } else if (p >= 22 && p <= 25) {
      req.Code = p - 7;  // 22 -> 15 ... 25 -> 18
    } else if (p >= 27 && p <= 29) {
      req.Code = p - 8;  // 27 -> 19 ... 29 -> 21
    } else if (p >= 30 && p <= 37) {
      req.Code = 22;
      req.Named = p - 30;
    } else if (p == 39) {
      req.Code = 22;
      req.Named = kNamedForeground;
    } else if (p >= 40 && p <= 47) {
      req.Code = 23;
      req.Named = p - 40;
    } else if (p == 49) {
      req.Code = 23;
      req.Named = kNamedBackground;
    } else if (p >= 90 && p <= 97) {
      req.Code = 22;
      // The bright colours follow the first eight names, so 91 becomes name 9.
      req.Named = p - 90 + 8;
    } else if (p >= 100 && p <= 107) {
      req.Code = 23;
      req.Named = p - 100 + 8;
    } else if (p == 59) {
      // The same code as 58 but with no colour filled in, which is what tells the two apart.
      req.Code = 24;
    } else if (p == 38 || p == 48 || p == 58) {
      // ExtendedColor has already moved i past what it used, so the loop continues without the
      // increment below; a failed colour emits nothing.
      if (ExtendedColor(seq, i, req)) {
        req.Code = p == 38 ? 22 : p == 48 ? 23 : 24;
        emit(req);
      }
      continue;
    }
    ++i;
    if (req.Code >= 0) emit(req);
  }
}

}  // namespace

// --- text and controls --------------------------------------------------------------

void Terminal::Dispatcher::PrintAscii(std::string_view run) {
  // With an Input hook each character takes the full action, outside the hold, so that the hook
  // gets it by itself. Without one the run is written in a single call. Throughout the dispatcher,
  // Hold comes before the Locked and run calls, and Release before the plain actions.
  if (t_.middleware_ && t_.middleware_->Input) {
    Release();
    // Going through unsigned char keeps a byte of 0x80 or more from turning into a huge code point
    // where char is signed.
    for (char c : run) t_.Input(static_cast<char32_t>(static_cast<unsigned char>(c)));
    return;
  }
  Hold();
  t_.InputAsciiRun(run);
}

void Terminal::Dispatcher::PrintRunes(const char32_t* runes, std::size_t n) {
  if (t_.middleware_ && t_.middleware_->Input) {
    Release();
    for (std::size_t i = 0; i < n; ++i) t_.Input(runes[i]);
    return;
  }
  Hold();
  t_.InputRuneRun(runes, n);
}

void Terminal::Dispatcher::CarriageReturnLineFeed() {
  const Middleware* m = t_.middleware_.get();
  // A hook on either half sends both through Execute, which decides for each: with only a LineFeed
  // hook, the carriage return still runs under the hold and the line feed after a Release.
  if (m != nullptr && (m->CarriageReturn || m->LineFeed)) {
    Execute(0x0D);
    Execute(0x0A);
    return;
  }
  Hold();
  t_.CarriageReturnLocked();
  t_.LineFeedLocked();
}

void Terminal::Dispatcher::Execute(unsigned char c) {
  // Line ends and backspaces without hooks join the held stretch.
  const Middleware* m = t_.middleware_.get();
  // A case that breaks out of this switch has a hook, and goes on to the Release and the full
  // action below. One that returns has been handled entirely under the hold.
  switch (c) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
      if (m == nullptr || !m->LineFeed) {
        Hold();
        t_.LineFeedLocked();
        return;
      }
      break;
    case 0x0D:
      if (m == nullptr || !m->CarriageReturn) {
        Hold();
        t_.CarriageReturnLocked();
        return;
      }
      break;
    case 0x08:
      if (m == nullptr || !m->Backspace) {
        Hold();
        t_.BackspaceLocked();
        return;
      }
      break;
    default:
      break;
  }
  Release();
  // Backspace, line feeds and carriage return arrive here only when hooked. A control with no case
  // still ends the hold but does nothing else.
  switch (c) {
    case 0x07: t_.Bell(); break;
    case 0x08: t_.Backspace(); break;
    case 0x09: t_.Tab(1); break;
    case 0x0A:
    case 0x0B:
    case 0x0C: t_.LineFeed(); break;
    case 0x0D: t_.CarriageReturn(); break;
    case 0x0E: t_.SetActiveCharset(1); break;
    case 0x0F: t_.SetActiveCharset(0); break;
    case 0x1A: t_.Substitute(); break;
    default: break;
  }
}

void Terminal::Dispatcher::EscDispatch(const Sequence& seq) {
  Release();
  if (seq.n_intermediates == 0) {
    switch (seq.final_byte) {
      case 'D': t_.LineFeed(); break;
      // Made of two separate actions, the line feed first, so each goes through its own call.
      case 'E':
        t_.LineFeed();
        t_.CarriageReturn();
        break;
      case 'H': t_.HorizontalTabSet(); break;
      case 'M': t_.ReverseIndex(); break;
      case 'Z': t_.IdentifyTerminal(0); break;
      case 'c': t_.ResetState(); break;
      case '7': t_.SaveCursorPosition(); break;
      case '8': t_.RestoreCursorPosition(); break;
      case '=': t_.SetKeypadApplicationMode(); break;
      case '>': t_.UnsetKeypadApplicationMode(); break;
      default: break;
    }
    return;
  }
  // Past this point exactly one intermediate is present, so reading the first is valid.
  if (seq.n_intermediates != 1) return;
  char im = seq.intermediates[0];
  if (im == '#' && seq.final_byte == '8') {
    t_.Decaln();
    return;
  }
  // The intermediate chooses the slot and the final byte the set: ESC ( 0 puts the DEC special set
  // in slot 0. Other final bytes leave the slot as it was.
  int slot = -1;
  switch (im) {
    case '(': slot = 0; break;
    case ')': slot = 1; break;
    case '*': slot = 2; break;
    case '+': slot = 3; break;
    default: return;
  }
  if (seq.final_byte == 'B') {
    t_.ConfigureCharset(slot, kCharsetASCII);
  } else if (seq.final_byte == '0') {
    t_.ConfigureCharset(slot, kCharsetDECSpecial);
  }
}

// --- CSI -------------------------------------------------------------------------------

void Terminal::Dispatcher::CsiDispatch(const Sequence& seq) {
  // SGR comes before the Release because Sgr chooses for itself between holding and releasing;
  // releasing here would break up a held stretch at every colour change.
  if (seq.final_byte == 'm' && seq.private_marker == 0 && seq.n_intermediates == 0) {
    Sgr(seq);
    return;
  }
  if (seq.private_marker == 0 && seq.n_intermediates == 0) {
    // Cursor positions and line erases without hooks join the held stretch.
    const Middleware* m = t_.middleware_.get();
    if ((seq.final_byte == 'H' || seq.final_byte == 'f') && (m == nullptr || !m->Goto)) {
      Hold();
      // CSI 5;10H goes to row 4, column 9, and a bare CSI H to 0, 0.
      t_.GotoLocked(seq.CountParam(0, 1) - 1, seq.CountParam(1, 1) - 1);
      return;
    }
    if (seq.final_byte == 'K' && (m == nullptr || !m->ClearLine)) {
      Hold();
      t_.ClearLineLocked(seq.Param(0, 0));
      return;
    }
  }
  // From here on the plain actions are called, so the hold has to end first.
  Release();
  if (seq.private_marker != 0) {
    CsiPrivate(seq);
    return;
  }
  if (seq.n_intermediates == 1 && seq.intermediates[0] == ' ' && seq.final_byte == 'q') {
    int ps = seq.Param(0, 0);
    // 0 and 1 both give style 0 and 2 to 6 give 1 to 5; the check below keeps the index within the
    // seven entries.
    static constexpr CursorStyle kStyles[] = {0, 0, 1, 2, 3, 4, 5};
    if (ps >= 0 && ps <= 6) t_.SetCursorStyle(kStyles[ps]);
    return;
  }
  if (seq.n_intermediates != 0) return;
  // For counts and 1-based positions only. Selectors such as those of J, K and g read Param with a
  // default of 0, since there 0 is a choice of its own.
  auto count = [&seq](int i) { return seq.CountParam(i, 1); };
  switch (seq.final_byte) {
    case '@': t_.InsertBlank(count(0)); break;
    case 'A': t_.MoveUp(count(0)); break;
    case 'B':
    case 'e': t_.MoveDown(count(0)); break;
    case 'C':
    case 'a': t_.MoveForward(count(0)); break;
    case 'D': t_.MoveBackward(count(0)); break;
    case 'E': t_.MoveDownCr(count(0)); break;
    case 'F': t_.MoveUpCr(count(0)); break;
    case 'G':
    case '`': t_.GotoCol(count(0) - 1); break;
    // Reached only when a Goto hook is set; otherwise the held path above has returned. The same
    // goes for K and its ClearLine hook.
    case 'H':
    case 'f': t_.Goto(count(0) - 1, count(1) - 1); break;
    case 'I': t_.MoveForwardTabs(count(0)); break;
    case 'J': t_.ClearScreen(seq.Param(0, 0)); break;
    case 'K': t_.ClearLine(seq.Param(0, 0)); break;
    case 'L': t_.InsertBlankLines(count(0)); break;
    case 'M': t_.DeleteLines(count(0)); break;
    case 'P': t_.DeleteChars(count(0)); break;
    case 'S': t_.ScrollUp(count(0)); break;
    case 'T':
      // With two or more parameters this isn't a scroll, and it is ignored.
      if (seq.Count() <= 1) t_.ScrollDown(count(0));
      break;
    case 'X': t_.EraseChars(count(0)); break;
    case 'Z': t_.MoveBackwardTabs(count(0)); break;
    case 'c':
      if (seq.Param(0, 0) == 0) t_.IdentifyTerminal(0);
      break;
    case 'd': t_.GotoLine(count(0) - 1); break;
    case 'g': {
      int mode = seq.Param(0, 0);
      // The wire values 0 and 3 become 0 and 1 for the action; others clear nothing.
      if (mode == 0) {
        t_.ClearTabs(0);
      } else if (mode == 3) {
        t_.ClearTabs(1);
      }
      break;
    }
    case 'h':
    case 'l':
      for (int i = 0; i < seq.Count(); ++i) {
        int m = seq.Param(i, 0);
        // Skips just this parameter, so CSI 4;7;20h sets 4 and 20.
        if (m != 4 && m != 20) continue;
        if (seq.final_byte == 'h') {
          t_.SetMode(m);
        } else {
          t_.UnsetMode(m);
        }
      }
      break;
    case 'm': Sgr(seq); break;
    case 'n': t_.DeviceStatus(seq.Param(0, 0)); break;
    case 'r': t_.SetScrollingRegion(count(0), count(1)); break;
    case 's':
      // Only the form without parameters saves the cursor; the same test guards the restore under
      // 'u'.
      if (seq.Count() == 0) t_.SaveCursorPosition();
      break;
    case 't':
      switch (seq.Param(0, 0)) {
        case 14: t_.TextAreaSizePixels(); break;
        case 16: t_.CellSizePixels(); break;
        case 18: t_.TextAreaSizeChars(); break;
        case 22: t_.PushTitle(); break;
        case 23: t_.PopTitle(); break;
        default: break;
      }
      break;
    case 'u':
      if (seq.Count() == 0) t_.RestoreCursorPosition();
      break;
    default:
      break;
  }
}

void Terminal::Dispatcher::CsiPrivate(const Sequence& seq) {
  const char pm = seq.private_marker;
  if (seq.n_intermediates != 0) return;
  switch (seq.final_byte) {
    case 'h':
    case 'l':
      // Only the '?' marker carries modes; h or l after another marker does nothing.
      if (pm != '?') return;
      for (int i = 0; i < seq.Count(); ++i) {
        int m = seq.Param(i, 0);
        if (!IsDecModeDelivered(m)) continue;
        if (seq.final_byte == 'h') {
          t_.SetMode(m);
        } else {
          t_.UnsetMode(m);
        }
      }
      return;
    case 'u':
      if (pm == '?') {
        t_.ReportKeyboardMode();
      } else if (pm == '>') {
        // Keeps the low five bits, so 33 is pushed as 1.
        t_.PushKeyboardMode(static_cast<std::uint8_t>(seq.Param(0, 0) & 0x1F));
      } else if (pm == '<') {
        t_.PopKeyboardMode(seq.CountParam(0, 1));
      } else if (pm == '=') {
        int flags = seq.Param(0, 0) & 0x1F;
        int mode = seq.Param(1, 1);
        int behaviour;
        // The wire counts from 1 and the action from 0. An absent mode reads as 1, and an unknown
        // one returns before anything is changed.
        switch (mode) {
          case 1: behaviour = 0; break;
          case 2: behaviour = 1; break;
          case 3: behaviour = 2; break;
          default: return;
        }
        t_.SetKeyboardMode(static_cast<std::uint8_t>(flags), behaviour);
      }
      return;
    case 'm':
      // The default of -1 keeps an absent first parameter from matching. An absent level reads as
      // 0, and one outside 0 to 2 is ignored.
      if (pm == '>' && seq.Param(0, -1) == 4) {
        int level = seq.Param(1, 0);
        if (level >= 0 && level <= 2) t_.SetModifyOtherKeys(level);
      } else if (pm == '?' && seq.Param(0, -1) == 4) {
        t_.ReportModifyOtherKeys();
      }
      return;
    case 'c':
      // The marker is passed on so that the action can tell these requests from the plain one,
      // which passes 0.
      if ((pm == '>' || pm == '=') && seq.Param(0, 0) == 0) t_.IdentifyTerminal(pm);
      return;
    default:
      return;
  }
}

void Terminal::Dispatcher::Sgr(const Sequence& seq) {
  // The hook must get each change as its own request, so the short path is never tried here and
  // every change is a separate action outside the hold.
  if (t_.middleware_ && t_.middleware_->SetTerminalCharAttribute) {
    Release();
    DecodeSgr(seq, [this](const AttributeRequest& req) { t_.SetTerminalCharAttribute(req); });
    return;
  }
  // Without a hook the whole sequence is applied under the held lock.
  Hold();
  // An empty sequence or one with colon groups goes straight to the decoder, since SgrCommon reads
  // the raw values one by one and knows nothing of groups.
  if (!seq.HasSubParams() && seq.n_values > 0 && SgrCommon(seq)) return;
  DecodeSgr(seq, [this](const AttributeRequest& req) __attribute__((always_inline)) { ApplyAttribute(t_.template_, req); });
}

// The colours and resets that dense coloured output is made of, applied to
// the template straight from the values, with the meaning DecodeSgr and
// ApplyAttribute give them (the tests hold the paths equal). False, with
// nothing changed, when the sequence holds anything else, which then takes
// the general path from the start.
bool Terminal::Dispatcher::SgrCommon(const Sequence& seq) {
  // One pass over a copy of the template, which goes back only once every
  // value has proved common.
  const int n = seq.n_values;
  const std::int32_t* v = seq.values;
  auto part = [](std::int32_t x) { return static_cast<std::uint8_t>(x < 0 ? 0 : x); };
  term::Cell c = t_.template_.Cell;
  for (int i = 0; i < n;) {
    const std::int32_t p = v[i];
    if (p == 38 || p == 48) {
      Color col;
      // A colour that is cut off or out of range isn't judged here: 38;5;300 fails both tests and
      // returns false, and DecodeSgr then decides how much of it to skip.
      if (i + 2 < n && v[i + 1] == 5 && v[i + 2] >= 0 && v[i + 2] <= 255) {
        col = Color::Indexed(v[i + 2]);
        i += 3;
      } else if (i + 4 < n && v[i + 1] == 2 && v[i + 2] <= 255 && v[i + 3] <= 255 && v[i + 4] <= 255) {
        col = Color::RGB(part(v[i + 2]), part(v[i + 3]), part(v[i + 4]));
        i += 5;
      } else {
        return false;
      }
      (p == 38 ? c.Fg : c.Bg) = col;
      continue;
    }
    if (p == 0 || p == Sequence::kAbsent) {
      // Drops what earlier values of the same sequence did to the copy: 1;0;31 ends with a red
      // foreground and no bold.
      c = CellTemplate{}.Cell;
    } else if (p == 1) {
      c.Flags |= CellFlagBold;
    } else if (p == 22) {
      c.Flags = static_cast<CellFlags>(c.Flags & ~(CellFlagBold | CellFlagDim));
    } else if (p == 39) {
      c.Fg = Color::Named(kNamedForeground);
    } else if (p == 49) {
      c.Bg = Color::Named(kNamedBackground);
    } else if (p >= 30 && p <= 37) {
      c.Fg = Color::Named(p - 30);
    } else if (p >= 40 && p <= 47) {
      c.Bg = Color::Named(p - 40);
    } else if (p >= 90 && p <= 97) {
      c.Fg = Color::Named(p - 90 + 8);
    } else if (p >= 100 && p <= 107) {
      c.Bg = Color::Named(p - 100 + 8);
    } else {
      return false;
    }
    ++i;
  }
  t_.template_.Cell = c;
  return true;
}

// --- strings -------------------------------------------------------------------------

void Terminal::Dispatcher::OscDispatch(std::string_view data, bool bel) {
  Release();
  std::vector<std::string_view> params = SplitView(data, ';');
  std::optional<int> code = ParseUint(params[0]);
  if (!code) return;
  // Everything after the first ';' with its own semicolons intact. More than one piece means that
  // the ';' exists, so the offset stays in range.
  std::string_view payload = params.size() > 1 ? data.substr(params[0].size() + 1) : std::string_view();
  Osc(*code, params, payload, bel);
}

void Terminal::Dispatcher::Osc(int code, const std::vector<std::string_view>& params, std::string_view payload,
                               bool bel) {
  // A reply ends the way its request did, with BEL or with ESC and a backslash.
  const std::string terminator = bel ? "\x07" : "\x1b\\";
  switch (code) {
    case 0:
    case 2:
      // The parameters after the first, concatenated, trimmed.
      t_.SetTitle(base::strings::TrimSpace(JoinViews(params, 1, "")));
      return;
    case 4:
      // Takes index and spec in pairs, and an index without a spec at the end is ignored. A bad
      // index stops the rest, while an unreadable spec skips only its own pair.
      for (std::size_t i = 1; i + 1 < params.size(); i += 2) {
        std::optional<int> index = ParseUint(params[i]);
        if (!index || *index > 255) break;
        if (params[i + 1] == "?") {
          t_.SetDynamicColor("4;" + std::to_string(*index), *index, terminator);
        } else if (std::optional<Color> c = ParseColorSpec(params[i + 1])) {
          t_.SetColor(*index, *c);
        }
      }
      return;
    case 10:
    case 11:
    case 12: {
      // Several specs after OSC 10 continue with 11 and 12.
      int dyn = code;
      for (std::size_t i = 1; i < params.size() && dyn <= 12; ++i, ++dyn) {
        // Relies on foreground, background and cursor having consecutive names: 10, 11 and 12 give
        // 256, 257 and 258. Specs beyond 12 are dropped.
        int index = kNamedForeground + (dyn - 10);
        if (params[i] == "?") {
          t_.SetDynamicColor(std::to_string(dyn), index, terminator);
        } else if (std::optional<Color> c = ParseColorSpec(params[i])) {
          t_.SetColor(index, *c);
        }
      }
      return;
    }
    case 104:
      // No index, or a single empty one, resets all 256 entries.
      if (params.size() < 2 || (params.size() == 2 && params[1].empty())) {
        for (int i = 0; i < 256; ++i) t_.ResetColor(i);
        return;
      }
      for (std::size_t i = 1; i < params.size(); ++i) {
        std::optional<int> index = ParseUint(params[i]);
        // A bad index is passed over and the ones after it still count, unlike in OSC 4.
        if (index && *index <= 255) t_.ResetColor(*index);
      }
      return;
    case 110:
    case 111:
    case 112:
      t_.ResetColor(kNamedForeground + (code - 110));
      return;
    case 7:
      // Joined again with ';' so that a directory containing semicolons arrives whole.
      t_.SetWorkingDirectory(JoinViews(params, 1, ";"));
      return;
    case 8: {
      if (params.size() < 3) return;
      std::string uri = JoinViews(params, 2, ";");
      // An empty URI ends the current link, whatever the parameters before it say.
      if (uri.empty()) {
        t_.SetHyperlink(std::nullopt);
        return;
      }
      Hyperlink link;
      for (std::string_view kv : SplitView(params[1], ':')) {
        // If several ids are given, the last one counts.
        if (kv.substr(0, 3) == "id=") link.ID = kv.substr(3);
      }
      link.URI = std::move(uri);
      t_.SetHyperlink(link);
      return;
    }
    case 133: {
      if (params.size() < 2 || params[1].empty()) return;
      int kind;
      switch (params[1][0]) {
        case 'A': kind = kMarkPromptStart; break;
        case 'B': kind = kMarkCommandStart; break;
        case 'C': kind = kMarkCommandExecuted; break;
        case 'D': kind = kMarkCommandFinished; break;
        default: return;
      }
      // The switch looked only at the first letter, so this refuses longer words such as "AB".
      if (params[1].size() != 1) return;
      // -1 means that no exit code is known. Only D can replace it: "D;1" gives 1, while "D" or
      // "D;x" leaves -1.
      int exit_code = -1;
      if (kind == kMarkCommandFinished && params.size() > 2) {
        if (std::optional<int> c = ParseInt(params[2])) exit_code = *c;
      }
      t_.ShellIntegrationMark(kind, exit_code);
      return;
    }
    case 1337: {
      constexpr std::string_view kPrefix = "SetUserVar=";
      if (payload.substr(0, kPrefix.size()) != kPrefix) return;
      std::string_view rest = payload.substr(kPrefix.size());
      // The name ends at the first '=', so any base64 padding stays in the value. A missing or
      // empty name drops the sequence, as does a value that doesn't decode.
      std::size_t eq = rest.find('=');
      if (eq == std::string_view::npos || eq == 0) return;
      base::Result<std::string> value = base::base64::Decode(rest.substr(eq + 1));
      if (!value.ok()) return;
      t_.SetUserVar(std::string(rest.substr(0, eq)), *value);
      return;
    }
    case 99: {
      std::string_view metadata = params.size() > 1 ? params[1] : std::string_view();
      // Cut from the payload instead of taken from params, so semicolons in the text survive; the
      // 1 skips the separator after the metadata.
      std::string_view body =
          params.size() > 2 ? payload.substr(metadata.size() + 1) : std::string_view();
      t_.DesktopNotification(ParseNotification(metadata, body));
      return;
    }
    default:
      return;
  }
}

void Terminal::Dispatcher::DcsDispatch(const Sequence& seq, std::string_view data) {
  Release();
  // Only a plain 'q' is taken as image data; other device control strings end the hold and are
  // dropped.
  if (seq.final_byte != 'q' || seq.n_intermediates != 0 || seq.private_marker != 0) return;
  ParamGroups groups;
  for (int g = 0; g < seq.Count(); ++g) {
    std::vector<std::uint16_t> group;
    int s = seq.GroupStart(g), size = seq.GroupSize(g);
    for (int k = s; k < s + size; ++k) {
      // Absent values become 0, and each value is narrowed to 16 bits. One inner list is kept per
      // parameter, so 9;1 becomes {9}, {1}.
      group.push_back(static_cast<std::uint16_t>(seq.values[k] == Sequence::kAbsent ? 0 : seq.values[k]));
    }
    groups.push_back(std::move(group));
  }
  t_.SixelReceived(groups, data);
}

// Each kind has its own action, which gets the data as it came, with no parsing here.
void Terminal::Dispatcher::StringDispatch(StringKind kind, std::string_view data) {
  Release();
  switch (kind) {
    case StringKind::kAPC: t_.ApplicationCommandReceived(data); break;
    case StringKind::kPM: t_.PrivacyMessageReceived(data); break;
    case StringKind::kSOS: t_.StartOfStringReceived(data); break;
  }
}

}  // namespace vantel::term
