// Edits that move route keys between boxes or take them away: hosts, box
// removal and pruning, gateway merges and their dismissals, and the fold of
// legacy ssh entries into the program's ssh configuration file.
#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/ssh_config/ssh_config.h"

namespace vantel::client_config {

namespace {

// Removes every occurrence of host; true when the list changed.
bool eraseHost(BoxPref& box, std::string_view host) {
  return std::erase(box.SSHHosts, std::string(host)) > 0;
}

bool listsHost(const BoxPref& box, std::string_view host) {
  return std::find(box.SSHHosts.begin(), box.SSHHosts.end(), host) != box.SSHHosts.end();
}

}  // namespace

// Names each refusing box by display name and id, as in "web is the only host of ssh-transport box
// Web (aaaa0001)". It reads through the pointers in Boxes, so it must run while those boxes still
// exist.
std::string LastHostError::Text() const {
  std::vector<std::string> names;
  for (const BoxPref* b : Boxes) names.push_back(b->DisplayName() + " (" + b->ID + ")");
  return base::Sprintf("%s is the only host of ssh-transport box %s", Host, base::strings::Join(names, ", "));
}

// The route key check goes first because it also refuses an empty host, on which front() would be
// undefined.
base::Error ValidateSSHHost(std::string_view host) {
  VANTEL_TRY(ValidateRouteKey(host));
  if (host.front() == '-') {
    return base::Errorf("%w %q: it begins with a dash, so ssh would read it as an option", kErrUnsafeRouteKey, host);
  }
  return {};
}

// An unknown id is a no-op. Dismissals go with the box, both those that name its id and those
// about the gateway it held; a caller that has moved the gateway elsewhere clears GatewayFP first
// to keep the latter.
void Config::RemoveBox(std::string_view id) {
  auto it = BoxSet.find(std::string(id));
  if (it == BoxSet.end()) return;
  // Both strings are copied because the erase destroys the node they live in, and the predicate
  // below still needs them.
  const std::string boxID = it->first;
  const std::string gatewayFP = it->second.GatewayFP;
  BoxSet.erase(it);
  std::erase_if(MergeDismissals, [&](const MergeDismissal& d) {
    return d.BoxID == boxID || (!gatewayFP.empty() && d.GatewayFP == gatewayFP);
  });
}

// The ids are gathered first, since RemoveBox erases from the map this loop walks.
void Config::PruneBoxes() {
  std::vector<std::string> empty;
  for (const auto& [id, box] : BoxSet) {
    if (box.isEmpty()) empty.push_back(id);
  }
  for (const std::string& id : empty) RemoveBox(id);
}

// Takes the host from every box that lists it and drops a pin on it without choosing another. A
// box that this leaves empty is removed, so pointers to boxes may dangle afterwards.
void Config::DetachHost(std::string_view host) {
  std::vector<std::string> emptied;
  for (auto& [id, box] : BoxSet) {
    if (!eraseHost(box, host)) continue;
    if (box.PinnedHost == host) box.PinnedHost.clear();
    if (box.isEmpty()) emptied.push_back(id);
  }
  for (const std::string& id : emptied) RemoveBox(id);
}

// Moves a host to the end of one box's list, taking it from whichever box had it. Both checks come
// before the first change, so a refusal leaves the config as it was.
base::Error Config::AttachHost(std::string_view box_id, std::string_view host) {
  VANTEL_TRY(ValidateSSHHost(host));
  auto it = BoxSet.find(std::string(box_id));
  if (it == BoxSet.end()) return base::Errorf("no such box: %s", box_id);
  // DetachHost may delete the target itself when this was all it held, so a copy without the host
  // is kept to restore it from.
  BoxPref kept = it->second;
  eraseHost(kept, host);
  if (kept.PinnedHost == host) kept.PinnedHost.clear();
  DetachHost(host);
  // Inserts the copy only if the box was removed; a box that survived is left as DetachHost made
  // it.
  BoxPref& box = BoxSet.try_emplace(kept.ID, std::move(kept)).first->second;
  box.SSHHosts.emplace_back(host);
  return {};
}

// A host may not go while it is the single entry of a box with ssh transport. The error carries
// the boxes as a LastHostError, whose pointers lead into this config.
base::Error Config::HostRemovalRefusal(std::string_view host) const {
  LastHostError refusal;
  refusal.Host = std::string(host);
  for (const BoxPref* b : Boxes()) {
    if (listsHost(*b, host) && b->Transport == "ssh" && b->SSHHosts.size() == 1) refusal.Boxes.push_back(b);
  }
  if (refusal.Boxes.empty()) return {};
  // The text is built before the call, which moves refusal away.
  const std::string text = refusal.Text();
  return base::Error::Make(std::move(refusal), text);
}

// Refuses before touching anything, then takes the host from its boxes and erases its gateway
// entry. Boxes left empty stay until PruneBoxes, so the pointers in the result hold until a box is
// removed.
base::Result<HostRemoval> Config::RemoveHost(std::string_view host) {
  VANTEL_TRY(HostRemovalRefusal(host));
  HostRemoval out;
  auto entry = Gateways.find(std::string(host));
  for (BoxPref* b : Boxes()) {
    if (!listsHost(*b, host)) continue;
    out.Known = true;
    eraseHost(*b, host);
    // A lost pin passes to the first remaining host, or to none: with hosts web and web2 pinned to
    // web, removing web pins web2.
    if (b->PinnedHost == host) {
      b->PinnedHost = b->SSHHosts.empty() ? std::string() : b->SSHHosts.front();
      out.Repins.push_back(HostRepin{b, std::string(host), b->PinnedHost});
    }
    // Reports only boxes that still hold something but can't be reached; fully empty ones are left
    // to PruneBoxes.
    if (b->RouteKeys().empty() && !b->isEmpty()) out.Routeless.push_back(b);
  }
  if (!out.Known && entry != Gateways.end() && entry->second.Kind == "ssh") out.Known = true;
  if (entry != Gateways.end()) Gateways.erase(entry);
  return out;
}

// Gives the box the gateway and, if another box answers to it, folds that box in and removes it.
// What the target already has wins; the old box only fills gaps.
base::Error Config::AttachGateway(std::string_view box_id, std::string_view gateway_fp) {
  if (gateway_fp.empty()) return base::Errorf("no gateway to merge");
  auto it = BoxSet.find(std::string(box_id));
  if (it == BoxSet.end()) return base::Errorf("no such box: %s", box_id);
  BoxPref& into = it->second;
  if (!into.GatewayFP.empty() && into.GatewayFP != gateway_fp) {
    return base::Errorf("%s already has a quillane gateway", into.DisplayName());
  }
  BoxPref* old = BoxFor(gateway_fp);
  if (old == &into) return {};
  into.GatewayFP = std::string(gateway_fp);
  if (old == nullptr) return {};
  for (const UserPref& u : old->Users) {
    UserPref* mine = into.FindUser(u.Name);
    if (mine == nullptr) {
      into.Users.push_back(u);
    } else if (!mine->Paired && u.Paired) {
      // Pairing flag and fingerprint move together, and only onto a user who isn't paired yet.
      mine->Paired = true;
      mine->PairedFP = u.PairedFP;
    }
  }
  if (into.LastUser.empty()) into.LastUser = old->LastUser;
  if (into.Transport.empty()) into.Transport = old->Transport;
  for (const std::string& h : std::vector<std::string>(old->SSHHosts)) {
    // Takes a host only if lookup still leads to the old box, so one that resolves to a different
    // box isn't listed twice.
    if (BoxFor(h) == old) into.SSHHosts.push_back(h);
  }
  if (into.PinnedHost.empty()) into.PinnedHost = old->PinnedHost;
  // Cleared so that RemoveBox drops only dismissals naming the absorbed id, not those about the
  // gateway, which lives on in the target.
  old->GatewayFP.clear();
  RemoveBox(std::string(old->ID));
  return {};
}

void Config::DismissMerge(std::string_view gateway_fp, std::string_view box_id) {
  if (gateway_fp.empty() || box_id.empty() || MergeIsDismissed(gateway_fp, box_id)) return;
  MergeDismissals.push_back(MergeDismissal{std::string(gateway_fp), std::string(box_id), {}});
}

bool Config::MergeIsDismissed(std::string_view gateway_fp, std::string_view box_id) const {
  return std::any_of(MergeDismissals.begin(), MergeDismissals.end(), [&](const MergeDismissal& d) {
    return d.GatewayFP == gateway_fp && d.BoxID == box_id;
  });
}

// Marks entries whose alias is in the file as ssh, then moves host and socket of each ssh entry
// into the file. One bad entry doesn't stop the rest: the flag reports what changed even when an
// error comes with it.
std::pair<bool, base::Error> FoldSSHIntoFile(Config& config, const std::string& ssh_path) {
  base::Result<std::vector<ssh_config::Stanza>> stanzas = ssh_config::Load(ssh_path);
  if (!stanzas.ok()) return {false, stanzas.error()};
  std::set<std::string> aliases;
  std::set<std::string> withSocket;
  for (const ssh_config::Stanza& s : *stanzas) {
    if (s.Wildcard) continue;
    aliases.insert(s.Alias);
    if (!s.Socket.empty()) withSocket.insert(s.Alias);
  }
  bool changed = false;
  for (auto& [key, entry] : config.Gateways) {  // std::map: byte order
    if (!aliases.contains(key) || !entry.Kind.empty() || key == kLocalRoute) continue;
    // An alias may coincide with a gateway fingerprint that a box holds; such an entry stays a
    // gateway.
    const bool isGateway = std::any_of(config.BoxSet.begin(), config.BoxSet.end(),
                                       [fp = key](const auto& kv) { return kv.second.GatewayFP == fp; });
    if (isGateway) continue;
    entry.Kind = "ssh";
    changed = true;
  }
  std::vector<std::string> failures;
  auto fail = [&failures](const std::string& key, const base::Error& err) {
    failures.push_back(base::Sprintf("%q (%v)", key, err));
  };
  for (auto& [key, entry] : config.Gateways) {
    // Entries with neither host nor socket have nothing to move, which is what makes a second run
    // skip those already folded.
    if (entry.Kind != "ssh" || (entry.Host.empty() && entry.Socket.empty())) continue;
    // The key becomes an ssh destination: refuse what ssh would misread.
    if (base::Error err = ValidateSSHHost(key)) {
      fail(key, err);
      continue;
    }
    if (aliases.contains(key)) {
      // A socket already in the file wins; the entry's own is written only where the alias has
      // none.
      if (!entry.Socket.empty() && !withSocket.contains(key)) {
        if (base::Error err = ssh_config::SetSocket(ssh_path, key, entry.Socket)) {
          fail(key, err);
          continue;
        }
        withSocket.insert(key);
      }
    } else {
      ssh_config::Stanza s;
      s.Alias = key;
      if (entry.Host != key) s.HostName = entry.Host;
      s.Socket = entry.Socket;
      if (base::Error err = ssh_config::Add(ssh_path, s)) {
        fail(key, err);
        continue;
      }
      aliases.insert(key);
    }
    // Reached only once the file holds the alias; a failed entry keeps its values for the next
    // try.
    entry.Host.clear();
    entry.Socket.clear();
    changed = true;
  }
  if (failures.empty()) return {changed, {}};
  return {changed,
          base::Errorf("ssh_config: could not fold %d host(s): %s\n  these routes stay unreachable, and this line "
                       "repeats every launch, until the gateway key is fixed by hand in %s \xE2\x80\x94 rename it to "
                       "an alias with no whitespace and no `*`, `?` or leading `!`, or delete the entry",
                       failures.size(), base::strings::Join(failures, "; "), DefaultPath())};
}

}  // namespace vantel::client_config
