/*
 * Turns the saved relay list into dial decisions and folds probe outcomes back into it. Marks
 * write the cool-down and observed state of a relay; EffectiveOrder then filters on skip,
 * cool-down and LAN kind, and FallbackRelay picks from that order by observed state.
 * ForceCandidateKind ignores running cool-downs and so can still name a relay when the order is
 * empty. Time comes in as an argument, so the results depend only on the state and the inputs.
 */
#include "cli/internal/boxes/relay_pref/state.h"

#include <algorithm>
#include <utility>

namespace vantel::relay_pref {

const base::Error& ErrLastEnabled = base::Sentinel("at least one relay must stay enabled");

// Strictly after: a cool-down ending exactly at now is over, which agrees with TakeLapsed.
bool Cooling(const Relay& r, base::Time now) { return !r.cooldown_until.IsZero() && r.cooldown_until.After(now); }

std::optional<base::Duration> ProbeResult::RoundTrip() const {
  // Text that does not parse falls through to the next: total "soon" with latency "15ms" gives 15
  // ms.
  for (const std::string* text : {&total_latency, &latency}) {
    if (text->empty()) continue;
    if (base::Result<base::Duration> d = base::ParseDuration(*text); d.ok()) return *d;
  }
  return std::nullopt;
}

Relay* State::Find(std::string_view id) {
  for (Relay& r : relays) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

// The cast is sound because the other overload only reads the list.
const Relay* State::Find(std::string_view id) const { return const_cast<State*>(this)->Find(id); }

void State::Sync(const std::vector<std::string>& ids) {
  std::vector<Relay> kept;
  kept.reserve(ids.size());
  for (Relay& r : relays) {
    if (std::find(ids.begin(), ids.end(), r.id) != ids.end()) kept.push_back(std::move(r));
  }
  for (const std::string& id : ids) {
    // Searches kept rather than the old list, so a new id repeated in ids is appended once.
    const bool there = std::any_of(kept.begin(), kept.end(), [&](const Relay& r) { return r.id == id; });
    if (!there) kept.push_back(Relay{.id = id, .observed = std::string(kObservedUntested)});
  }
  relays = std::move(kept);
  // Runs after the new relays are in, as they count as enabled: skipped b synced with {a, b} gives
  // b, a and b stays skipped.
  if (!relays.empty() && enabledCount() == 0) relays.front().skip = false;
}

std::vector<std::string> State::EffectiveOrder(base::Time now, const LANKinds& kinds, std::string_view first) const {
  auto kind = [&](const std::string& id) -> LANKind {
    auto it = kinds.find(id);
    // A relay without an entry goes with the rest; only a known off-subnet one is dropped.
    return it == kinds.end() ? kLANUnknown : it->second;
  };
  std::vector<std::string> out;
  std::vector<std::string> rest;
  bool first_found = false;
  for (const Relay& r : relays) {
    // Tested before the filters, so a skipped, cooling or off-subnet first still gets in. It is
    // held back until the end, or the LAN relays would land ahead of it.
    if (!first.empty() && r.id == first) {
      first_found = true;
      continue;
    }
    if (r.skip || Cooling(r, now)) continue;
    const LANKind k = kind(r.id);
    if (k == kOffSubnet) continue;
    (k == kLAN ? out : rest).push_back(r.id);
  }
  out.insert(out.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  if (first_found) out.insert(out.begin(), std::string(first));
  return out;
}

std::vector<std::string> State::EffectiveOrder(base::Time now, std::string_view first) const {
  return EffectiveOrder(now, LANKinds{}, first);
}

std::optional<std::string> State::ForceCandidateKind(base::Time now, const LANKinds& kinds) const {
  (void)now;  // the earliest end wins whether or not it has passed
  const Relay* best = nullptr;
  for (const Relay& r : relays) {
    auto it = kinds.find(r.id);
    if (r.skip || (it != kinds.end() && it->second == kOffSubnet)) continue;
    // The zero time sorts before any real end, so a relay without a cool-down wins. Strict Before
    // keeps the earlier row on a tie.
    if (best == nullptr || r.cooldown_until.Before(best->cooldown_until)) best = &r;
  }
  if (best == nullptr) return std::nullopt;
  return best->id;
}

std::string State::FallbackRelay(base::Time now) const {
  const std::vector<std::string> order = EffectiveOrder(now, "");
  // One full pass per state, so a reachable relay further down beats an untested one above it.
  for (std::string_view want : {kObservedReachable, kObservedUntested}) {
    for (const std::string& id : order) {
      // Only a relay recorded as untested counts here, not one never observed.
      if (const Relay* r = Find(id); r != nullptr && r->observed == want) return id;
    }
  }
  return order.empty() ? std::string() : order.front();
}

void State::MarkFailure(std::string_view id, base::Time now) {
  if (Relay* r = Find(id)) {
    r->cooldown_until = now.Add(kFailureCooldown);
    r->observed = std::string(kObservedUnreachable);
  }
}

std::vector<std::string> State::TakeLapsed(base::Time now) {
  std::vector<std::string> lapsed;
  for (Relay& r : relays) {
    // The zero test keeps relays that had no cool-down out of the result.
    if (!r.cooldown_until.IsZero() && !r.cooldown_until.After(now)) {
      r.cooldown_until = base::Time();
      lapsed.push_back(r.id);
    }
  }
  return lapsed;
}

void State::MoveUp(int i) {
  if (i > 0 && i < static_cast<int>(relays.size())) std::swap(relays[i - 1], relays[i]);
}

void State::MoveDown(int i) {
  if (i >= 0 && i + 1 < static_cast<int>(relays.size())) std::swap(relays[i], relays[i + 1]);
}

base::Error State::ToggleSkip(int i) {
  if (i < 0 || i >= static_cast<int>(relays.size())) return {};
  Relay& r = relays[i];
  // Checked only when switching off: r is enabled and the count is 1, so r is the last one.
  if (!r.skip && enabledCount() == 1) return ErrLastEnabled;
  r.skip = !r.skip;
  return {};
}

void State::SetPick(std::string_view id, std::string_view pick) {
  if (Relay* r = Find(id)) r->pick = std::string(pick);
}

std::string State::PickFor(std::string_view id) const {
  const Relay* r = Find(id);
  return r != nullptr ? r->pick : std::string();
}

void State::ClearCooldown(std::string_view id) {
  if (Relay* r = Find(id)) r->cooldown_until = base::Time();
}

void State::MarkReachable(std::string_view id) {
  if (Relay* r = Find(id)) {
    r->cooldown_until = base::Time();
    r->observed = std::string(kObservedReachable);
  }
}

int State::enabledCount() const {
  return static_cast<int>(std::count_if(relays.begin(), relays.end(), [](const Relay& r) { return !r.skip; }));
}

// Ids are matched whole, so a result for an id not in the list changes nothing.
void State::ApplyProbe(const std::vector<ProbeResult>& results, base::Time now) {
  for (const ProbeResult& p : results) {
    if (p.state == "ok") {
      MarkReachable(p.id);
    } else if (p.state == "error") {
      MarkFailure(p.id, now);
    }
  }
}

void State::Precheck(const std::map<std::string, std::vector<std::string>>& lan, const Networks& networks) {
  for (Relay& r : relays) {
    auto it = lan.find(r.id);
    // Without LAN URLs there is nothing to judge by, so the earlier observation stands.
    if (it == lan.end() || it->second.empty()) continue;
    if (!LANPlausible(it->second, networks)) r.observed = std::string(kObservedUnreachable);
  }
}

}  // namespace vantel::relay_pref
