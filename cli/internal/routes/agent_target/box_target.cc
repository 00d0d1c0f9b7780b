#include "cli/internal/routes/agent_target/box_target.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "cli/internal/routes/agent_target/config_resolver.h"
#include "core/protocol/address.h"

namespace vantel::agent_target {

const base::Error& kErrSSHWithQuillane = base::Sentinel("--ssh and --quillane are mutually exclusive");

GatewayKeysForFn& GatewayKeysFor() {
  static GatewayKeysForFn fn = [](std::string_view socket_flag,
                                  const client_config::Config& cfg) -> std::shared_ptr<const GatewayKeys> {
    const std::string socket = ResolvedSocket(socket_flag, cfg);
    return std::make_shared<ConfigResolver>(NewConfigResolver(cfg.ResolvedQuillaneBinFor(socket), cfg));
  };
  return fn;
}

std::string LocalTenantUser() {
  // getpwuid_r with a buffer the system suggests; the name, else $USER.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? std::size_t(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
}

std::string LocalBoxUser(const client_config::Config& cfg) {
  std::string user = cfg.GatewaySelectedUser(client_config::kLocalRoute);
  return user.empty() ? LocalTenantUser() : user;
}

base::Result<addr::Resolved> BoxResolved(std::string_view box, const PrefixResolver& resolve,
                                         const client_config::Config& cfg) {
  if (box.empty()) {
    return addr::Resolved{.GatewayFP = std::string(client_config::kLocalRoute), .User = LocalBoxUser(cfg)};
  }
  return resolve(box);
}

base::Result<Target> NewBoxTarget(std::string_view box, std::string_view ssh, bool quillane,
                                  std::string_view socket_flag, std::shared_ptr<const client_config::Config> cfg,
                                  const route::AuthState& auth) {
  if (!ssh.empty() && quillane) return kErrSSHWithQuillane;
  const std::string socket = ResolvedSocket(socket_flag, *cfg);
  const std::string relay_tool = cfg->ResolvedQuillaneBinFor(socket);
  VANTEL_ASSIGN_OR_RETURN(
      addr::Resolved rs, BoxResolved(
                             box,
                             [&](std::string_view word) {
                               return ResolveAgentAddr(word, /*prefix=*/true, relay_tool, *cfg);
                             },
                             *cfg));
  VANTEL_ASSIGN_OR_RETURN(RouteOverride override, ResolveAgentRouteOverride(ssh, quillane, *cfg));
  Target t = NewAgentTarget(rs, std::move(cfg), auth, socket_flag);
  t.override = std::move(override);
  return t;
}

std::pair<std::string, std::string> BoxTargetKey(std::string_view box, std::string_view local_user,
                                                 const GatewayKeys& keys) {
  if (box.empty()) return {std::string(client_config::kLocalRoute), std::string(local_user)};
  base::Result<addr::Parsed> p = addr::ParsePrefix(box);
  if (!p.ok()) return {};
  std::string key = keys.ResolveGateway(p->Gateway).key;
  std::string user = !p->User.empty() ? p->User : keys.DefaultUser(key);
  return {std::move(key), std::move(user)};
}

base::Result<std::string> LocalizeEndpoint(std::string_view endpoint, std::string_view box,
                                           std::string_view local_user, const GatewayKeysSource& source) {
  base::Result<protocol::Address> a = protocol::ParseAddress(endpoint);
  if (!a.ok() || a->box.empty()) return std::string(endpoint);
  std::shared_ptr<const GatewayKeys> keys = source();
  if (!keys) return std::string(endpoint);
  addr::Resolver::GatewayMatch m = keys->ResolveGateway(a->box);
  if (m.key.empty() && m.candidates.size() > 1) {
    return addr::NewResolveError({"box", a->box, std::move(m.candidates), addr::kErrAmbiguous});
  }
  auto [target_key, target_user] = BoxTargetKey(box, local_user, *keys);
  if (!m.key.empty() && m.key == target_key && (a->user.empty() || a->user == target_user)) {
    protocol::Address own = *a;
    own.user.clear();
    own.box.clear();
    return own.String();
  }
  return std::string(endpoint);
}

}  // namespace vantel::agent_target
