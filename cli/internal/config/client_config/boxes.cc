// Lookups and small edits on the boxes and gateway entries of Config.
#include <algorithm>
#include <set>

#include "base/strings.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/config_internal.h"
#include "core/protocol/address.h"
#include "core/protocol/instance_id.h"

namespace vantel::client_config {

namespace strings = base::strings;
namespace instance_id = protocol::instance_id;

namespace {

bool Contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The list order of Boxes(): the local box first, then by lower-case label,
// then by id.
bool ListedBefore(const BoxPref& a, std::string_view a_label, const BoxPref& b, std::string_view b_label) {
  if (a.Local != b.Local) return a.Local;
  if (a_label != b_label) return a_label < b_label;
  // Settles equal labels by id, since std::sort is not stable and would otherwise leave their
  // order open.
  return a.ID < b.ID;
}

// The box that comes first in list order among those that match, found
// in one pass without sorting every box: lookups run once per row of
// every listing.
template <class Match>
const BoxPref* FirstListedIn(const std::map<std::string, BoxPref>& boxes, Match match) {
  const BoxPref* best = nullptr;
  std::string best_label;
  for (const auto& [id, b] : boxes) {
    if (!match(b)) continue;
    std::string label = strings::ToLower(b.DisplayName());
    // The best label is kept beside its box, so a label is lowered once per matching box and not
    // again for every comparison.
    if (best == nullptr || ListedBefore(b, label, *best, best_label)) {
      best = &b;
      best_label = std::move(label);
    }
  }
  return best;
}

}  // namespace

// --- list order and lookups ------------------------------------------------------

std::vector<const BoxPref*> Config::Boxes() const {
  // Holds the lowered label next to the box, so the sort does not build it anew in its
  // comparisons.
  struct Entry {
    const BoxPref* box;
    std::string label;
  };
  std::vector<Entry> entries;
  entries.reserve(BoxSet.size());
  for (const auto& [id, b] : BoxSet) entries.push_back({&b, strings::ToLower(b.DisplayName())});
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return ListedBefore(*a.box, a.label, *b.box, b.label); });
  std::vector<const BoxPref*> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.push_back(e.box);
  return out;
}

// Takes the order from the const overload and casts the const away, which is allowed because this
// overload runs on a non-const Config. The pointers lead into BoxSet and last until their box is
// erased.
std::vector<BoxPref*> Config::Boxes() {
  std::vector<BoxPref*> out;
  for (const BoxPref* b : std::as_const(*this).Boxes()) out.push_back(const_cast<BoxPref*>(b));
  return out;
}

const BoxPref* Config::FirstListed(const std::function<bool(const BoxPref&)>& match) const {
  return FirstListedIn(BoxSet, match);
}

BoxPref* Config::FirstListed(const std::function<bool(const BoxPref&)>& match) {
  return const_cast<BoxPref*>(std::as_const(*this).FirstListed(match));
}

// Makes two passes: a route key match in any box beats a host fingerprint match, even when the
// fingerprint's box lists earlier. The fingerprint is compared without regard to case. Null means
// no box, also for an empty key.
const BoxPref* Config::BoxFor(std::string_view key) const {
  if (key.empty()) return nullptr;
  if (const BoxPref* b = FirstListedIn(BoxSet, [key](const BoxPref& b) { return b.Answers(key); })) return b;
  return FirstListedIn(BoxSet,
                       [key](const BoxPref& b) { return !b.HostFP.empty() && strings::EqualFold(b.HostFP, key); });
}

BoxPref* Config::BoxFor(std::string_view key) { return const_cast<BoxPref*>(std::as_const(*this).BoxFor(key)); }

std::vector<const BoxPref*> Config::BoxesMarked(std::string_view mark) const {
  std::vector<const BoxPref*> out;
  if (mark.empty()) return out;
  for (const BoxPref* b : Boxes()) {
    if (Contains(b->Marks, mark)) out.push_back(b);
  }
  return out;
}

// The set sorts the keys and drops duplicates: a box with gateway "g" and a Gateways entry "g"
// give one "g".
std::vector<std::string> Config::ConfiguredRoutes() const {
  std::set<std::string> keys;
  for (const auto& [id, b] : BoxSet) {
    for (std::string& k : b.RouteKeys()) {
      if (!k.empty()) keys.insert(std::move(k));
    }
  }
  for (const auto& [route, gw] : Gateways) keys.insert(route);
  return {keys.begin(), keys.end()};
}

// Stricter than BoxFor in that a host fingerprint alone is no route, and wider in that a Gateways
// entry counts without any box.
bool Config::HasRoute(std::string_view key) const {
  if (key.empty()) return false;
  for (const auto& [id, b] : BoxSet) {
    if (b.Answers(key)) return true;
  }
  return Gateways.count(std::string(key)) != 0;
}

// The first box in list order that answers the key decides, ahead of any Gateways entry. The bool
// is needed because a gateway route has an empty kind, which would otherwise look like an unknown
// route.
std::pair<std::string, bool> Config::RouteKind(std::string_view key) const {
  if (!key.empty()) {
    for (const BoxPref* b : Boxes()) {
      if (!b->Answers(key)) continue;
      // Comes before the ssh answer, so a local box that also has an ssh host "local" is still
      // "local". Without the flag, the same host makes the route "ssh".
      if (key == kLocalRoute && b->Local) return {"local", true};
      if (key == b->GatewayFP) return {"", true};
      return {"ssh", true};
    }
  }
  if (auto it = Gateways.find(std::string(key)); it != Gateways.end()) return {it->second.Kind, true};
  return {"", false};
}

// Prefers the identity of the box answering the local route, then falls back to a fingerprint
// derived from the instance id stored for that route.
std::string Config::LocalBoxFP() const {
  if (const BoxPref* b = BoxFor(kLocalRoute)) {
    if (std::string fp = b->IdentityFP(); !fp.empty()) return fp;
  }
  return protocol::HostFP(GatewayInstanceID(kLocalRoute));
}

// Tests the kind as well as the entry, since SetGatewayInstanceID can create an entry for the
// local route that has no kind.
bool Config::LocalEnrolled() const {
  auto it = Gateways.find(std::string(kLocalRoute));
  return it != Gateways.end() && it->second.Kind == kLocalRoute;
}

std::string Config::OwnBoxID() const {
  if (!LocalEnrolled()) return "";
  const BoxPref* box = BoxFor(kLocalRoute);
  return box != nullptr ? box->ID : "";
}

// Passes over the box's gateway fingerprint, unlike LocalBoxFP: with GatewayFP "gfp" and no
// HostFP, that one gives "gfp" while this one goes on to the instance id.
std::string Config::LocalRavudidFP() const {
  if (const BoxPref* b = BoxFor(kLocalRoute); b != nullptr && !b->HostFP.empty()) return b->HostFP;
  return protocol::HostFP(GatewayInstanceID(kLocalRoute));
}

// Ids recorded on the box win outright. Only when it has none are they gathered from the Gateways
// entries under its route keys, without duplicates and in the order of those keys.
std::vector<std::string> Config::BoxInstances(const BoxPref& box) const {
  if (!box.InstanceIDs.empty()) return box.InstanceIDs;
  std::vector<std::string> out;
  for (const std::string& key : box.RouteKeys()) {
    auto it = Gateways.find(key);
    if (it == Gateways.end() || it->second.InstanceID.empty() || Contains(out, it->second.InstanceID)) continue;
    out.push_back(it->second.InstanceID);
  }
  return out;
}

// Searches the recorded ids of all boxes before the ids derived from gateway entries, so a box
// that recorded the id wins over an earlier one whose route entry merely carries it.
BoxPref* Config::BoxForInstance(std::string_view id) {
  if (!instance_id::Valid(id)) return nullptr;
  const std::vector<BoxPref*> boxes = Boxes();
  for (BoxPref* b : boxes) {
    if (Contains(b->InstanceIDs, id)) return b;
  }
  for (BoxPref* b : boxes) {
    if (Contains(BoxInstances(*b), id)) return b;
  }
  return nullptr;
}

// A known instance id beats the route, even when the route leads to another box; the route decides
// alone only when id is empty.
BoxPref* Config::ResolveBox(std::string_view route, std::string_view id) {
  if (id.empty()) return BoxFor(route);
  if (BoxPref* b = BoxForInstance(id)) return b;
  // BoxForInstance returns null for malformed and for unknown ids alike. This sorts out the
  // malformed ones, so that the route cannot settle them below.
  if (!instance_id::Valid(id)) return nullptr;
  // A box that already knows other daemon instances does not take in a new
  // one through its route key alone.
  BoxPref* b = BoxFor(route);
  if (b != nullptr && BoxInstances(*b).empty()) return b;
  return nullptr;
}

// --- edits ---------------------------------------------------------------------

BoxPref* Config::addBox(BoxPref box) {
  // Copied first, because box is moved into the map in the same call that needs the key.
  std::string id = box.ID;
  // Would replace a box with the same id, so NewBox draws a free one beforehand. The returned
  // pointer stays valid while other boxes are added.
  auto [it, inserted] = BoxSet.insert_or_assign(std::move(id), std::move(box));
  return &it->second;
}

BoxPref* Config::NewBox(std::string_view name) {
  // Ids are 32 random bits: a draw that hits an existing box is drawn again,
  // so a new box never replaces one.
  std::string id = newBoxID();
  while (boxIDTaken(id)) id = newBoxID();
  // NameFrom stays empty; a caller that knows where the name came from sets it afterwards, as
  // AdoptLocal does.
  return addBox(BoxPref{.ID = std::move(id), .Name = std::string(name)});
}

bool Config::AdoptStanzas(const std::vector<ssh_config::Stanza>& stanzas) {
  bool added = false;
  AnsweredKeys held(BoxSet);
  for (const ssh_config::Stanza& s : stanzas) {
    // An alias that begins with a dash would reach ssh as an option.
    if (s.Wildcard || s.Alias.empty() || s.Alias.front() == '-' || held.Has(s.Alias) || routeHeld(s.Alias)) {
      continue;
    }
    BoxPref* b = NewBox("");
    b->SSHHosts = {s.Alias};
    // Adds the new box's keys at once, so a second stanza with the same alias in this call is
    // passed over.
    held.Add(*b);
    added = true;
  }
  return added;
}

bool Config::AdoptGateways(const std::vector<std::string>& fingerprints) {
  bool added = false;
  AnsweredKeys held(BoxSet);
  for (const std::string& fp : fingerprints) {
    if (fp.empty() || held.Has(fp) || routeHeld(fp)) continue;
    // Left unnamed, which is what lets NameGatewayBoxes fill in a name later.
    BoxPref* b = NewBox("");
    b->GatewayFP = fp;
    held.Add(*b);
    added = true;
  }
  return added;
}

// Does nothing when any box already answers the local route, even one that has "local" merely as
// an ssh host.
bool Config::AdoptLocal(std::string_view host_name) {
  if (BoxFor(kLocalRoute) != nullptr || routeHeld(kLocalRoute)) return false;
  BoxPref* b = NewBox(host_name);
  b->Local = true;
  if (!host_name.empty()) b->NameFrom = std::string(kNameFromHost);
  return true;
}

// Names only boxes that have a gateway, are not local and have no name yet. An empty answer leaves
// the box unnamed, so a later call asks again. lookup runs while BoxSet is being walked and must
// not erase boxes from it.
bool Config::NameGatewayBoxes(const std::function<std::string(std::string_view gateway_fp)>& lookup) {
  bool changed = false;
  for (auto& [id, b] : BoxSet) {
    if (b.Local || b.GatewayFP.empty() || !b.Name.empty()) continue;
    std::string name = lookup(b.GatewayFP);
    if (name.empty()) continue;
    b.Name = std::move(name);
    b.NameFrom = std::string(kNameFromQuillane);
    changed = true;
  }
  return changed;
}

// Returns true only when the id was added, so a repeated call reports no change. A box that
// already knows another instance gets no new one, because ResolveBox then gives null.
bool Config::RecordBoxInstance(std::string_view route, std::string_view id) {
  if (route.empty() || !instance_id::Valid(id)) return false;
  BoxPref* b = ResolveBox(route, id);
  // ResolveBox may have found the box through a gateway entry, in which case the id is not in
  // InstanceIDs yet and is added below.
  if (b == nullptr || Contains(b->InstanceIDs, id)) return false;
  b->InstanceIDs.emplace_back(id);
  return true;
}

// A command that is blank after trimming removes the entry instead of storing an empty one.
void Config::SetTrellLaunch(std::string_view app, std::string_view command) {
  std::string cmd = strings::TrimSpace(command);
  if (cmd.empty()) {
    TrellLaunch.erase(std::string(app));
    return;
  }
  TrellLaunch[std::string(app)] = std::move(cmd);
}

// --- gateway entries -------------------------------------------------------------

std::string Config::GatewayInstanceID(std::string_view route) const {
  auto it = Gateways.find(std::string(route));
  return it == Gateways.end() ? std::string() : it->second.InstanceID;
}

// Creates the entry when it is missing, whereas SetDiscoveredSocket ignores an unknown route.
void Config::SetGatewayInstanceID(std::string_view route, std::string_view id) {
  Gateways[std::string(route)].InstanceID = std::string(id);
}

bool Config::GatewayPinned(std::string_view route) const {
  auto it = Gateways.find(std::string(route));
  return it != Gateways.end() && it->second.Pinned;
}

std::string Config::DiscoveredSocket(std::string_view route) const {
  auto it = Gateways.find(std::string(route));
  return it == Gateways.end() ? std::string() : it->second.DiscoveredSocket;
}

std::string Config::EffectiveRemoteSocket(std::string_view alias) const {
  auto it = Gateways.find(std::string(alias));
  if (it == Gateways.end()) return "";
  return !it->second.Socket.empty() ? it->second.Socket : it->second.DiscoveredSocket;
}

void Config::SetDiscoveredSocket(std::string_view route, std::string_view socket) {
  if (auto it = Gateways.find(std::string(route)); it != Gateways.end()) it->second.DiscoveredSocket = socket;
}

void Config::ForgetDiscoveredSocket(std::string_view route) {
  if (auto it = Gateways.find(std::string(route)); it != Gateways.end()) it->second.DiscoveredSocket.clear();
}

void Config::SetGatewayPinned(std::string_view route, bool pinned) {
  if (route.empty()) return;
  const std::string key(route);
  auto it = Gateways.find(key);
  if (it == Gateways.end()) {
    // Unpinning an absent route must not create an entry for it.
    if (!pinned) return;
    it = Gateways.emplace(key, GatewayPref{}).first;
  }
  it->second.Pinned = pinned;
  // May erase the entry, so the iterator must not be used after this call. An entry that still
  // holds something else, such as an instance id, stays.
  deleteGatewayIfEmpty(key);
}

}  // namespace vantel::client_config
