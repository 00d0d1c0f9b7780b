// The status question of the diagnostics command.
#include <utility>

#include "base/format.h"
#include "base/json.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/quillane_transport/quillane_transport.h"
#include "core/protocol/frame.h"

namespace vantel::quillane_transport {

// Asks the relay daemon for its health over one fresh control connection and turns the single JSON
// reply into a DaemonStatusInfo. QueryDaemonStatus supplies the default limits;
// QueryDaemonStatusWithin dials, sets one deadline for the write and the read together, and closes
// the connection whatever the exchange gave. A reply that does not decode and an error reported by
// the daemon itself come back as different errors.
const base::Error& ErrStatusOpUnsupported = base::Sentinel("status op unsupported");

VANTEL_JSON(RelayStatus, (id, "id"), (ws, "ws"), (is_default, "default"), (last_ok, "last_ok"),
            (last_err, "last_err"), (streams, "streams"))
VANTEL_JSON(DaemonStatusInfo, (ok, "ok"), (error, "error"), (gw_id, "gw_id"),
            (default_relay, "default_relay"), (relays, "relays"))

namespace {

constexpr auto kStatusDialLimit = std::chrono::seconds(2);
constexpr auto kStatusExchangeLimit = std::chrono::seconds(3);

struct StatusRequest {
  std::string op = "status";
};
VANTEL_JSON(StatusRequest, (op, "op"))

}  // namespace

base::Result<DaemonStatusInfo> QueryDaemonStatus(const std::string& socket) {
  return QueryDaemonStatusWithin(socket, kStatusDialLimit, kStatusExchangeLimit);
}

base::Result<DaemonStatusInfo> QueryDaemonStatusWithin(const std::string& socket,
                                                       std::chrono::nanoseconds dial_limit,
                                                       std::chrono::nanoseconds exchange_limit) {
  auto dialed = DialControl(socket, dial_limit);
  if (!dialed.ok()) {
    // A foreign peer reads like the other exchanges' dial failures.
    if (base::Is(dialed.error(), ErrDial)) {
      return base::Errorf("%w %s: %w", ErrDial, socket, dialed.error());
    }
    // A plain connect failure does not match ErrDial and goes back without the socket path.
    return dialed.error();
  }
  std::shared_ptr<base::Conn> conn = *dialed;
  conn->SetDeadline(std::chrono::steady_clock::now() + exchange_limit);
  // The lambda lets each early return of the exchange still pass the one Close below.
  auto result = [&]() -> base::Result<DaemonStatusInfo> {
    VANTEL_ASSIGN_OR_RETURN(std::string payload, base::json::Marshal(StatusRequest{}));
    VANTEL_TRY(protocol::WriteFrame(*conn, payload));
    VANTEL_ASSIGN_OR_RETURN(std::string reply, protocol::ReadFrameMax(*conn, protocol::MaxFrame));
    DaemonStatusInfo info;
    if (base::Error e = base::json::Unmarshal(reply, info)) {
      return base::Errorf("%w: %v", ErrStatusOpUnsupported, e);
    }
    // Only the error member makes a decoded reply a failure. A reply of {} is a success with ok
    // false, so callers must look at ok themselves.
    if (!info.error.empty()) return base::Errorf("daemon: %s", display_text::Clean(info.error));
    return info;
  }();
  (void)conn->Close();
  return result;
}

}  // namespace vantel::quillane_transport
