// The client side of the relay daemon's control socket.
//
// The relay program runs a per-user daemon on this machine; every relayed
// stream, carrier watch, relay reset and status question goes through its
// unix control socket. Each exchange dials the socket afresh, sends one
// request as one base frame of JSON, reads the answer and closes the
// connection; nothing is pooled. A relayed stream arrives as a descriptor
// passed over that connection and outlives it.
//
// Every dial refuses a peer that does not run as our own uid, before anything
// is sent: the socket may sit in a shared temporary folder, and a stranger
// listening there must get neither our login nor our stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "base/chan.h"
#include "base/conn.h"
#include "base/error.h"
#include "base/result.h"

namespace vantel::quillane_transport {

// Error values, compared by identity; most failures wrap one of them.
extern const base::Error& ErrDial;               // "quillane_transport: dial"
extern const base::Error& ErrDaemonRefused;      // "quillane_transport: daemon refused"
extern const base::Error& ErrNeedsGatewayRelay;  // "quillane_transport: open_stream needs gateway+relay"
extern const base::Error& ErrAbandoned;          // "quillane_transport: open_stream abandoned"
extern const base::Error& ErrRegister;           // "quillane_transport: register"
extern const base::Error& ErrResetRelay;         // "quillane_transport: reset_relay"
extern const base::Error& ErrControlTruncated;   // "quillane_transport: control message truncated"
extern const base::Error& ErrWatchRefused;       // "quillane_transport: watch refused"
// The status reply did not decode: a daemon too old to report relay detail.
extern const base::Error& ErrStatusOpUnsupported;  // "status op unsupported"

// Dials the control socket (a zero timeout waits without limit) and checks
// that the peer runs as our uid. A foreign peer is refused with an error that
// Is ErrDial and names the peer's uid ("peer uid 65534 is not ours (1000)");
// its text does not repeat the ErrDial text, so callers wrap it in their own
// dial message. Connect failures are returned as the socket layer gives them.
base::Result<std::shared_ptr<base::Conn>> DialControl(const std::string& socket,
                                                      std::chrono::nanoseconds timeout);

// --- open_stream --------------------------------------------------------

// The arguments of Open and OpenWithID. The texts, fresh_carrier and wait_ms
// go into the request members of the same names.
struct StreamOptions {
  std::string socket;
  std::string name;         // the channel's service name
  std::string gateway;      // the gateway key to reach
  std::string relay;        // the relay id
  std::string pick;         // the relay's face; empty lets the daemon choose
  std::string transport;    // "auto", "ws", "quic"; empty: the daemon's default
  std::string svc_version;  // our own version
  bool fresh_carrier = false;
  std::int64_t wait_ms = 0;  // how long the daemon may wait for a carrier
  // A one-shot signal: the caller closes the channel to give up. A Nil
  // channel never fires.
  base::Chan<std::monostate> abandon = base::Chan<std::monostate>::Nil();
  // Bounds the request write and both reads; zero or less: no limit.
  std::chrono::nanoseconds timeout{0};
};

// A relayed stream and the relay session id the daemon sent before it.
struct OpenedStream {
  std::shared_ptr<base::Conn> conn;
  std::string session_id;
};

// Opens one relayed byte stream to a gateway through one relay.
base::Result<std::shared_ptr<base::Conn>> Open(const StreamOptions& opts);
// The same, asking the daemon for the relay session id first.
base::Result<OpenedStream> OpenWithID(const StreamOptions& opts);

// --- register and reset_relay -------------------------------------------

// Tells the daemon our service name and carrier ceiling (0 and "" are left
// out of the request). Bounded at kRegisterTimeout (3 s), dial included.
inline constexpr std::chrono::seconds kRegisterTimeout{3};
base::Error Register(const std::string& socket, const std::string& ext,
                     std::int64_t max_carriers);

// Asks the daemon to reset what it holds for one relay; gives the count it
// reports as cleared. Bounded at 3 s after the dial.
base::Result<std::int64_t> ResetRelay(const std::string& socket, const std::string& relay);

// --- watch ----------------------------------------------------------------

struct CarrierEvent {
  std::string event;  // the session acts on "carrier_dead" and "carrier_replaced"
  std::string session_id;
};

// One carrier watch: delivers at most one event, then its queue closes; the
// consumer arms a new Watcher for the next one. Close and Err are safe from
// any thread at any time. The watch task belongs to the Watcher: it never
// outlives it, so a process that ends with a watch open has no task left
// touching what the exit tears down.
class Watcher {
 public:
  struct State;
  // Use Watch().
  explicit Watcher(std::shared_ptr<State> state);
  // Closes the watch and waits for its task.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // The event queue (capacity 1); closed when the watch ends.
  base::Chan<CarrierEvent> Events() const;
  // The failure of the watch task (dial, acknowledgement), or success.
  base::Error Err() const;
  // Stops the watch: a pending read ends, no event is delivered, and the
  // task has ended (its queue closed) when Close returns.
  void Close();

 private:
  friend std::shared_ptr<Watcher> Watch(const std::string& socket, const std::string& session_id);

  std::shared_ptr<State> s_;  // shared with the watch task
  std::mutex task_mu_;        // one Close joins, the others wait for it
  std::thread task_;          // guarded by task_mu_ once Watch returned
};

// Subscribes to the carrier events of one relay session. Returns at once and
// never fails; failures show through Err.
std::shared_ptr<Watcher> Watch(const std::string& socket, const std::string& session_id);

// Whether the daemon at socket can watch: an older one answers the watch
// request with a refusal status byte and text instead of a JSON frame. An
// error when the socket cannot be dialled, and when the daemon says nothing
// within the probe's 2 s: a busy daemon is not an old one, and its answer is
// asked again.
base::Result<bool> ProbeWatch(const std::string& socket);

// Caches the probe's answer per socket identity (path, device, inode,
// modification time) for the life of the process: a daemon is probed once,
// and again only when it recreates its socket.
class WatchSupport {
 public:
  using Probe = std::function<base::Result<bool>(const std::string& socket)>;
  explicit WatchSupport(Probe probe);

  // Yes or no; a socket that cannot be stat'ed or probed answers no and is
  // not cached. Concurrent callers wait for one probe.
  bool Supported(const std::string& socket);

 private:
  using Identity = std::tuple<std::string, std::uint64_t, std::uint64_t, std::int64_t>;
  Probe probe_;
  std::mutex mu_;
  std::map<Identity, bool> cache_;  // guarded by mu_
};

std::shared_ptr<WatchSupport> NewWatchSupport(WatchSupport::Probe probe);

// --- status -----------------------------------------------------------------

struct RelayStatus {
  std::string id;
  std::string ws;
  bool is_default = false;  // the member "default"
  std::string last_ok;
  std::string last_err;
  std::uint64_t streams = 0;
};

struct DaemonStatusInfo {
  bool ok = false;
  std::string error;
  std::string gw_id;
  std::string default_relay;
  std::vector<RelayStatus> relays;
};

// The daemon's gateway and relay health, for the diagnostics command: a 2 s
// dial limit and a 3 s exchange limit. A reply that does not decode wraps
// ErrStatusOpUnsupported; a non-empty error member gives "daemon: <error>".
base::Result<DaemonStatusInfo> QueryDaemonStatus(const std::string& socket);
base::Result<DaemonStatusInfo> QueryDaemonStatusWithin(const std::string& socket,
                                                       std::chrono::nanoseconds dial_limit,
                                                       std::chrono::nanoseconds exchange_limit);

}  // namespace vantel::quillane_transport
