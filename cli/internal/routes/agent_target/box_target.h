// Box targets of the one-shot verbs that talk to a daemon about endpoints
// and devices: the target a `--box` word (with --ssh and --quillane) names,
// and endpoint addresses rewritten to read as local to that box's daemon.
// Without --box the target is this machine: the route key "local" and the
// local user.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/route/stream.h"

namespace vantel::agent_target {

// The gateway keys of endpoint verbs: ResolveGateway (a word to a route key,
// or the candidates) and DefaultUser (a route key to its default user). The
// address resolver over the configuration and the relay matrix provides both.
using GatewayKeys = addr::Resolver;
// Builds the gateway keys on demand (a verb that never localizes an endpoint
// never loads the relay matrix).
using GatewayKeysSource = std::function<std::shared_ptr<const GatewayKeys>()>;

// The replaceable step that builds the gateway keys of endpoint verbs from
// the relay socket flag's value and the configuration: the configuration's
// resolver with the relay matrix of the resolved socket's relay tool.
using GatewayKeysForFn =
    std::function<std::shared_ptr<const GatewayKeys>(std::string_view socket_flag, const client_config::Config& cfg)>;
GatewayKeysForFn& GatewayKeysFor();
class ScopedGatewayKeysFor {
 public:
  explicit ScopedGatewayKeysFor(GatewayKeysForFn fn) : saved_(GatewayKeysFor()) { GatewayKeysFor() = std::move(fn); }
  ~ScopedGatewayKeysFor() { GatewayKeysFor() = std::move(saved_); }
  ScopedGatewayKeysFor(const ScopedGatewayKeysFor&) = delete;
  ScopedGatewayKeysFor& operator=(const ScopedGatewayKeysFor&) = delete;

 private:
  GatewayKeysForFn saved_;
};

// "--ssh and --quillane are mutually exclusive"
extern const base::Error& kErrSSHWithQuillane;

// The target the flags name. --ssh with --quillane is refused before any
// look-up; an unresolvable box word gives the resolver's error; an unknown
// --ssh alias the ssh route's error.
base::Result<Target> NewBoxTarget(std::string_view box, std::string_view ssh, bool quillane,
                                  std::string_view socket_flag, std::shared_ptr<const client_config::Config> cfg,
                                  const route::AuthState& auth);

// The box word resolved: "" is the gateway "local" with LocalBoxUser, else
// the word as "[user@]gateway[#relay]" completed through resolve.
using PrefixResolver = std::function<base::Result<addr::Resolved>(std::string_view word)>;
base::Result<addr::Resolved> BoxResolved(std::string_view box, const PrefixResolver& resolve,
                                         const client_config::Config& cfg);

// The selected user of the route key "local", else this machine's user.
std::string LocalBoxUser(const client_config::Config& cfg);

// The operating-system user running the program: the account's name, else
// $USER.
std::string LocalTenantUser();

// The target's own route key and user for a box word: ("local", local_user)
// for "", ("", "") for a word that is not an address prefix, else the first
// key ResolveGateway gives and the word's user or the key's default user.
std::pair<std::string, std::string> BoxTargetKey(std::string_view box, std::string_view local_user,
                                                 const GatewayKeys& keys);

// The endpoint as the target's daemon should read it: an endpoint on the
// target box itself (and on the target's user, or no user) loses its user
// and box; anything else, including text that is no endpoint address or
// names no box, comes back unchanged. A box part that matches several
// gateways is a ResolveError of part "box".
base::Result<std::string> LocalizeEndpoint(std::string_view endpoint, std::string_view box,
                                           std::string_view local_user, const GatewayKeysSource& keys);

}  // namespace vantel::agent_target
