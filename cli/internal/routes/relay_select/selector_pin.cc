#include <utility>

#include "cli/internal/routes/relay_select/selector.h"

namespace vantel::relay_select {

base::Result<DialTarget> Selector::resolveTransportRef(const std::string& ref) const {
  Lock lk(mu_);
  return resolvePinRefLocked(ref);
}

DialTarget Selector::preferredTarget() const {
  Lock lk(mu_);
  return preferredTargetLocked();
}

DialTarget Selector::preferredTargetLocked() const {
  const std::vector<std::string> order = chosenOrderLocked(nowLocked());
  if (order.empty()) return {};
  return DialTarget{.relay = order.front(), .pick = savedPickForLocked(order.front()).first};
}

std::string Selector::effectiveChosen() const {
  Lock lk(mu_);
  return transport_pin_.relay.empty() ? chosen_ : transport_pin_.relay;
}

std::optional<DialTarget> Selector::swapTransportPin(DialTarget pin, const std::string& expect) {
  Lock lk(mu_);
  const std::string& effective = transport_pin_.relay.empty() ? chosen_ : transport_pin_.relay;
  if (effective != expect) return std::nullopt;
  if (pin.relay.empty()) pin.pick.clear();
  return std::exchange(transport_pin_, std::move(pin));
}

void Selector::undoTransportPin(const DialTarget& pin, DialTarget previous) {
  Lock lk(mu_);
  if (transport_pin_ != pin) return;
  if (previous.relay.empty()) previous.pick.clear();
  transport_pin_ = std::move(previous);
}

}  // namespace vantel::relay_select
