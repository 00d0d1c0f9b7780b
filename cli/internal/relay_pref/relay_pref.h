// This client's view of one gateway's relays: their order, the ones the
// user skipped, the one chosen, cool-downs and what was last observed, kept
// per gateway in <user folder>/relays.d/<gateway key>.json. This build holds
// what address resolution needs: loading a gateway's file, the relay to fall
// back on, and the one-time move of the older single file into per-gateway
// files. Pure values plus file reads; no lock of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "base/timefmt.h"

namespace vantel::relay_pref {

inline constexpr std::string_view kObservedUntested = "untested";
inline constexpr std::string_view kObservedReachable = "reachable";
inline constexpr std::string_view kObservedUnreachable = "unreachable";

struct Relay {
  std::string id;
  bool skip = false;
  std::string cooldown_until;  // RFC 3339 with fractional seconds; empty: none
  std::string observed;        // untested, reachable, unreachable; empty reads untested
  std::string pick;            // the face to dial; empty: the relay's own address
  friend bool operator==(const Relay&, const Relay&) = default;
};
VANTEL_JSON(Relay, (id, "id"), (skip, "skip", base::json::omitempty),
            (cooldown_until, "cooldown_until", base::json::omitempty),
            (observed, "observed", base::json::omitempty), (pick, "pick", base::json::omitempty))

struct State {
  std::vector<Relay> relays;  // priority order, dialled first to last
  std::string pinned;         // the older single file's chosen relay, read only when migrating

  // The relays to dial at now, first (when listed) ahead of the rest: skipped
  // and cooling relays are left out, first is kept whatever it is.
  std::vector<std::string> EffectiveOrder(base::Time now, std::string_view first) const;
  // Of EffectiveOrder(now, ""): the first observed reachable, else the first
  // observed untested, else the first; empty when none is left.
  std::string FallbackRelay(base::Time now) const;
};

// The per-user folder the files live in.
std::string DefaultDir();
// <dir>/relays.d/<gateway>.json (relays.beta.d on the beta channel).
std::string GatewayPath(std::string_view dir, std::string_view gateway);

// A gateway's state and chosen relay. A missing file is an empty state; one
// that does not parse is an empty state and "relay_pref: parse <path>: <why>".
struct Loaded {
  State state;
  std::string chosen;
};
base::Result<Loaded> LoadGateway(std::string_view dir, std::string_view gateway);

// Writes the gateway's file atomically (mode 0600, its folder made 0700).
base::Error SaveGateway(std::string_view dir, std::string_view gateway, const State& state, std::string_view chosen);

// Moves the older single file <dir>/relays.json (relays.beta.json) into
// per-gateway files, never overwriting one that exists, then renames it to
// <name>.migrated. No older file: nothing to do. On an error the older file
// stays, so the next run tries again.
base::Error MigrateFlat(std::string_view dir);

}  // namespace vantel::relay_pref
