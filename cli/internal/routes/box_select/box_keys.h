// Box keys and box-name routes: words that name a box rather than a route
// (its id, its host fingerprint, the first 16 hex digits of its gateway
// fingerprint; the name of an ssh-transport box) turned into the one route
// to use now, and the start-up resolution of the box word.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/routes/box_select/selectors.h"

namespace vantel::box_select {

// Whether an ssh host answers on the network. The program installs its LAN
// probe (a TCP connect to the stanza's address within 0.4 s); until then no
// host counts as reachable.
using ReachableFn = std::function<bool(const std::string& host)>;
ReachableFn& ReachabilityStep();
class ScopedReachability {
 public:
  explicit ScopedReachability(ReachableFn fn) : saved_(ReachabilityStep()) { ReachabilityStep() = std::move(fn); }
  ~ScopedReachability() { ReachabilityStep() = std::move(saved_); }
  ScopedReachability(const ScopedReachability&) = delete;
  ScopedReachability& operator=(const ScopedReachability&) = delete;

 private:
  ReachableFn saved_;
};

// The boxes a key names: none, one, or several 16-digit-prefix candidates.
std::vector<const BoxPref*> BoxesForKey(std::string_view key, const Config& cfg);

// A route when the key names one box; else the candidates' route keys.
struct BoxKeyRoute {
  std::string route;
  std::vector<std::string> candidates;
};
BoxKeyRoute BoxKeyRouteFor(std::string_view key, const Config& cfg);

// The route key to use now for the box (may be empty); unpinned ssh hosts
// are tried one after another with reachable.
std::string BoxCurrentRoute(const BoxPref& box, const ReachableFn& reachable);

struct BoxKeySelection {
  std::string route;
  int count = 0;
  bool decided = false;  // false: the caller goes on to other selectors
  SelectorAmbiguity ambiguity;
};
BoxKeySelection BoxKeySelectionFor(std::string_view key, const Config& cfg);

// The one box the word names by label or name; null for none or several.
const BoxPref* SoleBoxNamed(std::string_view word, const Config& cfg);
// The ssh host of the ssh-transport box the word names, unless the word also
// matches another relay gateway; else "".
std::string BoxNameTransportRoute(std::string_view word, const Matrix* matrix, const Config& cfg);

// The start-up resolution of the box word.
struct ResolvedGateway {
  std::string gateway;
  bool named = false;
  int matches = 0;
  bool pick = false;
  SelectorAmbiguity ambiguity;
};
ResolvedGateway ResolveSelectedGateway(std::string_view selector, const Matrix* matrix, const Config& cfg);

}  // namespace vantel::box_select
