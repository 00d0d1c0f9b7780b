// The relays table the relays verb prints: one gateway's relays in dial
// order, then those left out of it, each with its LAN faces, in aligned
// columns. Every text the relay tool supplied is made safe to print.
#pragma once

#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/io.h"
#include "cli/internal/routes/relay_select/selector.h"

namespace vantel::relays_view {

// What stands for a gateway without relays.
inline constexpr std::string_view kNoRelaysLine =
    "no relays — is the quillane daemon configured? (`quillane bootstrap <blob> <pin>`)";

// The header line, a blank line and the table (or the no-relays line), the
// stale-pick note and the verbs line.
void RenderRelaysTable(base::Writer& out, const relay_select::CLISnapshot& snap);

// The STATUS cell of a relay: skipped, off-subnet, cooling ("zz retry 5m"),
// pinned, preferred, or nothing.
std::string RelayStatus(const relay_select::RelayRow& row, const relay_select::CLISnapshot& snap);

// A duration rounded to whole seconds, short: 59s, 1m, 59m, 1h05m.
std::string ShortDuration(base::Duration d);

}  // namespace vantel::relays_view
