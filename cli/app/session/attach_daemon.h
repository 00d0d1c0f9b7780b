// What the daemon told an attach and the one-line reconnect status: the
// hello of every stream open (version, upload root, carrier session,
// extensions), where an upload lands, the daemon's clock from its host-stats
// frames projected to any local moment, and the status text of a reconnect.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "core/protocol/auth.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::session {

// The hello of one stream open.
struct DaemonHello {
  std::string version;
  std::string upload_root;
  std::string carrier_session;
  std::vector<protocol::ExtensionInfo> extensions;
  bool vudo_first = false;
};

// The daemon's clock as a host-stats frame reported it, and the local wall
// time at which the frame arrived.
struct ServerClock {
  std::int64_t unix_nano = 0;
  std::string zone;
  int offset = 0;  // seconds east of UTC
  base::Time at;
};

// A moment shown in a named fixed zone (empty: the local one).
struct ZonedTime {
  base::Time time;
  std::string zone;
  bool operator==(const ZonedTime&) const = default;
};

// The daemon's time at local wall time t: its reported time plus the time
// elapsed since the report arrived (none when the local clock went back), in
// its zone.
ZonedTime Project(const ServerClock& clock, base::Time t);

// Where an upload of name lands: the upload root without its trailing
// slashes, "/", name; without a root "~/.vantel/" + name.
std::string UploadPath(std::string_view upload_root, std::string_view name);

// The payload of a host-stats frame (type 24), or the decoding error.
base::Result<protocol::HostStats> DecodeHostStatsFrame(std::string_view payload);

// What the daemon told the attach, for its whole life. The reader thread
// stores; the key loop, tickers and painters read without locks: every store
// swaps in a fresh record.
class DaemonFacts {
 public:
  // After every successful stream open: replaces the hello.
  void NoteHello(DaemonHello hello);
  // The latest hello; null before the first open.
  std::shared_ptr<const DaemonHello> Hello() const { return hello_.load(); }
  // The latest hello's daemon version (empty before the first open).
  std::string Version() const;
  std::string UploadPath(std::string_view name) const;

  // On every host-stats frame: a frame that does not decode is ignored (its
  // error returned); otherwise the stats are kept and a frame with the
  // daemon's time renews the clock, stamped with now.
  base::Error ApplyHostStatsFrame(std::string_view payload, base::Time now);
  std::shared_ptr<const protocol::HostStats> HostStats() const { return stats_.load(); }
  // Keeps a clock only when unix_nano is above 0.
  void NoteServerClock(std::int64_t unix_nano, std::string zone, int offset, base::Time at);
  std::shared_ptr<const ServerClock> Clock() const { return clock_.load(); }
  // The daemon's time at t, or none without a known clock.
  std::optional<ZonedTime> ProjectAt(base::Time t) const;
  // The projection of t with a known clock, else t itself (zone empty).
  ZonedTime DisplayClockAt(base::Time t) const;

 private:
  std::atomic<std::shared_ptr<const DaemonHello>> hello_;
  std::atomic<std::shared_ptr<const protocol::HostStats>> stats_;
  std::atomic<std::shared_ptr<const ServerClock>> clock_;
};

// Why the last login was refused while reconnecting (0: it was not).
inline constexpr int kAuthRefusalPending = 2;  // waiting for approval
inline constexpr int kAuthRefusalStep = 3;     // an authentication step failed
inline constexpr int kAuthRefusalTenant = 5;   // the user was refused

// The reconnect state the status line is made of.
struct ReconnectStatus {
  int attempt = 0;
  base::Duration delay{};
  bool carrier_waiting = false;
  int auth_refusal = 0;
  bool carriers = true;  // the route runs over relay carriers; the local link and ssh have none
};

// "60s": the whole seconds of d.
std::string FormatRetryDelay(base::Duration d);

// The reconnect status line: "reconnecting…", or with an attempt under way
// "<head> (<n> · retry <delay>)", where only a route with carriers switches
// carrier on a later attempt; then " — " and the refusal, and " — " and
// relay_note when it is not empty.
std::string ReconnectStatusTag(const ReconnectStatus& status, std::string_view relay_note);
// The same with the exhausted note of the process's relay selector, if any.
std::string ReconnectStatusTag(const ReconnectStatus& status);

}  // namespace vantel::app::session
