#include "cli/internal/screen_text/box_prompter/box_prompter.h"

#include <algorithm>

#include "cli/internal/screen_text/box_prompter/prompt_editor.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "cli/internal/screen_text/view_style/view_style.h"

namespace vantel::box_prompter {

namespace {

constexpr std::string_view kPromptHideCursor = "\x1b[?25l";
// The below-box fields and the sheet take at most 63 characters.
constexpr int kPromptBelowWidth = 64;

// The replaced body line stays as a dim hint after the new line.
std::string PromptHinted(std::string line, const std::string& old) {
  if (old.empty()) return line;
  return line + "   " + std::string(view_style::kDim) + old + std::string(view_style::kReset);
}

list_frame::FrameBox withFieldRow(list_frame::FrameBox box, std::string line) {
  if (box.panel_lines.empty()) {
    box.panel_lines.push_back(std::move(line));
  } else {
    box.panel_lines.front() = PromptHinted(std::move(line), box.panel_lines.front());
  }
  return box;
}

list_frame::FrameBox withSheetRow(list_frame::FrameBox box, std::string line) {
  if (box.panel_lines.empty()) {
    box.panel_lines.push_back(std::move(line));
  } else {
    box.panel_lines.back() = PromptHinted(std::move(line), box.panel_lines.back());
  }
  return box;
}

// The field's text on the input band, padded to `cells`.
std::string PromptField(const std::string& text, int cells) {
  std::string s = view_style::InputBand() + text;
  s.append(static_cast<std::size_t>(std::max(0, cells - static_cast<int>(text.size()))), ' ');
  return s + std::string(view_style::kReset);
}

std::string PromptDim(std::string_view s) {
  return std::string(view_style::kDim) + std::string(s) + std::string(view_style::kReset);
}

// Runs one editor key; an edit the validator refuses is undone and counts
// as nothing (so an Enter on a refused text does nothing).
int acceptedEdit(PromptEditor& ed, const TextCheck& validate, const std::function<int()>& edit) {
  const std::string text = ed.text();
  const int caret = ed.caret();
  const int step = edit();
  if (step != kPromptCancel && validate && !validate(ed.text())) {
    ed.restore(text, caret);
    return kPromptKeep;
  }
  return step;
}

// The last body line's index once withSheetRow has put its line in.
int PromptSheetLine(const list_frame::FrameBox& box) {
  return box.panel_lines.empty() ? 0 : static_cast<int>(box.panel_lines.size()) - 1;
}

}  // namespace

int promptFieldWidth(int width) { return std::clamp(list_frame::RuleWidth(width) - 4, 2, 40); }

std::string choiceChips(const std::vector<std::string>& choices, int current) {
  std::string out;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) out += ' ';
    out += view_style::Tab(choices[i], static_cast<int>(i) == current);
  }
  return out;
}

key_source::KeySource& BoxPrompter::Keys() const {
  if (keys != nullptr) return *keys;
  // The pump keeps no state of its own; one serves every prompter.
  static key_source::PumpKeySource* pump = new key_source::PumpKeySource;
  return *pump;
}

void BoxPrompter::paint(const list_frame::FrameBox& box) const {
  if (out) out(list_frame::BoxRows(width, min_height, box));
}

bool BoxPrompter::promptConfirm(const list_frame::FrameBox& box) const {
  paint(box);
  const std::optional<unsigned char> b = Keys().next();
  Keys().flush();
  return b && (*b == 'y' || *b == 'Y');
}

PromptText BoxPrompter::promptInput(std::string_view initial, const TextCheck& accept,
                                    const list_frame::FrameBox& box) const {
  const int field = promptFieldWidth(width);
  PromptEditor ed(nullptr, "", initial, field);
  PromptText answer;
  for (;;) {
    paint(withFieldRow(box, PromptField(ed.text(), field)));
    if (out) out(list_frame::BoxCaret(0, ed.caret()));
    const std::optional<unsigned char> b = Keys().next();
    if (!b) break;
    const int step = ed.key(Keys(), *b);
    if (step == kPromptAccept && (!accept || accept(ed.text()))) {
      answer = {ed.text(), true};
      break;
    }
    if (step == kPromptCancel) break;
  }
  if (out) out(kPromptHideCursor);
  return answer;
}

PromptText BoxPrompter::promptInputBelow(std::string_view label, const TextCheck& validate,
                                         const InputBelowBox& box) const {
  PromptEditor ed(nullptr, "", box.initial, kPromptBelowWidth);
  ed.allow = box.allow;
  PromptText answer;
  for (;;) {
    const int cells = std::max(static_cast<int>(ed.text().size()) + 1, 22);
    const list_frame::FrameBox shown = withSheetRow(box.box, PromptDim(label) + PromptField(ed.text(), cells));
    paint(shown);
    if (out) out(list_frame::BoxCaret(PromptSheetLine(shown), static_cast<int>(label.size()) + ed.caret()));
    const std::optional<unsigned char> b = Keys().next();
    if (!b) break;
    const int step = acceptedEdit(ed, validate, [&] { return ed.key(Keys(), *b); });
    if (step == kPromptAccept) {
      answer = {ed.text(), true};
      break;
    }
    if (step == kPromptCancel) break;
  }
  if (out) out(kPromptHideCursor);
  return answer;
}

namespace {

struct PromptChoiceStep {
  bool done = false;
  bool accepted = false;
  int step = 0;
};

PromptChoiceStep choiceKey(key_source::KeySource& keys, unsigned char b) {
  if (b == '\r' || b == '\n') return {true, true, 0};
  if (b == '\t') return {false, false, 1};
  if (b == 0x1b) {
    const PromptEscape e = promptEscape(keys, b);
    if (e.bare) return {true, false, 0};
    if (e.code == key_parse::ArrowRight) return {false, false, 1};
    if (e.code == key_parse::ArrowLeft) return {false, false, -1};
  }
  return {};
}

}  // namespace

PromptChoice BoxPrompter::promptChoiceBelow(std::string_view label, int index, const ChoiceBox& box) const {
  const int count = static_cast<int>(box.choices.size());
  if (count == 0) return {};
  int current = std::clamp(index, 0, count - 1);
  for (;;) {
    paint(withSheetRow(box.box, PromptDim(label) + choiceChips(box.choices, current)));
    const std::optional<unsigned char> b = Keys().next();
    if (!b) return {};
    const PromptChoiceStep s = choiceKey(Keys(), *b);
    if (s.done) return s.accepted ? PromptChoice{current, true} : PromptChoice{};
    current = ((current + s.step) % count + count) % count;
  }
}

PromptSheet BoxPrompter::promptInputChoice(std::string_view initial, const TextCheck& validate,
                                           const ChoiceBox& box) const {
  const int count = static_cast<int>(box.choices.size());
  if (count == 0) return {};
  PromptEditor ed(nullptr, "", initial, kPromptBelowWidth);
  int current = std::clamp(box.index, 0, count - 1);
  PromptSheet answer;
  for (;;) {
    const int cells = std::max(static_cast<int>(ed.text().size()) + 1, 22);
    const list_frame::FrameBox shown =
        withSheetRow(box.box, PromptDim("label ") + PromptField(ed.text(), cells) + "   " + PromptDim("role ") +
                                  choiceChips(box.choices, current));
    paint(shown);
    if (out) out(list_frame::BoxCaret(PromptSheetLine(shown), 6 + ed.caret()));
    const std::optional<unsigned char> b = Keys().next();
    if (!b) break;
    int step = 0;
    int result = kPromptKeep;
    if (*b == 1 || *b == 5) {
      // The caret stays at the end of the text in the sheet.
    } else if (*b == '\t') {
      step = 1;
    } else if (*b == 0x1b) {
      // sheetEscape: the arrows change the role, not the caret.
      const PromptEscape e = promptEscape(Keys(), *b);
      if (e.bare) {
        result = kPromptCancel;
      } else if (e.code == key_parse::ArrowRight) {
        step = 1;
      } else if (e.code == key_parse::ArrowLeft) {
        step = -1;
      } else if (e.pasted) {
        result = acceptedEdit(ed, validate, [&] {
          ed.paste(*e.pasted);
          return static_cast<int>(kPromptKeep);
        });
      } else if (e.code == key_parse::ArrowNone) {
        result = acceptedEdit(ed, validate, [&] {
          const PromptEditor::SeqOutcome o = ed.sequence(key_parse::ArrowNone, e.seq);
          if (!o.final) return static_cast<int>(kPromptKeep);
          return static_cast<int>(o.accept ? kPromptAccept : kPromptCancel);
        });
      }
    } else {
      result = acceptedEdit(ed, validate, [&] { return ed.key(Keys(), *b); });
    }
    if (result == kPromptAccept) {
      answer = {ed.text(), current, true};
      break;
    }
    if (result == kPromptCancel) break;
    current = ((current + step) % count + count) % count;
  }
  if (out) out(kPromptHideCursor);
  return answer;
}

}  // namespace vantel::box_prompter
