// Box keys, box-name routes and the start-up resolution of the box word.
#include "cli/internal/routes/box_select/box_keys.h"

#include <algorithm>

#include "base/strings.h"
#include "cli/internal/sessions/local_session/local_session_instance.h"

namespace vantel::box_select {

using client_config::IsHexLike;
using client_config::kLocalRoute;

ReachableFn& ReachabilityStep() {
  static ReachableFn fn = [](const std::string&) { return false; };
  return fn;
}

namespace {

constexpr std::size_t kGatewayPrefixDigits = 16;

std::string FirstHost(const BoxPref& box) {
  if (!box.PinnedHost.empty()) return box.PinnedHost;
  return box.SSHHosts.empty() ? std::string() : box.SSHHosts.front();
}

}  // namespace

std::vector<const BoxPref*> BoxesForKey(std::string_view key, const Config& cfg) {
  if (key.empty()) return {};
  if (auto it = cfg.BoxSet.find(std::string(key)); it != cfg.BoxSet.end()) return {&it->second};
  std::vector<const BoxPref*> boxes = cfg.Boxes();
  if (IsHexLike(key)) {
    for (const BoxPref* b : boxes) {
      if (!b->HostFP.empty() && base::strings::EqualFold(b->HostFP, key)) return {b};
    }
  }
  if (key.size() != kGatewayPrefixDigits || !IsHexLike(key)) return {};
  const std::string lower = base::strings::ToLower(key);
  std::vector<const BoxPref*> candidates;
  for (const BoxPref* b : boxes) {
    if (b->GatewayFP.size() > kGatewayPrefixDigits && base::strings::HasPrefix(base::strings::ToLower(b->GatewayFP), lower)) {
      candidates.push_back(b);
    }
  }
  if (candidates.size() != 1) return candidates;
  // One candidate is believed only when the daemon instance behind its
  // gateway leads back to a box.
  const std::string& gw = candidates.front()->GatewayFP;
  const std::string instance = local_session::routeInstanceFrom(gw, cfg);
  // ResolveBox only looks; it is non-const because it hands out a box to edit.
  const BoxPref* box = const_cast<Config&>(cfg).ResolveBox(gw, instance);
  if (box == nullptr) return {};
  return {box};
}

BoxKeyRoute BoxKeyRouteFor(std::string_view key, const Config& cfg) {
  if (key.empty() || !MatchSSHGatewayKey(key, cfg).empty()) return {};
  std::vector<const BoxPref*> boxes = BoxesForKey(key, cfg);
  BoxKeyRoute r;
  if (boxes.size() > 1) {
    for (const BoxPref* b : boxes) r.candidates.push_back(BoxRouteKey(*b));
  } else if (boxes.size() == 1) {
    r.route = BoxCurrentRoute(*boxes.front(), ReachabilityStep());
  }
  return r;
}

std::string BoxCurrentRoute(const BoxPref& box, const ReachableFn& reachable) {
  if (box.Local) return std::string(kLocalRoute);
  if (box.Pinned || !box.Transport.empty()) {
    std::string fixed;
    if (box.Transport == "ssh") fixed = FirstHost(box);
    else if (box.Transport == "quillane") fixed = box.GatewayFP;
    if (!fixed.empty()) return fixed;
  }
  // Hosts one after another: each unreachable one costs the probe's time.
  if (!box.PinnedHost.empty() && reachable(box.PinnedHost)) return box.PinnedHost;
  for (const std::string& h : box.SSHHosts) {
    if (h != box.PinnedHost && reachable(h)) return h;
  }
  if (!box.GatewayFP.empty()) return box.GatewayFP;
  return FirstHost(box);
}

BoxKeySelection BoxKeySelectionFor(std::string_view key, const Config& cfg) {
  BoxKeyRoute r = BoxKeyRouteFor(key, cfg);
  BoxKeySelection s;
  if (!r.route.empty()) {
    s.route = r.route;
    s.count = 1;
    s.decided = true;
    s.ambiguity = {std::string(key), 1, kAmbiguousBoxes, {}};
    return s;
  }
  if (r.candidates.size() < 2) return s;
  s.count = static_cast<int>(r.candidates.size());
  s.decided = true;
  s.ambiguity = {std::string(key), s.count, kAmbiguousBoxes, std::move(r.candidates)};
  return s;
}

const BoxPref* SoleBoxNamed(std::string_view word, const Config& cfg) {
  const BoxPref* found = nullptr;
  for (const BoxPref* b : cfg.Boxes()) {
    if (!base::strings::EqualFold(b->DisplayName(), word) && !b->HasName(word)) continue;
    if (found != nullptr) return nullptr;
    found = b;
  }
  return found;
}

std::string BoxNameTransportRoute(std::string_view word, const Matrix* matrix, const Config& cfg) {
  if (word.empty() || IsHexLike(word) || base::strings::EqualFold(word, kLocalRoute)) return {};
  if (!MatchSSHGatewayKey(word, cfg).empty() || MatchLocalBox(word, cfg)) return {};
  const BoxPref* box = SoleBoxNamed(word, cfg);
  if (box == nullptr || box->Local || box->Transport != "ssh") return {};
  const std::string host = FirstHost(*box);
  if (host.empty()) return {};
  auto entry = cfg.Gateways.find(host);
  if (entry == cfg.Gateways.end() || entry->second.Kind != "ssh") return {};
  for (const std::string& gw : MatchGateways(word, matrix, cfg)) {
    if (gw != box->GatewayFP && gw != host) return {};  // the word names another gateway too
  }
  return host;
}

ResolvedGateway ResolveSelectedGateway(std::string_view selector, const Matrix* matrix, const Config& cfg) {
  ResolvedGateway r;
  if (!selector.empty()) {
    r.named = true;
    BoxKeySelection key = BoxKeySelectionFor(selector, cfg);
    if (key.decided) {
      r.gateway = key.route;
      r.matches = key.count;
      r.ambiguity = key.ambiguity;
      return r;
    }
    if (std::string host = BoxNameTransportRoute(selector, matrix, cfg); !host.empty()) {
      r.gateway = host;
      r.matches = 1;
      return r;
    }
    GatewayMatch m = ResolveGatewaySelector(selector, matrix, cfg);
    if (m.count == 1 && LocalOwnsGateway(m.id, cfg) && MatchLocalBox(selector, cfg)) {
      r.gateway = std::string(kLocalRoute);
      r.matches = 1;
      return r;
    }
    if (m.count == 0) {
      std::vector<std::string> boxes = MatchBoxes(selector, cfg);
      if (boxes.size() == 1) {
        r.gateway = boxes.front();
        r.matches = 1;
        return r;
      }
      if (boxes.size() > 1) {
        r.matches = static_cast<int>(boxes.size());
        r.ambiguity = {std::string(selector), r.matches, kAmbiguousBoxes, std::move(boxes)};
        return r;
      }
    }
    r.gateway = m.id;
    r.matches = m.count;
    if (m.count > 1) r.ambiguity = {std::string(selector), m.count, kAmbiguousGateways, {}};
    return r;
  }
  if (matrix == nullptr) return r;
  std::vector<std::string> ids = matrix->Gateways();
  if (ids.size() == 1) {
    r.gateway = ids.front();
  } else if (ids.size() > 1) {
    const bool remembered = !cfg.LastGateway.empty() && std::find(ids.begin(), ids.end(), cfg.LastGateway) != ids.end();
    if (remembered) {
      r.gateway = cfg.LastGateway;
    } else {
      r.gateway = matrix->DefaultGateway();
      r.pick = true;
    }
  }
  return r;
}

}  // namespace vantel::box_select
