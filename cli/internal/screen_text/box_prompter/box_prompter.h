// Questions asked inside a list-frame box drawn over a full-screen menu:
// yes/no confirmations, one-line inputs, a choice among chips and a combined
// input-and-choice sheet. Each prompt repaints the whole box after every
// key, edits text with the prompt editor (its own echo discarded) and
// leaves the cursor hidden; the caller repaints its screen afterwards.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/screen_text/list_frame/list_frame.h"

namespace vantel::key_source {
class KeySource;
}

namespace vantel::box_prompter {

// An input below the box's body, with its initial text and byte filter.
struct InputBelowBox {
  list_frame::FrameBox box;
  std::string initial;
  std::function<bool(unsigned char)> allow;  // empty: every printable byte
};

// A choice among chips, and the index first selected (the sheet's).
struct ChoiceBox {
  list_frame::FrameBox box;
  std::vector<std::string> choices;
  int index = 0;
};

struct PromptText {
  std::string text;
  bool ok = false;
};
struct PromptChoice {
  int index = 0;
  bool ok = false;
};
struct PromptSheet {
  std::string text;
  int index = 0;
  bool ok = false;
};

// Checks a typed text; false refuses it.
using TextCheck = std::function<bool(std::string_view)>;

// A small value passed by copy; keys must outlive it.
struct BoxPrompter {
  std::function<void(std::string_view)> out;
  key_source::KeySource* keys = nullptr;  // null: the process's key pump
  int width = 80;       // the terminal width handed to the list frame
  int min_height = 0;   // smallest box height, both edges included; 0: none

  // Writes the box at rows 3 onward.
  void paint(const list_frame::FrameBox& box) const;
  // True only when the answer key is y or Y; the keys typed after it are
  // dropped.
  bool promptConfirm(const list_frame::FrameBox& box) const;
  // A field in place of the box's first body line; accept (when set) must
  // approve the text at Enter.
  PromptText promptInput(std::string_view initial, const TextCheck& accept, const list_frame::FrameBox& box) const;
  // A labelled field in place of the box's last body line; validate (when
  // set) must approve every edit.
  PromptText promptInputBelow(std::string_view label, const TextCheck& validate, const InputBelowBox& box) const;
  // Chips in place of the box's last body line; Left, Right and Tab move.
  PromptChoice promptChoiceBelow(std::string_view label, int index, const ChoiceBox& box) const;
  // The sheet: a label field and the role chips on one line.
  PromptSheet promptInputChoice(std::string_view initial, const TextCheck& validate, const ChoiceBox& box) const;

  // keys, or the process's key pump.
  key_source::KeySource& Keys() const;
};

// The input field's width of promptInput at a terminal width.
int promptFieldWidth(int width);
// The chips, the selected one as the active tab, joined by one space.
std::string choiceChips(const std::vector<std::string>& choices, int current);

}  // namespace vantel::box_prompter
