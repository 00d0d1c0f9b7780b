// The device keys a gateway trusts and the knocks waiting for approval: the
// exchanges that list and change them on a daemon, the order they are shown
// in, and the text listing of the devices verb. The exchanges run over any
// dialer (an operation that opens a logged-in control stream); each makes
// its own stream and closes it on every path. Safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "cli/internal/routes/route/stream.h"
#include "core/protocol/device.h"

namespace vantel::devices {

// Opens a control stream to the daemon (logged in, init line written).
using Dialer = std::function<base::Result<std::shared_ptr<base::Conn>>()>;

// How long one exchange may take, from the moment its stream is open.
inline constexpr int kExchangeSeconds = 5;

// One devices.list exchange. An answer that does not decode is an internal
// error ("internal error: devices.list response could not be decoded: ...").
// The reply's verb and id are not looked at; ok false is the caller's to read.
base::Result<protocol::DevicesListResponse> FetchDevicesOn(const Dialer& dial);

// One change verb and its acknowledgement; ok false is the route's refusal
// error naming the verb and the daemon's reason.
base::Error DevicesCmd(const Dialer& dial, std::string_view verb, const base::json::Raw& request);
template <class T>
base::Error DevicesCmd(const Dialer& dial, std::string_view verb, const T& request) {
  VANTEL_ASSIGN_OR_RETURN(std::string raw, base::json::Marshal(request));
  return DevicesCmd(dial, verb, base::json::Raw(std::move(raw)));
}

// The dialer of the run's selected gateway: a control stream on the
// preferred route (the relay-free selected route, else the process's relay
// selector).
Dialer SocketDialer(const std::string& socket, const route::AuthState& auth);
// FetchDevicesOn(SocketDialer(socket, auth)).
base::Result<protocol::DevicesListResponse> FetchDevices(const std::string& socket, const route::AuthState& auth);

// Copies of both lists, sorted stably: knocks by first_seen, oldest first
// (text order); enrolled keys by added_at, newest first, undated ones last.
protocol::DevicesListResponse SortDevicesResponse(protocol::DevicesListResponse reply);

// The PENDING and APPROVED tables of a sorted reply, each only when its list
// has entries, one empty line between them; nothing at all for two empty
// lists. Every daemon text is made safe to show.
std::string FormatDevices(const protocol::DevicesListResponse& sorted);

// The text of a failed label change: the too-old text when the daemon does
// not know the verb, else describe(err) (the connection chain's line).
std::string LabelVerbError(const base::Error& err, const std::function<std::string(const base::Error&)>& describe);
// The same for a role change, prefixed by the program name as a whole line.
inline constexpr std::string_view kLabelTooOld = "the gateway's %s predates device labels; update it";
inline constexpr std::string_view kRoleTooOld = "the gateway's %s predates device roles; update it";

// Whether an error says the daemon does not know the verb it was sent.
bool IsUnknownVerbError(const base::Error& err);

// Whether an approve argument picks from the list: empty, or a decimal
// integer. Anything else (12ab included) is a fingerprint.
bool IsListedPick(std::string_view arg);
// The fingerprint a listed pick names among the sorted knocks: empty gives
// the first; n the n-th (1 is the first). Errors: "devices approve: no
// pending devices", "devices approve: index %d out of range (%d pending)".
base::Result<std::string> ResolveApproveArg(std::string_view arg, const std::vector<protocol::PendingKey>& pending);

}  // namespace vantel::devices
