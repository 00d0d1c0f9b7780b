#include "cli/internal/routes/route_requests/route_requests.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/stream.h"

namespace vantel::route_requests {

namespace {

using transport_spool::Spool;
using transport_target::Kind;

// The account this process runs as, from the user database.
std::shared_ptr<Spool> SpoolOfThisAccount() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return nullptr;
  auto s = std::make_shared<Spool>();
  const char* test_root = std::getenv(kRootEnv);
  s->root = test_root && *test_root ? std::string(test_root) : std::string(kRoot);
  s->self = {found->pw_name, static_cast<uint32_t>(found->pw_uid), static_cast<uint32_t>(found->pw_gid)};
  return s;
}

struct SentSet {
  std::mutex mu;
  std::set<std::string> ids;
};
SentSet& Sent() {
  static SentSet s;
  return s;
}

}  // namespace

NewSpoolFn& NewSpoolStep() {
  static NewSpoolFn f = SpoolOfThisAccount;
  return f;
}

std::shared_ptr<Spool> NewSpool() { return NewSpoolStep() ? NewSpoolStep()() : nullptr; }

ScopedNewSpool::ScopedNewSpool(NewSpoolFn f) : saved_(std::exchange(NewSpoolStep(), std::move(f))) {}
ScopedNewSpool::~ScopedNewSpool() { NewSpoolStep() = std::move(saved_); }

std::vector<std::string> UsePeers(Spool& spool, const client_config::Config& cfg) {
  spool.peers = cfg.TransportPeers ? *cfg.TransportPeers : spool.DefaultPeers();
  return spool.peers;
}

std::string OwnSSHHostName(const std::string& alias) {
  base::Result<std::vector<ssh_config::Stanza>> stanzas = ssh_config::Load(ssh_config::DefaultPath());
  if (!stanzas.ok()) return "";
  for (const ssh_config::Stanza& st : *stanzas) {
    if (!st.Wildcard && st.Alias == alias) return st.HostName;
  }
  return "";
}

transport_spool::Request RequestFor(const std::string& to, const transport_target::Box& box,
                                    const transport_target::Target& target) {
  transport_spool::Request r;
  r.to = to;
  r.box.instances = box.AllowedInstances();
  if (box.box) r.box.gateway = box.box->GatewayFP;
  if (target.is_auto) {
    r.verb = "auto";
  } else if (target.kind == Kind::kSSH) {
    r.verb = "ssh";
    r.alias = target.host;
    r.hostname = OwnSSHHostName(target.host);
  } else if (target.kind == Kind::kLocal) {
    r.verb = "local";
  } else {
    r.verb = "relay";
    r.ref = target.pick.empty() ? target.relay : target.pick;
  }
  return r;
}

std::pair<transport_spool::Request, base::Error> Send(Spool& spool, transport_spool::Request r) {
  if (base::Error err = spool.WriteRequest(r)) return {r, base::Errorf("peers not notified: %w", err)};
  std::lock_guard lock(Sent().mu);
  Sent().ids.insert(r.id);
  return {r, {}};
}

bool WasSentHere(const std::string& id) {
  std::lock_guard lock(Sent().mu);
  return Sent().ids.count(id) > 0;
}

std::string Announce(const transport_target::Box& box, const transport_target::Target& target) {
  std::shared_ptr<Spool> spool = NewSpool();
  if (!spool) return "";
  if (box.cfg) {
    (void)UsePeers(*spool, *box.cfg);
  } else {
    spool->peers = spool->DefaultPeers();
  }
  auto [written, err] = Send(*spool, RequestFor("", box, target));
  if (!err) return "";
  return " (" + err.Text() + ")";
}

transport_spool::Limiter& ProcessLimiter() {
  static transport_spool::Limiter l(5, std::chrono::seconds(60));
  return l;
}

base::Result<std::string> ReceiverSSHAlias(const std::vector<std::string>& hosts, const std::string& alias,
                                           const std::string& hostname,
                                           const std::vector<ssh_config::Stanza>& stanzas) {
  for (const std::string& h : hosts) {
    if (h == alias) return alias;
  }
  // The sender's alias may not exist in this account: the host is found by
  // the address behind it.
  if (!hostname.empty()) {
    for (const std::string& h : hosts) {
      for (const ssh_config::Stanza& st : stanzas) {
        if (!st.Wildcard && st.Alias == h && st.HostName == hostname) return h;
      }
    }
  }
  return base::Errorf("no ssh stanza for %s (%s) on this account", alias, hostname);
}

base::Result<transport_target::Target> ResolveReceived(const transport_target::Box& box,
                                                       const transport_spool::Request& r) {
  if (r.verb == "ssh") {
    std::vector<ssh_config::Stanza> stanzas;
    const bool listed = box.box && std::find(box.box->SSHHosts.begin(), box.box->SSHHosts.end(), r.alias) !=
                                       box.box->SSHHosts.end();
    if (!listed && !r.hostname.empty()) {
      VANTEL_ASSIGN_OR_RETURN(stanzas, ssh_config::Load(ssh_config::DefaultPath()));
    }
    VANTEL_ASSIGN_OR_RETURN(std::string host,
                            ReceiverSSHAlias(box.box ? box.box->SSHHosts : std::vector<std::string>{}, r.alias,
                                             r.hostname, stanzas));
    return box.Resolve(Kind::kSSH, host);
  }
  if (r.verb == "relay") return box.Resolve(Kind::kRelay, r.ref);
  if (r.verb == "local") return box.Resolve(Kind::kLocal, "");
  if (r.verb == "auto") return box.Resolve(Kind::kAuto, "");
  return base::Errorf("unknown transport verb %q", r.verb);
}

std::string RouteLabel() {
  if (std::shared_ptr<route::Route> free = route::relayFreeRoute()) {
    if (route::viaFor(free.get()) == "local") return "local";
    return "ssh " + free->Name();
  }
  if (std::shared_ptr<relay_select::Selector> rs = relay_select::Current()) {
    const relay_select::DialTarget t = rs->activeTarget();
    if (!t.relay.empty()) return "relay " + (t.pick.empty() ? t.relay : t.pick);
  }
  return "";
}

std::string ClientLine(const transport_spool::Client& c) {
  std::string last = "no request yet";
  if (!c.last_req.empty()) {
    last = display_text::Clean(c.last_outcome);
    if (!c.last_cause.empty()) last += " — " + display_text::Clean(c.last_cause);
  }
  return std::string(base::strings::TrimSpace(base::Sprintf("%s %s %s · last: %s", display_text::Clean(c.account),
                                                            display_text::Clean(c.session),
                                                            display_text::Clean(c.route), last)));
}

}  // namespace vantel::route_requests
