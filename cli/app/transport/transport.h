// The route switch of a live attach: `/transport ssh <host> | relay
// [<id|face>] | local | auto`. The target route is probed first on a
// connection of its own: the login with the session's credentials must
// meet a daemon whose instance id is one of the box's. Only then are the
// process's selected route and relay selector replaced, each by
// compare-and-swap against what they were when the switch began (so a
// change made meanwhile wins and the switch is abandoned), and the
// session's stream dropped: the attach's reconnect comes back over the new
// route. One switch at a time per attach, in a task of its own; the key loop
// only starts it and gets its first notice.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/routes/transport_target/transport_target.h"

namespace vantel::app::transport {

using transport_target::Box;
using transport_target::Target;

// The replaceable steps, each filled with the program's own unless set.
struct Vars {
  base::Duration probe_timeout = std::chrono::seconds(8);
  struct Dialled {
    std::shared_ptr<base::Conn> conn;
    std::string name;  // the route key the login names
    std::string via;   // "ssh", "local" or "" (relay)
  };
  std::function<base::Result<Dialled>(const base::Context& ctx, const std::string& socket, const Target& t)>
      probe_dial;
  // The daemon instance id the login met.
  std::function<base::Result<std::string>(base::Conn& conn, const std::string& name, const std::string& via,
                                          const route::AuthState& auth)>
      probe_login;
  // Runs right before the commit's swaps.
  std::function<void()> commit_hook;
  // Shows a switch's outcome; null: the composer's notice.
  std::function<void(attach::AttachSession& s, const std::string& notice)> notify;
};
Vars& ActiveVars();
class ScopedVars {
 public:
  explicit ScopedVars(Vars v);
  ~ScopedVars();
  ScopedVars(const ScopedVars&) = delete;
  ScopedVars& operator=(const ScopedVars&) = delete;

 private:
  Vars saved_;
};

// "transport: " and the text, newlines as spaces, cleaned for the screen.
std::string TransportNotice(std::string_view text);
// Shows a notice of the route switch outside a command's answer: the
// notify step, else the composer's notice.
void Notify(attach::AttachSession& s, const std::string& notice);
// The attach is quitting, detaching, switching session, or has ended.
bool Leaving(attach::AttachSession& s);

// `/transport` with its argument line (message: shown with the route list);
// the first notice.
std::string StartTransportNoted(attach::AttachSession& s, const std::string& words, const std::string& message);

// The route list that `/transport` without a target opens (this only: the
// switch is not announced; message: shown under the rows); its notice. The
// route list's component fills it at start (a test of the program's wiring
// holds it filled).
using RouteList = std::function<std::string(attach::AttachSession& s, bool this_only, const std::string& message,
                                            const Box& box)>;
RouteList& RouteListStep();

// The outcome of one switch.
struct Outcome {
  std::string notice;
  bool switched = false;
  std::string cause;
};
using Done = std::function<void(const Outcome&)>;
// Starts a switch to target and returns its first notice; the outcome goes
// to done when given, else to the notify step.
std::string BeginTransport(attach::AttachSession& s, Done done, const Box& box, const Target& target);

// What a switch expects to replace.
struct Snapshot {
  std::shared_ptr<route::Route> route;
  std::shared_ptr<relay_select::Selector> sel;
  std::string chosen;
  relay_select::DialTarget pin;
};
Snapshot SnapshotTransport(const Box& box);
Outcome SwitchTransport(attach::AttachSession& s, const Snapshot& snap, const Box& box, const Target& target);

// The target's daemon, probed within the probe timeout, must be one of
// allowed.
base::Error ProbeTransport(const std::string& socket, const std::vector<std::string>& allowed, const Target& target,
                           const route::AuthState& auth);
base::Error JudgeProbe(const std::string& instance_id, const base::Error& err, const std::vector<std::string>& allowed);

bool CommitIfCurrent(attach::AttachSession& s, const Snapshot& snap, const Box& box, const Target& target);
// The selected route, then the selector, each swapped only from the
// snapshot's very value; the route is put back when the selector moved.
bool ApplyRoutes(const Snapshot& snap, std::shared_ptr<route::Route> route,
                 std::shared_ptr<relay_select::Selector> sel);
// The stream closed so that the reconnect dials the new route; a waiting
// reconnect is woken.
void DropForTransport(attach::AttachSession& s);

// The composer's `/transport` and `/relays`.
void InstallTransport();

}  // namespace vantel::app::transport
