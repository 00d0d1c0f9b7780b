#include "core/protocol/record_rules.h"

#include "base/format.h"
#include "base/timefmt.h"
#include "base/utf8.h"

namespace vantel::protocol {

bool isCleanText(std::string_view text) {
  if (!base::utf8::ValidString(text)) return false;
  bool clean = true;
  base::utf8::ForEachRune(text, [&](char32_t r, std::size_t, std::size_t) {
    if (r < 0x20 || r == 0x7F || (r >= 0x80 && r <= 0x9F)) clean = false;
  });
  return clean;
}

bool isValidStamp(std::string_view text) {
  if (text.empty() || text.back() != 'Z') return false;
  return base::ParseRFC3339(text).ok();
}

base::Error validateTTL(int64_t value, int64_t maximum, const base::Error& kind) {
  if (value >= 0 && value <= maximum) return {};
  return base::Errorf("%w: ttl_s %d outside 0..%d", kind, value, maximum);
}

}  // namespace vantel::protocol
