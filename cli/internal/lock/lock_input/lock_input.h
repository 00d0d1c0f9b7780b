// The editing steps of a lock's passphrase line, taken from the raw bytes
// read on the local terminal: each call looks at the front of the input and
// says how many bytes one step takes and what it does. Escape sequences,
// mouse reports and other control bytes are taken whole and do nothing; a
// multi-byte character arrives one byte a step. Pure.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantel::lock_input {

enum class Action : int {
  kNone = 0,       // nothing (the bytes are dropped, no redraw)
  kType = 1,       // append the step's byte
  kSubmit = 2,     // try the line against the lock
  kBackspace = 3,  // drop the line's last byte
  kClear = 4,      // empty the line
  kReveal = 5,     // show or mask the line
};

struct StepResult {
  std::size_t consumed = 1;  // at least 1
  Action action = Action::kNone;
  unsigned char byte = 0;  // with kType
  bool operator==(const StepResult&) const = default;
};

// One step at the front of b (not empty). Enter (CR or LF) submits, DEL
// deletes a byte, Ctrl+H and Ctrl+Backspace (in the kitty and
// modifyOtherKeys forms) clear, Ctrl+U reveals; bytes from 0x20 up are typed.
StepResult Step(std::string_view b);

}  // namespace vantel::lock_input
