// Gateway and box selectors over the matrix and the configuration.
#include "cli/internal/routes/box_select/selectors.h"

#include <algorithm>
#include <functional>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/routes/box_select/internal.h"
#include "cli/internal/routes/quillane_matrix/matrix_load.h"

namespace vantel::box_select {

using internal::Program;

using client_config::IsHexLike;
using client_config::kLocalRoute;
using client_config::kNameFromBox;

namespace {

// Keeps the order in which the matrix lists its gateways. The ids are moved out of the list, so
// the test has to run before the move, while id still holds its text.
std::vector<std::string> GatewaysWhere(const Matrix& matrix, const std::function<bool(const std::string&)>& test) {
  std::vector<std::string> out;
  for (std::string& id : matrix.Gateways()) {
    if (test(id)) out.push_back(std::move(id));
  }
  return out;
}

bool Contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

// The first source that is set wins, so a local box with a gateway fingerprint is keyed by that
// fingerprint and not by "local". A box with none of the four yields "", which callers must treat
// as no route.
std::string BoxRouteKey(const BoxPref& box) {
  if (!box.GatewayFP.empty()) return box.GatewayFP;
  if (box.Local) return std::string(kLocalRoute);
  if (!box.PinnedHost.empty()) return box.PinnedHost;
  if (!box.SSHHosts.empty()) return box.SSHHosts.front();
  return std::string();
}

bool OperatorLabelMatches(std::string_view gateway, std::string_view selector, const Config& cfg) {
  const BoxPref* box = cfg.BoxFor(gateway);
  // A name reported by the box's daemon is not a label the operator gave. It is left to
  // BoxAliasMatches, since a hit here would stop MatchGateways from trying the relay's names.
  if (box != nullptr && box->NameFrom == kNameFromBox) return false;
  const std::string name = cfg.OwnGatewayName(gateway);
  return !name.empty() && base::strings::EqualFold(name, selector);
}

bool BoxAliasMatches(std::string_view gateway, std::string_view selector, const Config& cfg) {
  const BoxPref* box = cfg.BoxFor(gateway);
  // Hex-like words and "local" already mean a fingerprint prefix and the local route, so a box
  // that reports such a name cannot claim them through its aliases.
  if (box == nullptr || IsHexLike(selector) || base::strings::EqualFold(selector, kLocalRoute)) return false;
  if (box->NameFrom == kNameFromBox && base::strings::EqualFold(box->Name, selector)) return true;
  for (const std::string& a : box->Aliases) {
    if (base::strings::EqualFold(a, selector)) return true;
  }
  for (const std::string& m : box->MergedNames) {
    if (base::strings::EqualFold(m, selector)) return true;
  }
  return false;
}

std::vector<std::string> MatchGateways(std::string_view selector, const Matrix* matrix, const Config& cfg) {
  if (matrix == nullptr || selector.empty()) return {};
  const std::string lower = base::strings::ToLower(selector);
  auto prefixed = [&](const std::string& id) { return base::strings::HasPrefix(base::strings::ToLower(id), lower); };
  // For a hex-like word ids beat names, but only if some id matches. In the tests "3f" returns two
  // gateways right here, while "cafe" starts no id and goes on to the operator's label.
  if (IsHexLike(selector)) {
    std::vector<std::string> ids = GatewaysWhere(*matrix, prefixed);
    if (!ids.empty()) return ids;
  }
  std::vector<std::string> ids =
      GatewaysWhere(*matrix, [&](const std::string& id) { return OperatorLabelMatches(id, selector, cfg); });
  if (ids.empty()) {
    ids = GatewaysWhere(*matrix, [&](const std::string& id) {
      const std::string name = matrix->GatewayName(id);
      return !name.empty() && base::strings::EqualFold(name, selector);
    });
  }
  // Alias hits are added to the name hits instead of serving as a fallback, so a word that is one
  // gateway's label and another's alias yields both and counts as ambiguous. Contains keeps a
  // gateway found both ways from being counted twice.
  for (std::string& id : GatewaysWhere(*matrix, [&](const std::string& id) {
         return BoxAliasMatches(id, selector, cfg);
       })) {
    if (!Contains(ids, id)) ids.push_back(std::move(id));
  }
  // This serves words that are not hex-like; a hex-like word arriving here has already failed the
  // same prefix test.
  if (ids.empty()) ids = GatewaysWhere(*matrix, prefixed);
  return ids;
}

GatewayMatch ResolveGatewaySelector(std::string_view selector, const Matrix* matrix, const Config& cfg) {
  std::vector<std::string> ids = MatchGateways(selector, matrix, cfg);
  // No match and several matches both leave the id empty, so callers tell them apart by the count.
  if (ids.size() == 1) return {ids.front(), 1};
  return {"", static_cast<int>(ids.size())};
}

std::vector<std::string> MatchBoxes(std::string_view selector, const Config& cfg) {
  std::vector<std::string> keys;
  if (selector.empty()) return keys;
  const std::string lower = base::strings::ToLower(selector);
  for (const BoxPref* box : cfg.Boxes()) {
    if (base::strings::ToLower(box->DisplayName()) != lower && base::strings::ToLower(box->FingerprintName()) != lower) continue;
    std::string key = BoxRouteKey(*box);
    // A box without a route key is dropped, so the result can be shorter than the number of boxes
    // bearing the name.
    if (!key.empty()) keys.push_back(std::move(key));
  }
  return keys;
}

bool MatchLocalBox(std::string_view selector, const Config& cfg) {
  if (selector.empty() || cfg.Gateways.count(std::string(kLocalRoute)) == 0) return false;
  if (selector == kLocalRoute) return true;
  const BoxPref* box = cfg.BoxFor(kLocalRoute);
  if (box != nullptr && box->HasName(selector)) return true;
  const std::string name = cfg.GatewayName(kLocalRoute);
  if (!name.empty() && base::strings::EqualFold(name, selector)) return true;
  const std::string fp = cfg.LocalBoxFP();
  // A prefix needs at least four characters to name this machine: "9C2E" does, "9c2" does not.
  // Only the selector is lowercased, so the match relies on a lower-case stored fingerprint.
  return !fp.empty() && selector.size() >= 4 && base::strings::HasPrefix(fp, base::strings::ToLower(selector));
}

bool LocalOwnsGateway(std::string_view gateway, const Config& cfg) {
  if (gateway == kLocalRoute) return false;
  const BoxPref* box = cfg.BoxFor(gateway);
  return box != nullptr && box->Local && LocalEnrolled(cfg);
}

GatewayMatch ResolveBoxSelector(std::string_view selector, const Matrix* matrix, const Config& cfg) {
  GatewayMatch m = ResolveGatewaySelector(selector, matrix, cfg);
  if (!MatchLocalBox(selector, cfg)) return m;
  // The local box can also be listed by the relay, where the same word finds its gateway. If that
  // is the sole match, both are one machine and the answer is "local" with count 1. If the single
  // gateway is another box's, the local box is added to it, giving 1 + 1 = 2 and no id.
  if (m.count == 0 || (m.count == 1 && LocalOwnsGateway(m.id, cfg))) return {std::string(kLocalRoute), 1};
  return {"", m.count + 1};
}

std::string AmbiguousSelectorRefusal(const SelectorAmbiguity& a) {
  const std::string prog(build_channel::Names().Client);
  if (a.kind == kAmbiguousBoxes) {
    return base::Sprintf("ambiguous box name %q — matches %d boxes (%s); name one of those, or rename a box in '%s gw'",
                         a.selector, a.count, base::strings::Join(a.candidates, ", "), prog);
  }
  return base::Sprintf("ambiguous gateway %q — matches %d gateways (see '%s gateways list')", a.selector, a.count,
                       prog);
}

std::optional<std::string> ChooseConfiguredGateway(std::string_view word, const Config& cfg) {
  if (!word.empty()) {
    if (cfg.HasRoute(word)) return std::string(word);
    // An unknown word ends here instead of falling through, so a mistyped name never selects the
    // last gateway.
    return std::nullopt;
  }
  // The remembered gateway may no longer be a route, hence the second check; a stale one falls
  // through to the single-route case.
  if (!cfg.LastGateway.empty() && cfg.HasRoute(cfg.LastGateway)) return cfg.LastGateway;
  std::vector<std::string> routes = cfg.ConfiguredRoutes();
  if (routes.size() == 1) return routes.front();
  return std::nullopt;
}

std::string CurrentGatewayFP(const std::string& tool, const Config& cfg) {
  auto m = quillane_matrix::LoadRelayMatrix(tool);
  if (!m.ok() || !*m) return std::string();
  std::vector<std::string> ids = (*m)->Gateways();
  if (ids.empty()) return std::string();
  // A lone gateway wins even if LastGateway names another. With several, LastGateway counts only
  // while the matrix still lists it.
  if (ids.size() == 1) return ids.front();
  if (!cfg.LastGateway.empty() && Contains(ids, cfg.LastGateway)) return cfg.LastGateway;
  return (*m)->DefaultGateway();
}

bool LocalEnrolled(const Config& cfg) { return cfg.LocalEnrolled(); }

std::string MatchSSHGatewayKey(std::string_view word, const Config& cfg) {
  for (const auto& [key, entry] : cfg.Gateways) {
    // Returns the key as the configuration spells it, not as typed, so the result can be used to
    // look up the entry.
    if (entry.Kind == "ssh" && base::strings::EqualFold(key, word)) return key;
  }
  return std::string();
}

}  // namespace vantel::box_select
