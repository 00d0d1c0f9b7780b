#include "cli/internal/terminal/status_strip/status_strip.h"

namespace vantel::status_strip {

std::string_view Filter::Strip(std::string_view chunk) {
  if (!scan_) scan_.emplace(program_status::Mode::kStrip);
  const program_status::Scanner::Fed fed = scan_->Feed(chunk);
  for (const program_status::Event& e : fed.Events) {
    if (e.Kind == program_status::EventKind::kPromptStart) prompt_mark_.store(true);
  }
  return fed.Output;
}

void Filter::Reset() {
  prompt_mark_.store(false);
  if (scan_) scan_->Reset();
}

}  // namespace vantel::status_strip
