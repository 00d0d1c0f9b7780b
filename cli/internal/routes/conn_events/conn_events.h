// What an attached session reports to the connection event log: drops,
// reconnect attempts, dials, attaches, the daemon's close reasons and returns
// to the picker, each one line of the process's shared log. Logging never
// fails a session: with no log every event is dropped quietly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/duration.h"
#include "core/conn_log/conn_log.h"

namespace vantel::conn_events {

// Drop causes the attach names itself; a watchdog or a carrier switch that
// broke the stream records its own.
inline constexpr std::string_view kDropPeerEOF = "peer_eof";
inline constexpr std::string_view kDropTCPError = "tcp_error";
inline constexpr std::string_view kDropCarrierReplaced = "carrier_replaced";
inline constexpr std::string_view kDropViewHarness = "view_harness";

// Dial failures, by the step that failed.
inline constexpr std::string_view kDialNoRoute = "no_route";
inline constexpr std::string_view kDialOpenFailed = "open_failed";
inline constexpr std::string_view kDialAuthFailed = "auth_failed";
inline constexpr std::string_view kDialInitFailed = "init_failed";

// The cause of a drop: "peer_eof" for a stream that ended without an error,
// else the cause recorded by whoever broke it, else "tcp_error".
std::string DropCause(bool clean_end, std::string_view recorded);

// The log folder: $VANTEL_STATE_DIR/logs, else the channel's "logs" state
// file. The sessions drops verb reads the same folder.
std::string ConnLogDir();

// A log writing to dir (created 0700), or null when it cannot be opened.
std::shared_ptr<conn_log::Writer> OpenConnLog(const std::string& dir, base::Clock& clock = base::DefaultClock());

// How one attach went, for its "attach" line.
struct AttachReport {
  bool ok = false;
  std::string cause;
  base::Duration total{};
  std::string plan;  // only on success
  std::int64_t replay_bytes = 0;
  base::Duration first_frame{};
  std::string daemon_version;
  std::string watchdog;  // "armed" or "off"
  // The attach's step timings, already in milliseconds.
  std::int64_t reattach_info_ms = 0;
  std::int64_t role_ms = 0;
  std::int64_t replay_read_ms = 0;
  std::int64_t replay_rendered_ms = 0;
};

// The events of one session id. Cheap to copy; any thread may report.
class ConnEvents {
 public:
  ConnEvents(std::shared_ptr<conn_log::Writer> log, std::string sid);

  void Drop(std::string_view cause, base::Duration idle);
  // planned: the wait the loop chose before attempt n; waited: how long it took.
  void Attempt(int n, base::Duration planned, base::Duration waited, bool fresh_carrier);
  void Dial(base::Duration open, base::Duration auth, base::Duration init);
  void DialFailed(std::string_view cause, base::Duration open, base::Duration auth, base::Duration init);
  void Attach(const AttachReport& report);
  // A reconnect given up: ok false, cause "abandoned", the time since the drop.
  void AttachAbandoned(base::Duration since_drop);
  // The daemon's close reason, logged as its close token ("empty" for none).
  void Closed(std::string_view reason);
  void Picker(std::string_view cause);
  // The attach's UI socket could not be opened.
  void UIHandle(std::string_view cause);
  // A trell label could not be set.
  void TrellLabel(std::string_view cause);
  // The regroup on attach failed, or could not close the old pane.
  void TrellRegroup(std::string_view cause);

  const std::string& sid() const { return sid_; }

 private:
  conn_log::Entry Base(std::string_view event, bool ok) const;
  void Write(conn_log::Entry e) const;

  std::shared_ptr<conn_log::Writer> log_;
  std::string sid_;
};

// The events of sid on the process's shared log, opened in ConnLogDir() on
// first use; when that fails the process keeps no log.
ConnEvents SessionConnLog(std::string_view sid);

}  // namespace vantel::conn_events
