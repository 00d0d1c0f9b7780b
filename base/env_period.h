// The environment seams through which whole-process tests change a wait of
// the program. Each name is read only by the part that owns its wait; unset
// (or not a whole number of milliseconds above 0), the wait is the program's
// own.
#pragma once

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/duration.h"

namespace vantel::base {

// name's value as milliseconds, or fallback.
inline base::Duration PeriodFromEnv(const char* name, base::Duration fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr) return fallback;
  const std::string_view text(v);
  std::int64_t ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms <= 0) return fallback;
  return std::chrono::milliseconds(ms);
}

}  // namespace vantel::base
