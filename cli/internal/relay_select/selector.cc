#include "cli/internal/relay_select/selector.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "cli/internal/relay_select/relay_errors.h"

namespace vantel::relay_select {

Selector::Selector(std::string gateway, std::vector<Relay> relays)
    : gw_key_(std::move(gateway)), relays_(std::move(relays)) {}

std::string Selector::gateway() const {
  std::lock_guard lock(mu_);
  return gw_key_;
}

std::vector<std::string> Selector::effectiveOrderLocked() const {
  std::vector<std::string> order;
  order.reserve(relays_.size());
  for (const Relay& r : relays_) order.push_back(r.id);
  if (!transport_pin_.relay.empty()) {
    auto it = std::find(order.begin(), order.end(), transport_pin_.relay);
    if (it != order.end()) std::rotate(order.begin(), it, it + 1);
  }
  return order;
}

std::string Selector::pickForLocked(const std::string& relay) const {
  if (!transport_pin_.relay.empty() && transport_pin_.relay == relay) return transport_pin_.pick;
  for (const Relay& r : relays_) {
    if (r.id == relay) return r.pick;
  }
  return "";
}

base::Result<std::shared_ptr<base::Conn>> Selector::dialPriority(const DialFn& dial) {
  DialTarget target;
  {
    std::lock_guard lock(mu_);
    std::vector<std::string> order = effectiveOrderLocked();
    if (order.empty()) {
      carrier_wait_refused_ = false;
      exhausted_ = true;
      return kErrNoRelayListed;
    }
    if (!transport_pin_.relay.empty()) {
      target = transport_pin_;
    } else {
      target.relay = order.front();
      target.pick = pickForLocked(target.relay);
    }
  }
  setLastTried(target.relay, target.pick);
  auto conn = dial(target.relay, target.pick);
  if (!conn.ok()) {
    if (base::Is(conn.error(), kErrRelayWalkAborted)) return conn.error();
    setExhausted(true);
    return relayOpenError(target.relay, conn.error());
  }
  markReachable(target.relay);
  setExhausted(false);
  return conn;
}

void Selector::noteCarrierWait(bool refused) {
  std::lock_guard lock(mu_);
  carrier_wait_refused_ = refused;
}

bool Selector::carrierWaitRefused() const {
  std::lock_guard lock(mu_);
  return carrier_wait_refused_;
}

void Selector::setExhausted(bool exhausted) {
  std::lock_guard lock(mu_);
  exhausted_ = exhausted;
}

bool Selector::exhausted() const {
  std::lock_guard lock(mu_);
  return exhausted_;
}

std::string Selector::exhaustedNote() const {
  std::lock_guard lock(mu_);
  if (!exhausted_) return "";
  if (carrier_wait_refused_) return "no working carrier yet";
  return kErrNoRelayLive.Text();
}

void Selector::setLastTried(const std::string& relay, const std::string& pick) {
  std::lock_guard lock(mu_);
  last_tried_ = DialTarget{.relay = relay, .pick = pick};
}

DialTarget Selector::lastTried() const {
  std::lock_guard lock(mu_);
  return last_tried_;
}

void Selector::setTransportPin(DialTarget pin) {
  std::lock_guard lock(mu_);
  if (pin.relay.empty()) pin.pick.clear();
  transport_pin_ = std::move(pin);
}

DialTarget Selector::transportPin() const {
  std::lock_guard lock(mu_);
  return transport_pin_;
}

void Selector::markReachable(const std::string& relay) {
  std::lock_guard lock(mu_);
  for (Relay& r : relays_) {
    if (r.id == relay) r.observed = "reachable";
  }
}

std::vector<Relay> Selector::relays() const {
  std::lock_guard lock(mu_);
  return relays_;
}

namespace {
std::atomic<std::shared_ptr<Selector>> g_current;
}  // namespace

std::shared_ptr<Selector> Current() { return g_current.load(); }

void Install(std::shared_ptr<Selector> selector) { g_current.store(std::move(selector)); }

ScopedSelector::ScopedSelector(std::shared_ptr<Selector> selector) : saved_(g_current.exchange(std::move(selector))) {}

ScopedSelector::~ScopedSelector() { g_current.store(std::move(saved_)); }

}  // namespace vantel::relay_select
