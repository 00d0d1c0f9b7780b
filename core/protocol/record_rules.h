// Rules that every record of the wire protocol shares: clean text, UTC
// stamps and lifetimes. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace vantel::protocol {

// The longest lifetime of messages and notices: 7 days, in seconds.
inline constexpr int64_t kMaxTTLSeconds = 604'800;

// Valid UTF-8 without control characters (below U+0020, U+007F and
// U+0080-U+009F). The empty text is clean.
bool isCleanText(std::string_view text);

// Not empty, ends in "Z", and reads as an RFC 3339 date-time (fractional
// seconds allowed, field ranges enforced).
bool isValidStamp(std::string_view text);

// Fails with "%w: ttl_s %d outside 0..%d" (kind, value, maximum) unless
// 0 <= value <= maximum.
base::Error validateTTL(int64_t value, int64_t maximum, const base::Error& kind);

}  // namespace vantel::protocol
