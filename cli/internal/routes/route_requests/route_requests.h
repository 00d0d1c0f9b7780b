// A vantel process's side of the transport spool, shared by the `route`
// verb and the attach: the spool of the account the process runs as, the
// peer accounts it honours, the request that asks others to switch to a
// route target, the set of requests this process wrote (it never handles
// its own), the limiter every receiver keeps, and how a received request is
// resolved against this account's own configuration.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/ssh_config/ssh_config.h"
#include "cli/internal/routes/transport_spool/transport_spool.h"
#include "cli/internal/routes/transport_target/transport_target.h"

namespace vantel::route_requests {

inline constexpr std::string_view kRoot = "/var/tmp/vantel-transport";
// Whole-process tests move the root through this variable.
inline constexpr const char* kRootEnv = "VANTEL_TEST_TRANSPORT_ROOT";

// The spool of the account this process runs as, fresh for each use; null
// when the account cannot be resolved. Replaceable (tests point the root
// elsewhere).
using NewSpoolFn = std::function<std::shared_ptr<transport_spool::Spool>()>;
NewSpoolFn& NewSpoolStep();
std::shared_ptr<transport_spool::Spool> NewSpool();
class ScopedNewSpool {
 public:
  explicit ScopedNewSpool(NewSpoolFn f);
  ~ScopedNewSpool();
  ScopedNewSpool(const ScopedNewSpool&) = delete;
  ScopedNewSpool& operator=(const ScopedNewSpool&) = delete;

 private:
  NewSpoolFn saved_;
};

// The configuration's transport_peers when present (even empty), else the
// spool's default peers; set as the spool's peers and returned.
std::vector<std::string> UsePeers(transport_spool::Spool& spool, const client_config::Config& cfg);

// The HostName of alias's plain stanza in this account's own ssh
// configuration file; "" when there is none or the file cannot be read.
std::string OwnSSHHostName(const std::string& alias);

// The request asking the clients of box to switch to target.
transport_spool::Request RequestFor(const std::string& to, const transport_target::Box& box,
                                    const transport_target::Target& target);
// Writes the request and notes it as this process's own; the error is
// "peers not notified: ..." wrapping the spool's. The request as filled in
// by the writer is returned either way.
std::pair<transport_spool::Request, base::Error> Send(transport_spool::Spool& spool, transport_spool::Request r);
bool WasSentHere(const std::string& id);
// Asks the other clients of box, in this account and its peers, to make the
// same switch: "" when the request was written (or there is no spool for
// this account), else " (peers not notified: ...)" for the switch's notice.
std::string Announce(const transport_target::Box& box, const transport_target::Target& target);

// The process-wide limiter of every receiver: 5 requests per sender within
// 60 s.
transport_spool::Limiter& ProcessLimiter();

// The host of hosts a sender's ssh alias means here: the alias itself when
// the box lists it, else the box's first host whose plain stanza in stanzas
// has HostName hostname.
base::Result<std::string> ReceiverSSHAlias(const std::vector<std::string>& hosts, const std::string& alias,
                                           const std::string& hostname,
                                           const std::vector<ssh_config::Stanza>& stanzas);
// The target a received request names, resolved against this account's box
// and its own ssh configuration file.
base::Result<transport_target::Target> ResolveReceived(const transport_target::Box& box,
                                                       const transport_spool::Request& r);

// This process's route: "local", "ssh <name>", "relay <pick or id>", or "".
std::string RouteLabel();

// "<account> <session> <route> · last: <last>", trimmed; every field
// cleaned for the terminal (another account wrote it).
std::string ClientLine(const transport_spool::Client& c);

}  // namespace vantel::route_requests
