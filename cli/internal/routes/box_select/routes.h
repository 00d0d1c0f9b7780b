// Routes of a gateway: a chosen route key turned into a Route (the local
// socket, an ssh tunnel through the program's ssh configuration file, or the
// relay daemon's carriers), and the enrolment of the local route on first
// use of the word "local".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/route/route.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::box_select {

using client_config::Config;

// Saves an enrolled configuration; the program's step is client_config::Update.
using SaveFn = std::function<base::Error(Config&)>;
base::Error SaveConfig(Config& cfg);

// The configuration file's record of the last choice, saved afresh under
// its lock: the route key as the last gateway and, when given, the user as
// the key's last user. Nothing is written when both are recorded already.
// A file that cannot be read is never written over: its load error comes
// back, as does a failed save.
base::Error PersistLastSelection(const std::string& key, const std::string& user);
// The user alone, as the key's last user (errors are dropped).
void PersistSelectedUser(const std::string& key, const std::string& user);

// The route for the words: none (the configured default), a route key,
// "local" (enrolled first when it is not), or "ssh" and an alias. Texts begin
// with the program's name; nothing is printed.
base::Result<std::shared_ptr<route::Route>> SelectRoute(const std::vector<std::string>& words, const Config& cfg);
// The daemon socket on the ssh host of stanza s: the stanza's own, else the
// one found there before, else the host's answer to the daemon program's
// `socket` verb (kept in the alias's gateway entry when it has one), else the
// default remote socket.
std::string SSHSocketFor(const ssh_config::Stanza& s, const Config& cfg);
// The ssh route to an exact alias of the program's ssh configuration file.
base::Result<std::shared_ptr<route::Route>> SSHRouteFor(std::string_view alias, const Config& cfg);
// The relay route to a gateway key, its socket resolved from the
// configuration alone.
std::shared_ptr<route::Route> RelayRouteFor(std::string_view gateway, const Config& cfg);
// The route doctor and relays examine.
std::shared_ptr<route::Route> DiagnosticRoute(std::string_view gateway, const Config& cfg);

struct Enrolment {
  std::shared_ptr<route::Route> route;  // null on failure
  Config cfg;                           // the changed configuration (the input on a failed probe)
  base::Error err;
};
// Probes the local daemon, then records the "local" entry, a box name after
// the host and $USER (when the access guard allows) and runs save.
Enrolment EnrollLocal(const SaveFn& save, const Config& cfg);
// The two refusals of a failed probe, "<program>: ..."; no error stays none.
base::Error ClassifyLocalEnrollError(const base::Error& err);
// The local daemon answers on its socket.
bool LocalLinkDetected();
// The local route is enrolled, or else its daemon answers.
bool LocalRoutePresent(const Config& cfg);
// The stanzas of the program's ssh configuration file; none when unreadable.
std::vector<ssh_config::Stanza> CurrentSSHHosts();

// The local socket and its probe, replaceable for tests.
using LocalSocketFn = std::function<std::string()>;
using LocalProbeFn = std::function<base::Error(const std::string& socket)>;
LocalSocketFn& LocalSocketStep();
LocalProbeFn& LocalProbeStep();
// The host name enrolment names the local box after.
using HostNameFn = std::function<std::string()>;
HostNameFn& HostNameStep();
// The local route's name: the configured name of the route key "local",
// else the host name (HostNameStep).
std::string LocalRouteName(const Config& cfg);
// The access guard's check of a change (client_auth::OperatorGuard().Check).
using GuardCheckFn = std::function<base::Error(const std::string& change)>;
GuardCheckFn& GuardCheckStep();

// Puts a step back when the scope ends.
template <typename Fn>
class ScopedStep {
 public:
  ScopedStep(Fn& step, Fn fn) : step_(step), saved_(std::move(step)) { step_ = std::move(fn); }
  ~ScopedStep() { step_ = std::move(saved_); }
  ScopedStep(const ScopedStep&) = delete;
  ScopedStep& operator=(const ScopedStep&) = delete;

 private:
  Fn& step_;
  Fn saved_;
};

}  // namespace vantel::box_select
