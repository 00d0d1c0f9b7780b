// Probing the relays and the selector's read-only views.
#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "base/format.h"
#include "base/select.h"
#include "base/timer.h"
#include "cli/internal/routes/quillane_matrix/pick.h"
#include "cli/internal/routes/relay_select/prober.h"
#include "cli/internal/routes/relay_select/selector.h"

namespace vantel::relay_select {
namespace {

// The session picker probes every 5 s; a reachable relay's TTL counts down
// to the next of those probes.
constexpr base::Duration kProbeInterval = 5 * base::kSecond;

// d rounded to whole seconds, half away from zero.
base::Duration RoundSeconds(base::Duration d) {
  const base::Duration half = base::kSecond / 2;
  return (d >= base::Duration::zero() ? d + half : d - half) / base::kSecond * base::kSecond;
}

template <class M>
const typename M::mapped_type* Lookup(const M& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace

// ---- probing

std::string Selector::probeNow() {
  std::shared_ptr<relay_pref::Prober> prober;
  {
    Lock lk(mu_);
    prober = prober_;
  }
  base::Result<std::vector<relay_pref::ProbeResult>> results =
      prober ? prober->Probe() : base::Result<std::vector<relay_pref::ProbeResult>>(base::Error::New("no relay tool"));
  Lock lk(mu_);
  const int n = foldProbeLocked(lk, results);
  if (!results.ok()) return "probe failed — " + results.error().Text() + " (last evidence kept)";
  return base::Sprintf("probed %d relay(s)", n);
}

int Selector::foldProbeLocked(Lock& lk, const base::Result<std::vector<relay_pref::ProbeResult>>& results) {
  probe_.ran = true;
  if (!results.ok()) {
    probe_.err = results.error().Text();
    return 0;
  }
  std::vector<relay_pref::ProbeResult> scoped = scopeProbeToGateway(*results, gw_key_);
  probe_.err.clear();
  probe_.elsewhere = scoped.empty() && !results->empty();
  const relay_pref::State before = state_;
  applyProbeLocked(scoped);
  captureLatencyLocked(scoped);
  const int n = static_cast<int>(scoped.size());
  // Latencies and the outcome live in memory only: a probe that changed no
  // relay's standing leaves the file alone.
  saveIfChangedLocked(lk, before, chosen_);
  return n;
}

void Selector::applyProbeLocked(const std::vector<relay_pref::ProbeResult>& results) {
  const base::Time now = nowLocked();
  const std::vector<std::string> order = effectiveOrderLocked(now);
  state_.ApplyProbe(results, now);
  // The head of the order keeps its place whatever this probe said of it.
  if (!order.empty()) state_.ClearCooldown(order.front());
}

void Selector::captureLatencyLocked(const std::vector<relay_pref::ProbeResult>& results) {
  const base::Time t = nowLocked();
  for (const relay_pref::ProbeResult& r : results) {
    if (r.state != "ok") continue;
    if (std::optional<base::Duration> d = r.RoundTrip()) latency_[r.id] = *d;
    last_probed_at_[r.id] = t;
  }
}

std::string Selector::relayTTLLocked(const std::string& relay, base::Time now) const {
  const relay_pref::Relay* r = state_.Find(relay);
  if (r == nullptr || r->skip) return "—";
  const bool cooling = relay_pref::Cooling(*r, now);
  if (r->observed == relay_pref::kObservedReachable && !cooling) {
    const base::Time* at = Lookup(last_probed_at_, relay);
    if (at == nullptr) return base::FormatDuration(kProbeInterval);
    return base::FormatDuration(std::max(RoundSeconds(kProbeInterval - now.Sub(*at)), base::Duration::zero()));
  }
  if (cooling) return "cooldown " + base::FormatDuration(RoundSeconds(r->cooldown_until.Sub(now)));
  if (r->observed.empty() || r->observed == relay_pref::kObservedUntested) return std::string(relay_pref::kObservedUntested);
  return "cooldown 0s";
}

ProbeRun Selector::probeChosenAsync(int count, base::Duration interval, std::function<void()> after) {
  base::Chan<std::monostate> stop_ch(0);
  base::Chan<std::monostate> done(0);
  auto once = std::make_shared<std::once_flag>();
  ProbeRun run{.stop = [stop_ch, once] { std::call_once(*once, [&] { stop_ch.Close(); }); }, .done = done};
  std::shared_ptr<Selector> self = weak_from_this().lock();
  if (!self) {
    done.Close();
    return run;
  }
  base::Clock* clock;
  {
    Lock lk(mu_);
    clock = &clockLocked();
  }
  std::thread([self, count, interval, after = std::move(after), stop_ch, done, clock] {
    for (int i = 0; i < count; ++i) {
      if (i > 0) {
        base::Timer wait(interval, *clock);
        bool stopped = false;
        base::Select sel;
        sel.OnRecv(wait.C());
        sel.OnRecv(stop_ch, [&](std::optional<std::monostate>) { stopped = true; });
        sel.Wait();
        if (stopped) break;
      }
      if (stop_ch.Closed()) break;
      (void)self->probeNow();
      if (after) after();
    }
    done.Close();
  }).detach();
  return run;
}

// ---- views

base::Time Selector::now() const {
  Lock lk(mu_);
  return nowLocked();
}

std::string Selector::gatewayNameLocked() const {
  if (!cfg_name_.empty()) return cfg_name_;
  return matrix_ ? matrix_->GatewayName(gw_key_) : std::string();
}

std::string Selector::gatewayName() const {
  Lock lk(mu_);
  return gatewayNameLocked();
}

std::string Selector::displayLabel() const {
  Lock lk(mu_);
  return display_name_;
}

std::vector<std::string> Selector::gateways() const {
  Lock lk(mu_);
  return matrix_ ? matrix_->Gateways() : std::vector<std::string>();
}

int Selector::relayCount() const {
  Lock lk(mu_);
  return static_cast<int>(state_.relays.size());
}

int Selector::rowCount() const {
  Lock lk(mu_);
  return static_cast<int>(relay_pref::Rows(state_, faces_).size());
}

int Selector::clampCursorTo(int n) const { return std::max(std::min(n, rowCount() - 1), 0); }

std::string Selector::activeRelayTarget() const {
  Lock lk(mu_);
  const std::vector<std::string> order = effectiveOrderLocked(nowLocked());
  return order.empty() ? std::string() : order.front();
}

int Selector::rowOfRelayLocked(const std::string& relay) const {
  const std::vector<relay_pref::Row> rows = relay_pref::Rows(state_, faces_);
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    if (rows[i].id == relay && !rows[i].IsChild()) return i;
  }
  return 0;
}

int Selector::rowOfRelay(const std::string& relay) const {
  Lock lk(mu_);
  return rowOfRelayLocked(relay);
}

int Selector::activeRow() const { return rowOfRelay(activeRelayTarget()); }

std::vector<std::string> Selector::chosenOrderLocked(base::Time now) const {
  return state_.EffectiveOrder(now, relay_pref::ClassifyLAN(lan_, networks_), chosen_);
}

DialTarget Selector::activeTarget() const {
  Lock lk(mu_);
  if (!transport_pin_.relay.empty()) return transport_pin_;
  return preferredTargetLocked();
}

std::string Selector::stalePickNote() const {
  Lock lk(mu_);
  return stale_note_;
}

Preferred Selector::preferredLocked() const {
  const relay_pref::LANKinds kinds = relay_pref::ClassifyLAN(lan_, networks_);
  const std::vector<std::string> order = effectiveOrderLocked(nowLocked());
  if (order.empty()) return {};
  Preferred p{.relay = order.front(), .priority = 1, .found = true};
  const auto* kind = Lookup(kinds, p.relay);
  p.lan = kind != nullptr && *kind == relay_pref::kLAN;
  const std::string& first = transport_pin_.relay.empty() ? chosen_ : transport_pin_.relay;
  p.pinned = !first.empty() && p.relay == first;
  return p;
}

Preferred Selector::preferred() const {
  Lock lk(mu_);
  return preferredLocked();
}

std::string Selector::relayFaceAddrLocked(const std::string& relay, bool use_last_tried) const {
  const std::string pick =
      use_last_tried && relay == last_tried_.relay ? last_tried_.pick : pickForLocked(relay).first;
  if (pick.empty()) return "";
  const quillane_matrix::PickParts parts = quillane_matrix::SplitPickToken(pick);
  return parts.token ? parts.address : std::string();
}

LockPanelInfo Selector::lockPanelInfo() const {
  Lock lk(mu_);
  LockPanelInfo info{.gateway = gw_key_, .gateway_name = gatewayNameLocked()};
  const Preferred p = preferredLocked();
  if (!p.found) return info;
  info.relay = p.relay;
  const std::string* url = Lookup(url_, p.relay);
  info.address = url != nullptr ? *url : std::string();
  if (std::string face = relayFaceAddrLocked(p.relay, false); !face.empty()) info.address = std::move(face);
  info.priority = p.priority;
  info.lan = p.lan;
  info.pinned = p.pinned;
  info.found = true;
  return info;
}

RouteTag Selector::routeTagConnected(bool use_last_tried) const {
  Lock lk(mu_);
  if (gw_key_.empty()) return {};
  std::string relay;
  if (use_last_tried && !last_tried_.relay.empty()) {
    relay = last_tried_.relay;
  } else if (const std::vector<std::string> order = effectiveOrderLocked(nowLocked()); !order.empty()) {
    relay = order.front();
  } else {
    relay = last_tried_.relay;
  }
  RouteTag tag{.gateway = gw_key_, .gateway_name = gatewayNameLocked(), .found = true};
  if (relay.empty()) return tag;
  const std::string* url = Lookup(url_, relay);
  tag.address = url != nullptr && !url->empty() ? *url : relay;
  if (std::string face = relayFaceAddrLocked(relay, use_last_tried); !face.empty()) tag.address = std::move(face);
  return tag;
}

std::pair<std::string, std::string> Selector::footerStatusLocked(const std::string& relay, base::Time now) const {
  const relay_pref::Relay* r = state_.Find(relay);
  std::string latency = "—";
  if (r != nullptr && r->observed == relay_pref::kObservedReachable && !relay_pref::Cooling(*r, now)) {
    if (const base::Duration* d = Lookup(latency_, relay)) latency = base::FormatDuration(*d);
  }
  const std::string ttl = relayTTLLocked(relay, now);
  if (!probe_.err.empty()) return {"", "probe failed — " + probe_.err};
  if (ttl == relay_pref::kObservedUntested) {
    if (!probe_.ran) return {"", "not probed yet"};
    if (probe_.elsewhere) return {"", "the probe answered for other gateways only"};
    return {"", "the probe returned nothing for this relay"};
  }
  return {latency, ttl};
}

FooterLine Selector::footerLine(base::Time now) const {
  Lock lk(mu_);
  if (state_.relays.empty() || gw_key_.empty()) return {};
  FooterLine line{.gateway_label = display_name_.empty() ? gw_key_ : display_name_};
  const std::vector<std::string> order = effectiveOrderLocked(now);
  std::string relay;
  if (!order.empty()) {
    relay = order.front();
  } else if (std::optional<std::string> forced =
                 state_.ForceCandidateKind(now, relay_pref::ClassifyLAN(lan_, networks_))) {
    relay = *forced;
  } else {
    return {};
  }
  const std::string* url = Lookup(url_, relay);
  line.host = url != nullptr && !url->empty() ? *url : relay;
  std::tie(line.latency, line.status) = footerStatusLocked(relay, now);
  line.found = true;
  return line;
}

relay_pref::ListView Selector::uiSnapshot() const {
  Lock lk(mu_);
  const base::Time now = nowLocked();
  relay_pref::ListView v{.prefs = relay_pref::State{.relays = state_.relays},
                         .chosen = chosen_,
                         .url = url_,
                         .lan = lan_,
                         .faces = faces_,
                         .kinds = kind_,
                         .latency = latency_,
                         .instant = now};
  if (const std::vector<std::string> order = effectiveOrderLocked(now); !order.empty()) v.head = order.front();
  for (const relay_pref::Relay& r : state_.relays) v.ttl[r.id] = relayTTLLocked(r.id, now);
  return v;
}

CLISnapshot Selector::cliSnapshot() const {
  Lock lk(mu_);
  const base::Time t = nowLocked();
  const relay_pref::LANKinds kinds = relay_pref::ClassifyLAN(lan_, networks_);
  const std::vector<std::string> order = state_.EffectiveOrder(t, kinds, chosen_);
  const std::vector<relay_pref::Row> list = relay_pref::Rows(state_, faces_);
  CLISnapshot snap{.head = order.empty() ? std::string() : order.front(),
                   .chosen = chosen_,
                   .stale_note = stale_note_,
                   .gateway = gw_key_,
                   .display_name = display_name_,
                   .gateway_count = matrix_ ? static_cast<int>(matrix_->Gateways().size()) : 0};
  for (int j = 0; j < static_cast<int>(state_.relays.size()); ++j) {
    const relay_pref::Relay& r = state_.relays[j];
    RelayRow row{.id = r.id, .observed = r.observed.empty() ? std::string(relay_pref::kObservedUntested) : r.observed,
                 .skip = r.skip, .pick = r.pick};
    if (const std::string* url = Lookup(url_, r.id)) row.url = *url;
    if (const auto* kind = Lookup(kinds, r.id)) row.kind = *kind;
    auto at = std::find(order.begin(), order.end(), r.id);
    row.rank = at == order.end() ? 0 : static_cast<int>(at - order.begin()) + 1;
    row.eligible = row.rank > 0;
    if (relay_pref::Cooling(r, t)) row.cooldown_left = r.cooldown_until.Sub(t);
    for (const relay_pref::Row& l : list) {
      if (l.relay == j && l.IsChild()) row.face_rows.push_back(l);
    }
    snap.rows.push_back(std::move(row));
  }
  return snap;
}

}  // namespace vantel::relay_select
