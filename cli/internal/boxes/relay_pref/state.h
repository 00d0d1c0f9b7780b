// This client's view of one gateway's relays: their priority order, the ones
// the user skipped, the face picked for each, cool-downs after failures and
// what was last observed. A State is a pure value with no lock of its own:
// the relay selector owns one and calls these operations under its mutex.
// The per-gateway files are in store.h, the LAN classification in subnet.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "cli/internal/boxes/relay_pref/subnet.h"

namespace vantel::relay_pref {

inline constexpr std::string_view kObservedUntested = "untested";
inline constexpr std::string_view kObservedReachable = "reachable";
inline constexpr std::string_view kObservedUnreachable = "unreachable";

// How long a relay that failed a probe stays out of the dial order.
inline constexpr base::Duration kFailureCooldown = base::kHour;

// A relay against the local networks: no LAN address advertised, one of its
// LAN addresses on a local network, or LAN addresses none of which is.
using LANKind = std::uint8_t;
inline constexpr LANKind kLANUnknown = 0;
inline constexpr LANKind kLAN = 1;
inline constexpr LANKind kOffSubnet = 2;
using LANKinds = std::map<std::string, LANKind>;

// "at least one relay must stay enabled".
extern const base::Error& ErrLastEnabled;

struct Relay {
  std::string id;
  bool skip = false;
  base::Time cooldown_until;  // zero: none
  std::string observed;       // untested, reachable, unreachable; empty reads untested
  std::string pick;           // the face to dial; empty: the relay's own address
  friend bool operator==(const Relay&, const Relay&) = default;
};
VANTEL_JSON(Relay, (id, "id"), (skip, "skip", base::json::omitempty),
            (cooldown_until, "cooldown_until", base::json::omitempty),
            (observed, "observed", base::json::omitempty), (pick, "pick", base::json::omitempty))

// One relay's line of a probe report. The id may carry a gateway prefix
// ("gw/relay") until the report is scoped to one gateway.
struct ProbeResult {
  std::string id;
  std::string state;  // "ok" or "error"; other words are ignored
  std::string latency;
  std::string total_latency;
  std::string err;
  // The round trip: the total latency when it reads as a duration, else the
  // latency; none when neither does.
  std::optional<base::Duration> RoundTrip() const;
  friend bool operator==(const ProbeResult&, const ProbeResult&) = default;
};
VANTEL_JSON(ProbeResult, (id, "id"), (state, "state"), (latency, "latency", base::json::omitempty),
            (total_latency, "total_latency", base::json::omitempty), (err, "err", base::json::omitempty))

// Runs one probe of the relays.
class Prober {
 public:
  virtual ~Prober() = default;
  virtual base::Result<std::vector<ProbeResult>> Probe() = 0;
};

struct State {
  std::vector<Relay> relays;  // priority order, dialled first to last
  std::string pinned;         // the older single file's chosen relay, read only when migrating

  // Keeps the listed relays in their order, appends the new ones untested,
  // and unskips the first when every relay is skipped.
  void Sync(const std::vector<std::string>& ids);
  // The relays to dial at now: first (when listed) whatever it is, then the
  // LAN relays, then the rest; skipped, cooling and off-subnet relays are
  // left out. Without kinds no relay is LAN or off-subnet.
  std::vector<std::string> EffectiveOrder(base::Time now, const LANKinds& kinds, std::string_view first) const;
  std::vector<std::string> EffectiveOrder(base::Time now, std::string_view first) const;
  // The relay that would be tried when the effective order is empty: of the
  // relays neither skipped nor off-subnet, the one whose cool-down ends
  // first (none counts as earliest; ties go to the earlier row).
  std::optional<std::string> ForceCandidateKind(base::Time now, const LANKinds& kinds) const;
  // Of EffectiveOrder(now, ""): the first observed reachable, else the first
  // observed untested, else the first; empty when none is left.
  std::string FallbackRelay(base::Time now) const;
  // An hour of cool-down and "unreachable" for the first relay with the id.
  void MarkFailure(std::string_view id, base::Time now);
  // Clears every cool-down that has run out by now; their ids in row order.
  std::vector<std::string> TakeLapsed(base::Time now);
  // Swap a row with the one above / below; other indexes change nothing.
  void MoveUp(int i);
  void MoveDown(int i);
  // Flips row i's skip; ErrLastEnabled (and no change) for the only relay
  // not skipped. An index outside the list changes nothing.
  base::Error ToggleSkip(int i);
  void SetPick(std::string_view id, std::string_view pick);
  std::string PickFor(std::string_view id) const;
  void ClearCooldown(std::string_view id);
  // Cool-down cleared and "reachable".
  void MarkReachable(std::string_view id);
  int enabledCount() const;
  // "ok" marks the relay reachable, "error" fails it; nothing else counts.
  void ApplyProbe(const std::vector<ProbeResult>& results, base::Time now);
  // Marks "unreachable" (without a cool-down) every relay with LAN URLs of
  // which none lies on the networks.
  void Precheck(const std::map<std::string, std::vector<std::string>>& lan, const Networks& networks);

  Relay* Find(std::string_view id);
  const Relay* Find(std::string_view id) const;
  friend bool operator==(const State&, const State&) = default;
};

// Whether a relay's cool-down ends after now.
bool Cooling(const Relay& r, base::Time now);

}  // namespace vantel::relay_pref
