// How every message screen shows an endpoint, a message's age and a draft's
// countdown. Free of state.
#pragma once

#include <string>
#include <string_view>

#include "base/timefmt.h"

namespace vantel::app::messages {

// The short name of an endpoint address, cleaned for the terminal.
std::string EndpointName(std::string_view address);
// "now", "5m", "3h", "2d"; empty when `at` is no RFC 3339 time.
std::string AgeOf(std::string_view at, base::Time now);
// "9m 05s" until `expires` (0m 00s once past); empty when it does not parse.
std::string ExpiresIn(std::string_view expires, base::Time now);
// Hours and minutes on the 24-hour clock in the local zone: "14:05".
std::string LocalClock(base::Time t);
// The id itself up to 6 characters, else its first 6 and "…".
std::string ShortID(std::string_view id);

}  // namespace vantel::app::messages
