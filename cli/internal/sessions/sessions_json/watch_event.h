// One line of `sessions --watch` per session event. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/timefmt.h"
#include "core/protocol/session.h"

namespace vantel::sessions_json {

// text made safe to print with every white-space character replaced by "-",
// or "-" when that leaves nothing; keeps a one-word field one word.
std::string SpaceFreeField(std::string_view text);

// "HH:MM:SS <event> <sid>" in now's own zone, then for take_pending and
// take_cancelled with a from_device " <by_kind> <from_device>", for role with
// a role " <role>" and, with a by_device, " <by_kind> <by_device>"; ended by
// "\n". Every daemon text is made safe to print; the device is the last field
// so it may hold spaces.
std::string WatchEventLine(base::Time now, const protocol::SessionEvent& event);

}  // namespace vantel::sessions_json
