// The program-status strip of the attach's output: program-status reports
// (OSC 7501) are cut out of the remote output before it is drawn, and a
// prompt start (OSC 133;A) seen on the way is noted for the output renderer.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

#include "core/program_status/scanner.h"

namespace vantel::status_strip {

// Fed by the stream's reader thread (and reset while no reader runs).
class Filter {
 public:
  // The chunk without status reports; a report split across chunks is held
  // by the scanner until it completes. The view stays valid until the next
  // Strip or Reset.
  std::string_view Strip(std::string_view chunk);
  // Whether a prompt start was seen since the last call; clears the note.
  bool TakePromptMark() { return prompt_mark_.exchange(false); }
  // Back to the start: no note, nothing held.
  void Reset();

 private:
  std::optional<program_status::Scanner> scan_;
  std::atomic<bool> prompt_mark_{false};
};

}  // namespace vantel::status_strip
