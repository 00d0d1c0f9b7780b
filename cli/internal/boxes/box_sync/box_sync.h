// Keeping the configuration's record of a box in step with what its daemon
// reports: after every successful login the daemon's identity (box and host
// fingerprints, names, aliases) is merged into the box of the route key that
// was dialled, and the local-box refresh touches this machine's daemon
// briefly so that merge happens before a listing is drawn.
//
// Syncs may run on any thread that opens a stream. One lock makes each sync
// one step from loading the file to saving it; once DiscardBoxSyncs ran, no
// later sync of the process writes anything.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/chan.h"
#include "base/conn.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "cli/internal/routes/client_auth/login.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/route/stream.h"
#include "core/protocol/auth.h"

namespace vantel::box_sync {

// Merges the identity a login reported for route_key into the configuration
// file (loaded afresh, saved under the file lock when it changed) and writes
// at most one line about a refusal or a merge to err, once per case and
// process. A result without fingerprints does nothing at all; a file that
// cannot be loaded or saved is left as it is, silently.
void SyncBoxIdentity(std::string_view route_key, const client_auth::BoxNames& names, base::Writer& err,
                     const protocol::AuthResult& result);

// The line for one sync's outcome (none for a sync without one), through
// LogBoxSyncOnce.
void LogBoxSync(base::Writer& err, std::string_view route_key, const client_config::IdentitySync& outcome,
                const protocol::AuthResult& result);

// Writes line unless log_key was written before in this process.
void LogBoxSyncOnce(base::Writer& err, const std::string& log_key, std::string_view line);

// Every later sync of the process does nothing.
void DiscardBoxSyncs();

// Installs SyncBoxIdentity, writing to err, as the login's identity-sync
// step of every stream (route::Steps()). err must outlive the process's streams.
void InstallSyncStep(base::Writer& err);

// The daemon target of the exchanges below: the route key's box as the
// user on it, through the one-shot verbs' daemon target (the route the
// configuration gives the key, else the relay route to it). relay_socket
// is the relay daemon's socket for relay routes.
agent_target::Target DaemonTargetFor(std::string_view route_key, std::string user,
                                     const route::AuthState& credentials, std::string_view relay_socket,
                                     const client_config::Config& cfg);

// Opens a control stream (logged in, init line written) to a target.
using ControlOpener = std::function<base::Result<std::shared_ptr<base::Conn>>(const agent_target::Target&)>;

// Replaceable process-wide steps; the defaults are the program's.
struct Steps {
  // Run just before a sync saves a changed configuration (nothing by default).
  std::function<void()> preSave;
  // The daemon target's control stream (its OpenControl).
  ControlOpener openControl;
  // Whether this machine's daemon answers on its local link.
  std::function<bool()> localLinkDetected;
  // One-shot timer source of the refresh.
  std::function<base::Chan<base::Time>(base::Duration)> after;
  // The bound of the local-box refresh.
  base::Duration refreshBound = 5 * base::kSecond;
};
Steps& CurrentSteps();
Steps DefaultSteps();
class ScopedSteps {
 public:
  explicit ScopedSteps(Steps steps) : saved_(CurrentSteps()) { CurrentSteps() = std::move(steps); }
  ~ScopedSteps() { CurrentSteps() = std::move(saved_); }
  ScopedSteps(const ScopedSteps&) = delete;
  ScopedSteps& operator=(const ScopedSteps&) = delete;

 private:
  Steps saved_;
};

// Runs step on a task of its own and waits for its result or for the timer
// firing after bound, whichever comes first; true only when the step
// finished first without an error. A step that outlives the bound is left to
// finish on its own, until AwaitLateTouches.
bool TouchWithin(base::Duration bound, std::function<base::Error()> step);

// Waits for every step TouchWithin left running past its bound (the
// refresh's login ends by its own deadline). A program that refreshed calls
// it before it ends, so no late login still runs while the exit handlers
// destroy what it uses.
void AwaitLateTouches();

// When the configuration enrols this machine's daemon (a `local` entry of
// kind local with a selected user) and that daemon answers, logs in to it
// once within the refresh bound, so the login's identity sync updates the
// file, and returns the configuration loaded afresh. On any failure or when
// the bound runs out, the syncs still pending are discarded and cfg comes
// back unchanged; nothing is printed.
client_config::Config RefreshLocalBox(const std::string& relay_socket, const client_config::Config& cfg,
                                      const route::AuthState& credentials);

}  // namespace vantel::box_sync
