#include "cli/internal/picker_cause/picker_cause.h"

namespace vantel::picker_cause {

std::string ReasonToken(std::string_view reason) {
  struct Word {
    std::string_view reason, token;
  };
  static constexpr Word kWords[] = {
      {"idle", "idle"},
      {"closed", "closed"},
      {"exited", "exited"},
      {"timeout", "take_timeout"},
      {"detached", "detached"},
      {"superseded", "superseded"},
      {"shell exited", "shell_exited"},
      {"writer refused", "writer_refused"},
      {"read-only device", "read_only_device"},
  };
  if (reason.empty()) return {};
  for (const Word& w : kWords) {
    if (reason == w.reason) return std::string(w.token);
  }
  if (reason.starts_with("take already pending")) return "take_pending";
  return "other";
}

std::string WithReason(std::string_view cause, std::string_view reason) {
  std::string out(cause);
  if (!reason.empty()) out += ":" + ReasonToken(reason);
  return out;
}

}  // namespace vantel::picker_cause
