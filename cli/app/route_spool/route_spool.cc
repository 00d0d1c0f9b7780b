#include "cli/app/route_spool/route_spool.h"

#include <unistd.h>

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "cli/app/attach/attach_run.h"
#include "cli/app/transport/transport.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/route_requests/route_requests.h"

namespace vantel::app::route_spool {

namespace {

using attach::AttachSession;
using transport_spool::Request;
using transport_spool::Spool;

constexpr auto kConfigReuse = std::chrono::seconds(10);
constexpr auto kBeatEvery = std::chrono::seconds(4);

struct PollConfig {
  std::shared_ptr<const client_config::Config> cfg;
  std::vector<std::string> peers;
};

// The configuration and peers, re-read at most every 10 s.
std::optional<PollConfig> TransportPollConfig(AttachSession& s, Spool& spool) {
  const base::Time now = s.run.clock->Now();
  if (auto& c = s.transport.cache; c && now.Sub(c->at) < kConfigReuse) {
    spool.peers = c->peers;
    return PollConfig{c->cfg, c->peers};
  }
  auto cfg = std::make_shared<client_config::Config>();
  if (client_config::Load(*cfg)) return std::nullopt;
  std::vector<std::string> peers = route_requests::UsePeers(spool, *cfg);
  s.transport.cache = std::make_shared<session::TransportPollCache>(session::TransportPollCache{cfg, peers, now});
  return PollConfig{cfg, peers};
}

void ReportTransport(AttachSession& s, Spool& spool, bool switched, const std::string& cause, const Request& r) {
  const std::string outcome = switched ? "switched" : "refused";
  s.transport.last.store(std::make_shared<const session::TransportLast>(session::TransportLast{r.id, outcome, cause}));
  transport_spool::Result res{.req = r.id,
                              .pid = ::getpid(),
                              .session = s.args.sid,
                              .route = route_requests::RouteLabel(),
                              .outcome = outcome,
                              .cause = cause};
  (void)spool.WriteResult(res);
  base::Result<transport_target::Box> box = transport_target::LoadBare();
  if (!box.ok()) return;
  {
    std::lock_guard lock(s.transport.mu);
    s.transport.beat_sig.clear();
  }
  BeatTransport(s, spool, *box);
}

bool ForThisBox(const Request& r, const std::vector<std::string>& allowed) {
  return std::any_of(r.box.instances.begin(), r.box.instances.end(), [&](const std::string& id) {
    return !id.empty() && std::find(allowed.begin(), allowed.end(), id) != allowed.end();
  });
}

}  // namespace

void BeatTransport(AttachSession& s, Spool& spool, const transport_target::Box& box) {
  transport_spool::Client c{.pid = ::getpid(),
                            .session = s.args.sid,
                            .instances = box.AllowedInstances(),
                            .route = route_requests::RouteLabel()};
  if (std::shared_ptr<const session::TransportLast> last = s.transport.last.load()) {
    c.last_req = last->req;
    c.last_outcome = last->outcome;
    c.last_cause = last->cause;
  }
  const std::string sig = base::Sprintf("%s|%s|[%s]|%s|%s|%s", c.session, c.route,
                                        base::strings::Join(c.instances, " "), c.last_req, c.last_outcome,
                                        c.last_cause);
  std::lock_guard lock(s.transport.mu);
  const base::Time now = s.run.clock->Now();
  if (sig == s.transport.beat_sig && now.Sub(s.transport.beat_at) < kBeatEvery) return;
  // A failed write leaves the signature: the next tick tries again.
  if (spool.WriteClient(c)) return;
  s.transport.beat_sig = sig;
  s.transport.beat_at = now;
}

void HandleTransportRequest(AttachSession& s, const std::shared_ptr<Spool>& spool, const transport_target::Box& box,
                            const Request& r) {
  const base::Time now = s.run.clock->Now();
  if (route_requests::WasSentHere(r.id)) return;
  transport_spool::Limiter& limiter = route_requests::ProcessLimiter();
  if (!limiter.Fresh(r.id, now)) return;
  if (!r.to.empty() && r.to != spool->self.account) return;
  // Requests about other boxes do not count against their sender.
  if (!ForThisBox(r, box.AllowedInstances())) return;
  if (!limiter.Allow(r.from, now)) return;
  if (transport::Leaving(s)) return;
  base::Result<transport_target::Box> live = transport_target::Load(s.args.socket);
  if (!live.ok()) {
    ReportTransport(s, *spool, false, live.error().Text(), r);
    return;
  }
  // Another account wrote the request: what it names is cleaned before it
  // is shown.
  const std::string from = display_text::Clean(r.from);
  base::Result<transport_target::Target> target = route_requests::ResolveReceived(*live, r);
  if (!target.ok()) {
    ReportTransport(s, *spool, false, target.error().Text(), r);
    transport::Notify(s, transport::TransportNotice(base::Sprintf("%s asked — refused: %v", from, target.error())));
    return;
  }
  AttachSession* raw = &s;
  (void)transport::BeginTransport(
      s,
      [raw, spool, r, from](const transport::Outcome& o) {
        ReportTransport(*raw, *spool, o.switched, o.cause, r);
        transport::Notify(*raw, transport::TransportNotice(base::Sprintf("%s asked — %s", from, o.notice)));
      },
      *live, *target);
}

void PollTransport(AttachSession& s) {
  std::shared_ptr<Spool> spool = route_requests::NewSpool();
  if (!spool) return;
  std::optional<PollConfig> pc = TransportPollConfig(s, *spool);
  if (!pc) return;
  // An attach whose box is not in the configuration neither announces itself
  // nor receives.
  base::Result<transport_target::Box> box = transport_target::Bare(*pc->cfg);
  if (!box.ok()) return;
  BeatTransport(s, *spool, *box);
  for (const Request& r : spool->Requests(pc->peers, true)) HandleTransportRequest(s, spool, *box, r);
}

void StartTransportTick(const std::shared_ptr<AttachSession>& s) {
  if (!s->run.transport_watch) return;
  attach::GoTick(s, kTick, [raw = s.get()] { PollTransport(*raw); });
}

void DropTransportClient(AttachSession& s) {
  if (!s.run.transport_watch) return;
  if (std::shared_ptr<Spool> spool = route_requests::NewSpool()) spool->RemoveClient(::getpid());
}

}  // namespace vantel::app::route_spool
