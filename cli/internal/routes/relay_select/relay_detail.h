// The remedy lines for relay open failures: why no relay stream could be
// opened to a box and what to do about it, as the error-to-remedy line shows
// them in place of the error's own text.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "core/channel/channel.h"

namespace vantel::relay_select {

// The relay daemon's refusal text: everything after the first
// "quillane_transport: daemon refused: " in the error's text, and true, when
// err is that refusal; otherwise "" and false.
std::pair<std::string, bool> refusalText(const base::Error& err);

// The reason and true when err is a refusal that came before the gateway
// accepted the stream: the refusal text "EOF" (an empty reason), or one
// beginning "stream refused: " (the rest). A carrier-wait refusal never
// counts.
std::pair<std::string, bool> preAckReason(const base::Error& err);

// The remedy line for a refusal before the gateway accepted the stream,
// naming the daemon of the channel's names (the build's unless told).
std::string preAckHint(const base::Error& err);
std::string preAckHint(const base::Error& err, const channel::Names& names);

// What happened, short enough for a status line and without the remedy:
// the relay daemon's refusal text ("stream refused: gateway busy"), a relay
// that could not be reached and why, else "no relay live or online".
std::string noRelayCause(const base::Error& err);

// The remedy line for an error that matches kErrNoRelayLive.
std::string noRelayDetail(const base::Error& err);
std::string noRelayDetail(const base::Error& err, const channel::Names& names);

}  // namespace vantel::relay_select
