// The value parsers of the settings keys and the duration's text.
#include <charconv>
#include <optional>

#include "base/duration.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/config/settings/settings.h"
#include "cli/internal/config/settings/settings_internal.h"
#include "cli/internal/transfers/transfer/size_words.h"

namespace vantel::settings {
namespace internal {

// std::from_chars takes a minus sign but no plus, so a leading plus is removed first. It also
// stops quietly at the first foreign character, hence the comparison with the end: "3x" parses 3
// and is still refused. A number too large for 64 bits gives nullopt through ec.
std::optional<std::int64_t> WholeNumber(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace internal

base::Result<bool> parseSettingFlag(std::string_view value) {
  const std::string v = base::strings::TrimSpace(value);
  if (v.empty()) return base::MakeError("usage: on|off");
  if (v == "on") return true;
  if (v == "off") return false;
  return base::MakeError("must be on or off");
}

base::Result<std::int64_t> parseSettingSize(std::string_view value, std::int64_t max, std::string_view max_text) {
  const std::string v = base::strings::TrimSpace(value);
  if (v.empty()) return base::MakeError("usage: <size> (K/M/G)");
  // An error of parseSize goes to the user unchanged, which is where the text about an unknown
  // suffix comes from. The limit itself is allowed.
  VANTEL_ASSIGN_OR_RETURN(std::int64_t n, transfer::parseSize(v));
  if (n <= 0) return base::MakeError("must be greater than 0");
  if (n > max) return base::Errorf("max is %s", max_text);
  return n;
}

base::Result<std::int64_t> parseSettingDuration(std::string_view value, std::int64_t fallback) {
  const std::string v = base::strings::TrimSpace(value);
  if (v.empty()) return base::MakeError("usage: <duration> (30m | 1h | 90s | 0 | off | default)");
  if (v == "0" || v == "off") return std::int64_t{0};
  if (v == "default") return fallback;
  // A bare number is tried before the duration parser, so 90 means 90 seconds.
  if (std::optional<std::int64_t> n = internal::WholeNumber(v)) {
    if (*n < 0) return base::MakeError("must be 0 or more seconds");
    return *n;
  }
  base::Result<base::Duration> d = base::ParseDuration(v);
  if (!d.ok()) return base::MakeError("not a duration (try 30m, 1h, 90s, off)");
  if (*d < base::Duration{}) return base::MakeError("must be 0 or more seconds");
  // The division below drops fractions, so 500ms would become 0, which means off. From one second
  // up the fraction is simply lost: 1500ms gives 1.
  if (*d > base::Duration{} && *d < base::kSecond) return base::MakeError("must be at least 1s");
  return static_cast<std::int64_t>(*d / base::kSecond);
}

// Uses the largest unit that divides evenly: 3600 gives 1h, 5400 leaves 1800 over an hour and
// gives 90m, 90 gives 90s.
std::string formatSettingDuration(std::int64_t seconds) {
  if (seconds <= 0) return "off";
  if (seconds % 3600 == 0) return base::Sprintf("%dh", seconds / 3600);
  if (seconds % 60 == 0) return base::Sprintf("%dm", seconds / 60);
  return base::Sprintf("%ds", seconds);
}

}  // namespace vantel::settings
