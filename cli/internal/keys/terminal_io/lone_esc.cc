#include "cli/internal/keys/terminal_io/lone_esc.h"

namespace vantel::terminal_io {

LoneEsc::LoneEsc(base::Clock& clock) : clock_(&clock) {}

LoneEsc::Held LoneEsc::holdLoneEsc(std::string_view chunk, bool viewing) {
  if (timer_) {
    timer_.reset();  // abandoned: its firing is no longer waited for
    std::string joined = "\x1b";
    joined.append(chunk);
    return {std::move(joined), false};
  }
  if (chunk == "\x1b" && viewing) {
    timer_ = std::make_unique<base::Timer>(kLoneEscHold, *clock_);
    return {std::string(), true};
  }
  return {std::string(chunk), false};
}

base::Chan<base::Time> LoneEsc::Due() const {
  return timer_ ? timer_->C() : base::Chan<base::Time>::Nil();
}

LoneEsc::Timeout LoneEsc::onLoneEscTimeout(bool viewing) {
  timer_.reset();
  return viewing ? Timeout::kRefreshView : Timeout::kForwardEscape;
}

}  // namespace vantel::terminal_io
