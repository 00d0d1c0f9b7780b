// Gateway and box selectors: the word a person types for a box (leading hex
// digits of its gateway fingerprint, a name they gave it, the relay's name,
// a name its daemon reported, "local") turned into route keys, counted, and
// phrased as a refusal when it matches more than one target. Pure functions
// of the word, the relay route matrix (may be null) and the configuration.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/quillane_matrix/gateway_name.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"

namespace vantel::box_select {

using client_config::BoxPref;
using client_config::Config;
using quillane_matrix::Matrix;

// What an ambiguous selector matched.
inline constexpr int kAmbiguousGateways = 0;
inline constexpr int kAmbiguousBoxes = 1;
struct SelectorAmbiguity {
  std::string selector;  // as typed, after any user part was split off
  int count = 0;
  int kind = kAmbiguousGateways;
  std::vector<std::string> candidates;  // the boxes' route keys; empty for gateways
  friend bool operator==(const SelectorAmbiguity&, const SelectorAmbiguity&) = default;
};

// A gateway id (only when exactly one matched) and the number of matches.
struct GatewayMatch {
  std::string id;
  int count = 0;
  friend bool operator==(const GatewayMatch&, const GatewayMatch&) = default;
};

// The route key that stands for a box: its gateway fingerprint, else "local"
// for the local box, else its pinned host, else its first ssh host, else "".
std::string BoxRouteKey(const BoxPref& box);

// The matrix's gateway ids matching the selector, in the matrix's order: hex
// prefixes first for a hex-like word, else operator labels (else the relay's
// names), then box aliases, then prefixes for any word.
std::vector<std::string> MatchGateways(std::string_view selector, const Matrix* matrix, const Config& cfg);
bool OperatorLabelMatches(std::string_view gateway, std::string_view selector, const Config& cfg);
bool BoxAliasMatches(std::string_view gateway, std::string_view selector, const Config& cfg);
GatewayMatch ResolveGatewaySelector(std::string_view selector, const Matrix* matrix, const Config& cfg);
// The route keys of the boxes whose label or fingerprint name is the selector.
std::vector<std::string> MatchBoxes(std::string_view selector, const Config& cfg);
// The selector names the local box (only once the local route is enrolled).
bool MatchLocalBox(std::string_view selector, const Config& cfg);
// The relay gateway leads to this machine, whose local route is enrolled.
bool LocalOwnsGateway(std::string_view gateway, const Config& cfg);
// The gateways verbs' resolution: "local" is preferred for the local box.
GatewayMatch ResolveBoxSelector(std::string_view selector, const Matrix* matrix, const Config& cfg);
// The refusal text of an ambiguous selector, without the program's name.
std::string AmbiguousSelectorRefusal(const SelectorAmbiguity& ambiguity);
// A known route key: the word itself, or for an empty word the last gateway,
// else the only configured route.
std::optional<std::string> ChooseConfiguredGateway(std::string_view word, const Config& cfg);
// The relay matrix's current gateway for this configuration; "" when the
// matrix cannot be read or lists none.
std::string CurrentGatewayFP(const std::string& tool, const Config& cfg);
// The gateway's display name and short key live with the matrix, where the
// relay selector also names its gateway.
using quillane_matrix::DisplayGatewayName;
using quillane_matrix::ShortGatewayKey;
// The local route is enrolled: the legacy entry "local" of kind "local".
bool LocalEnrolled(const Config& cfg);
// The legacy gateway key of kind "ssh" equal to the word ignoring case, else "".
std::string MatchSSHGatewayKey(std::string_view word, const Config& cfg);

}  // namespace vantel::box_select
