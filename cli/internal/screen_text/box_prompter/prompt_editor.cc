/*
 * Edits one line of printable ASCII held in buf_, with the caret cur_ as an index into it.
 * PromptEditor::key acts on plain control bytes and passes an ESC to escape(), which lets
 * promptEscape read the rest and then treats it as a cancel, a paste or a sequence. Each edit
 * echoes only relative cursor moves, so the terminal's cursor must already stand cur_ cells past
 * the label; one byte is one cell, which keeps the two equal. readInlinePromptAccepting therefore
 * paints the line before its key loop and settles it afterwards.
 */
#include "cli/internal/screen_text/box_prompter/prompt_editor.h"

#include <unistd.h>

#include <algorithm>

#include "cli/internal/keys/key_parse/key_parse.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "cli/internal/terminal/term_out/term_out.h"
#include "cli/internal/terminal/term_session/term_session.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "cli/internal/screen_text/view_style/view_style.h"

namespace vantel::box_prompter {

namespace {

bool PromptPrintable(unsigned char c) { return c >= 32 && c <= 126; }

// The label without its SGR sequences (ESC [ digits and semicolons m).
std::string PromptStripSGR(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
      // Only a complete sequence ending in m is skipped. Anything else, such as ESC [ 2 K, is
      // copied byte by byte and still counts towards the width.
      if (j < s.size() && s[j] == 'm') {
        i = j + 1;
        continue;
      }
    }
    out.push_back(s[i]);
    ++i;
  }
  return out;
}

}  // namespace

int promptLabelWidth(std::string_view label) { return text_width::String(PromptStripSGR(label)); }

std::string promptMove(int n) {
  if (n < 0) return "\x1b[" + std::to_string(-n) + "D";
  if (n > 0) return "\x1b[" + std::to_string(n) + "C";
  return "";
}

PromptSeqKey promptSeqKey(std::string_view seq) {
  std::optional<key_parse::ModKey> k = key_parse::ParseKittyCSIu(seq);
  if (!k) k = key_parse::ParseXtermModKey(seq);
  if (!k) return {};
  const bool ctrl = key_parse::HasMod(k->Mods, key_parse::kModCtrl);
  const bool alt = key_parse::HasMod(k->Mods, key_parse::kModAlt);
  const bool super = key_parse::HasMod(k->Mods, key_parse::kModSuper);
  // Tested before Ctrl, so Ctrl+Alt+U does nothing rather than clearing the line.
  if (alt || super) return {};
  if (ctrl) {
    if (k->Code == 8 || k->Code == 'u' || k->Code == 127) return {kSeqClear, 0};
    return {};
  }
  switch (k->Code) {
    case 8:
    case 127:
      return {kSeqBackspace, 0};
    case 13:
    case 57414:  // keypad Enter
      return {kSeqAccept, 0};
    case 27:
      return {kSeqCancel, 0};
    default:
      break;
  }
  const std::optional<char32_t> t = k->Text();
  // The bound leaves out DEL and everything beyond ASCII, so the cast to char loses nothing.
  if (t && *t < 127) return {kSeqInsert, static_cast<char>(*t)};
  return {};
}

// Feeds each byte to an ArrowReader, which decides where the sequence ends; r only collects what
// was seen. Reading goes on after seq or pasted is full, because stopping early would leave the
// remaining bytes to be read as typed keys.
PromptEscape promptEscape(key_source::KeySource& keys, unsigned char esc) {
  PromptEscape r;
  if (keys.escIsBare()) {
    keys.drainEscTail();
    r.bare = true;
    return r;
  }
  key_parse::ArrowReader reader;
  (void)reader.Feed(esc);
  r.seq.push_back(static_cast<char>(esc));
  // Inside a sequence, a bracketed paste or a mouse report: keep reading.
  while (reader.InSequence() || reader.Pasting()) {
    const std::optional<unsigned char> b = keys.next();
    if (!b) {
      // A fresh result drops the half-read sequence or paste, so escape() sees a plain cancel.
      PromptEscape ended;
      ended.bare = true;
      return ended;
    }
    // The reader is asked before it gets the byte, so the answer is about where this byte lies. An
    // ESC stays out of the pasted text because it can begin the closing marker.
    if (reader.InPasteText() && *b != 0x1b) {
      if (!r.pasted) r.pasted.emplace();
      if (r.pasted->size() < kPromptPasteMax) r.pasted->push_back(static_cast<char>(*b));
    }
    if (r.seq.size() < kPromptSeqMax) r.seq.push_back(static_cast<char>(*b));
    const key_parse::ArrowResult got = reader.Feed(*b);
    if (got != key_parse::ArrowNone && got != key_parse::ArrowPlain) r.code = got;
    // Marks a paste as soon as it opens. Without this an empty paste would leave pasted unset and
    // escape() would pass its markers to sequence().
    if (reader.Pasting() && !r.pasted) r.pasted.emplace();
  }
  return r;
}

PromptEditor::PromptEditor(Output out, std::string label, std::string_view initial, int width)
    : w_(std::move(out)), label_(std::move(label)) {
  for (const char c : initial) {
    if (PromptPrintable(static_cast<unsigned char>(c))) buf_.push_back(c);
  }
  cur_ = static_cast<int>(buf_.size());
  // The 1 taken off leaves a cell for the cursor after a full line: width 20 and a 6-cell label
  // give 13. label_ is read here because the label parameter has been moved from.
  max_ = std::max({1, static_cast<int>(buf_.size()), width - promptLabelWidth(label_) - 1});
  erase_is_ctrl_h = term_session::Probed().erase_is_ctrl_h;
}

int PromptEditor::key(key_source::KeySource& keys, unsigned char b) {
  switch (b) {
    case 1:
      home();
      return kPromptKeep;
    case 5:
      end();
      return kPromptKeep;
    case 8:
      if (erase_is_ctrl_h) {
        backspace();
      } else {
        clear();
      }
      return kPromptKeep;
    case 21:
      clear();
      return kPromptKeep;
    case 10:
    case 13:
      return kPromptAccept;
    case 27:
      return escape(keys, b);
    case 127:
      backspace();
      return kPromptKeep;
    default:
      break;
  }
  // Bytes that are neither handled above nor printable are ignored, so a UTF-8 character typed
  // here is dropped byte by byte.
  if (PromptPrintable(b)) insertText(std::string(1, static_cast<char>(b)));
  return kPromptKeep;
}

int PromptEditor::escape(key_source::KeySource& keys, unsigned char esc) {
  const PromptEscape e = promptEscape(keys, esc);
  if (e.bare) return kPromptCancel;
  // A paste never ends the prompt: paste() drops a carriage return like any other control byte.
  if (e.pasted) {
    paste(*e.pasted);
    return kPromptKeep;
  }
  const SeqOutcome o = sequence(e.code, e.seq);
  if (!o.final) return kPromptKeep;
  return o.accept ? kPromptAccept : kPromptCancel;
}

PromptEditor::SeqOutcome PromptEditor::sequence(key_parse::ArrowResult code, std::string_view seq) {
  if (code == key_parse::ArrowLeft) {
    left();
    return {};
  }
  if (code == key_parse::ArrowRight) {
    right();
    return {};
  }
  // Only ArrowNone goes on to be decoded as a modified-key report.
  if (code != key_parse::ArrowNone) return {};  // Up, Down, page keys
  const PromptSeqKey k = promptSeqKey(seq);
  switch (k.action) {
    case kSeqInsert:
      insertText(std::string(1, k.ch));
      return {};
    case kSeqAccept:
      return {true, true};
    case kSeqBackspace:
      backspace();
      return {};
    case kSeqClear:
      clear();
      return {};
    case kSeqCancel:
      return {true, false};
    case kSeqNone:
      break;
  }
  return {};
}

std::string PromptEditor::allowed(std::string_view bytes) const {
  if (!allow) return std::string(bytes);
  std::string out;
  for (const char c : bytes) {
    if (allow(static_cast<unsigned char>(c))) out.push_back(c);
  }
  return out;
}

// Every insertion, typed or pasted, passes through here. The filter runs before the limit, so
// refused bytes use up no room: with max_ 3 and "ab" held, "cd" finds room for 1 byte and gives
// "abc". Room is floored at 0 because restore() can put back a text longer than max_.
void PromptEditor::insertText(std::string_view bytes) {
  const std::string ok = allowed(bytes);
  const int room = std::max(0, max_ - static_cast<int>(buf_.size()));
  const int n = std::min(static_cast<int>(ok.size()), room);
  if (n == 0) return;
  buf_.insert(static_cast<std::size_t>(cur_), ok, 0, static_cast<std::size_t>(n));
  cur_ += n;
  const std::string after = buf_.substr(static_cast<std::size_t>(cur_));
  // Writes the new bytes and the shifted tail over the old cells, then steps back over the tail.
  // "XY" put into "acd" at caret 1 sends "XYcd" and a move of 2 back.
  if (w_) w_(ok.substr(0, static_cast<std::size_t>(n)) + after + promptMove(-static_cast<int>(after.size())));
}

void PromptEditor::paste(std::string_view bytes) {
  std::string keep;
  for (const char c : bytes) {
    if (PromptPrintable(static_cast<unsigned char>(c))) keep.push_back(c);
  }
  insertText(keep);
}

void PromptEditor::backspace() {
  if (cur_ == 0) return;
  buf_.erase(static_cast<std::size_t>(cur_ - 1), 1);
  --cur_;
  const std::string after = buf_.substr(static_cast<std::size_t>(cur_));
  // The space blanks the cell the shortened line no longer covers, hence one more step back than
  // the tail is long.
  if (w_) w_("\b" + after + " " + promptMove(-static_cast<int>(after.size()) - 1));
}

void PromptEditor::clear() {
  // The move needs the old caret, so it is sent before cur_ is reset; home() and end() keep the
  // same order.
  if (w_) w_(promptMove(-cur_) + "\x1b[K");
  buf_.clear();
  cur_ = 0;
}

void PromptEditor::left() {
  if (cur_ == 0) return;
  --cur_;
  if (w_) w_(promptMove(-1));
}

void PromptEditor::right() {
  if (cur_ >= static_cast<int>(buf_.size())) return;
  ++cur_;
  if (w_) w_(promptMove(1));
}

void PromptEditor::home() {
  if (w_) w_(promptMove(-cur_));
  cur_ = 0;
}

void PromptEditor::end() {
  if (w_) w_(promptMove(static_cast<int>(buf_.size()) - cur_));
  cur_ = static_cast<int>(buf_.size());
}

void PromptEditor::settle() {
  // Styles are reset before the erase so that the cleared cells do not take on the input
  // background.
  if (w_) w_("\x1b[0m\x1b[1G\x1b[K" + label_ + buf_ + "\x1b[?25l");
}

// Echoes nothing, so the caller has to redraw. The caret is clamped against the new text, which
// must be stored first.
void PromptEditor::restore(std::string text, int caret) {
  buf_ = std::move(text);
  cur_ = std::clamp(caret, 0, static_cast<int>(buf_.size()));
}

InlineAnswer readInlinePromptAccepting(const PromptEditor::Output& w, key_source::KeySource& keys,
                                       std::string_view prefix, std::string_view label,
                                       const std::function<bool(std::string_view)>& accept,
                                       std::string_view initial, int cols) {
  if (cols < 1) {
    auto ws = terminal_io::Size(term_out::outputTerminalFd());
    cols = ws.ok() && ws->cols > 0 ? ws->cols : 80;
  }
  PromptEditor ed(w, std::string(label), initial, cols);
  const std::string band = view_style::InputBand();
  // The band is sent again after the label, whose own SGR sequences may have changed the style.
  if (w) w(std::string(prefix) + band + "\x1b[K" + std::string(label) + band + ed.text() + "\x1b[?25h");
  InlineAnswer answer;
  for (;;) {
    const std::optional<unsigned char> b = keys.next();
    if (!b) break;
    const int step = ed.key(keys, *b);
    if (step == kPromptAccept) {
      // A refused Enter changes neither text nor caret, and the loop goes on with the next key.
      if (!accept || accept(ed.text())) {
        answer = {ed.text(), true};
        break;
      }
    } else if (step == kPromptCancel) {
      break;
    }
  }
  // Reached from all three exits. After a cancel or the end of input, answer still holds its
  // defaults: empty text and ok false.
  ed.settle();
  return answer;
}

}  // namespace vantel::box_prompter
