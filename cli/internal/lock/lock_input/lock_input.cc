#include "cli/internal/lock/lock_input/lock_input.h"

#include <algorithm>
#include <optional>

#include "cli/internal/keys/key_parse/key_parse.h"

namespace vantel::lock_input {
namespace {

bool IsFinal(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

// Whether one complete CSI sequence is Ctrl+Backspace as the kitty keyboard
// protocol or xterm's modifyOtherKeys sends it.
bool IsCtrlBackspaceChord(std::string_view seq) {
  std::optional<key_parse::ModKey> k = key_parse::ParseKittyCSIu(seq);
  if (!k) k = key_parse::ParseXtermModKey(seq);
  if (!k) return false;
  return (k->Code == 127 || k->Code == 8) && key_parse::HasMod(k->Mods, key_parse::kModCtrl);
}

StepResult StepEscape(std::string_view b) {
  const std::size_t n = b.size();
  if (n >= 3 && b[1] == '[' && b[2] == 'M') return {std::min<std::size_t>(n, 6), Action::kNone};  // X10 mouse
  if (n >= 3 && b[1] == '[') {
    for (std::size_t i = 2; i < n; ++i) {
      if (IsFinal(static_cast<unsigned char>(b[i]))) {
        const std::string_view seq = b.substr(0, i + 1);
        return {i + 1, IsCtrlBackspaceChord(seq) ? Action::kClear : Action::kNone};
      }
    }
  }
  if (n >= 3 && b[1] == 'O' && IsFinal(static_cast<unsigned char>(b[2]))) return {3, Action::kNone};  // SS3 key
  if (n >= 2 && b[1] == 'O') return {2, Action::kNone};
  if (n >= 2 && b[1] == '[') return {n, Action::kNone};  // a CSI sequence without its end
  // The Escape key alone; a byte after it is stepped on its own, so
  // Alt+letter types the letter.
  return {1, Action::kNone};
}

}  // namespace

StepResult Step(std::string_view b) {
  const auto c = static_cast<unsigned char>(b.front());
  switch (c) {
    case 0x1B:
      return StepEscape(b);
    case 0x08:  // Ctrl+H, which many terminals send for Ctrl+Backspace
      return {1, Action::kClear};
    case 0x0A:
    case 0x0D:
      return {1, Action::kSubmit};
    case 0x15:
      return {1, Action::kReveal};
    case 0x7F:
      return {1, Action::kBackspace};
    default:
      break;
  }
  if (c < 0x20) return {1, Action::kNone};
  return {1, Action::kType, c};
}

}  // namespace vantel::lock_input
