// The one-line editor behind every typed answer of the full-screen menus:
// printable ASCII only, within a length limit, optionally through a byte
// filter. It understands plain control keys, arrow keys, kitty and xterm
// modified keys and bracketed paste, and echoes each edit with relative
// cursor moves so it can edit a line in place (the box prompter discards the
// echo and repaints its own box instead).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/internal/keys/key_parse/arrow_reader.h"

namespace vantel::key_source {
class KeySource;
}

namespace vantel::box_prompter {

// What a key does to a prompt.
enum PromptStep : int {
  kPromptKeep = 0,    // keep editing
  kPromptAccept = 1,  // Enter
  kPromptCancel = 2,  // Esc, or the end of input
};

// The most pasted bytes, and sequence bytes, an escape keeps; the rest is
// read and dropped so a long paste never leaves its tail to be taken as keys.
inline constexpr std::size_t kPromptPasteMax = 4096;
inline constexpr std::size_t kPromptSeqMax = 32;

// One escape read from a key source after its ESC.
struct PromptEscape {
  bool bare = false;  // the Esc key alone (or the input ended inside it)
  key_parse::ArrowResult code = key_parse::ArrowNone;  // the arrow it was, if any
  std::string seq;                                      // its first bytes, ESC included
  std::optional<std::string> pasted;                    // set when it was a bracketed paste
};

// Reads the rest of an escape sequence (or sees a bare Esc) after esc.
PromptEscape promptEscape(key_source::KeySource& keys, unsigned char esc);

// What a modified-key report means to the editor.
enum PromptSeqAction : int {
  kSeqNone = 0,
  kSeqInsert = 1,
  kSeqAccept = 2,
  kSeqBackspace = 3,
  kSeqClear = 4,
  kSeqCancel = 5,
};
struct PromptSeqKey {
  PromptSeqAction action = kSeqNone;
  char ch = 0;  // with kSeqInsert
};
// Decodes a kitty CSI u or xterm modifyOtherKeys report.
PromptSeqKey promptSeqKey(std::string_view seq);

// "ESC[nD" to move back n cells, "ESC[nC" forward; nothing for 0.
std::string promptMove(int n);

class PromptEditor {
 public:
  using Output = std::function<void(std::string_view)>;

  // newPromptEditor: initial keeps only its bytes 32..126, the caret after
  // them; the limit is width less the label's cells less 1 (at least 1, and
  // never below the kept initial length).
  PromptEditor(Output out, std::string label, std::string_view initial, int width);

  // One key byte (reading the rest of an escape from keys): a PromptStep.
  int key(key_source::KeySource& keys, unsigned char b);
  int escape(key_source::KeySource& keys, unsigned char esc);
  struct SeqOutcome {
    bool final = false;  // false: keep editing
    bool accept = false;
  };
  SeqOutcome sequence(key_parse::ArrowResult code, std::string_view seq);

  void insertText(std::string_view bytes);
  // Keeps the printable bytes of a paste and inserts them.
  void paste(std::string_view bytes);
  std::string allowed(std::string_view bytes) const;
  void backspace();
  void clear();
  void left();
  void right();
  void home();
  void end();
  // Redraws the line plainly from column 1 and hides the cursor.
  void settle();

  const std::string& text() const { return buf_; }
  int caret() const { return cur_; }
  int limit() const { return max_; }
  // Puts back an earlier text and caret (an edit a validator refused).
  void restore(std::string text, int caret);

  // When set, only the bytes it accepts are inserted.
  std::function<bool(unsigned char)> allow;
  // Ctrl+H deletes one character when it is the terminal's erase key, and
  // clears the line otherwise. Starts as the start-up probe found it.
  bool erase_is_ctrl_h = false;

 private:
  Output w_;
  std::string label_;
  std::string buf_;
  int cur_ = 0;
  int max_ = 1;
};

// The label's cells with its SGR sequences removed.
int promptLabelWidth(std::string_view label);

struct InlineAnswer {
  std::string text;
  bool ok = false;
};
// The inline prompt: paints prefix and label with the rest of the line in
// the input style, edits in place, settles the line on every way out.
// accept, when set, must approve the text at Enter. cols below 1 takes the
// terminal's width (80 when it cannot be read).
InlineAnswer readInlinePromptAccepting(const PromptEditor::Output& w, key_source::KeySource& keys,
                                       std::string_view prefix, std::string_view label,
                                       const std::function<bool(std::string_view)>& accept,
                                       std::string_view initial, int cols = 0);

}  // namespace vantel::box_prompter
