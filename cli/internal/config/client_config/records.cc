/*
 * Answers questions about one box from its own fields: its label, the names and route keys it goes
 * by, the user a mark selects. The lookups build on each other, DisplayName through
 * FingerprintName to IdentityFP and HasName through Names. Box names compare without regard to
 * case, while route keys, marks and user names must match exactly.
 */
#include "cli/internal/config/client_config/records.h"

#include <algorithm>

#include "base/strings.h"

namespace vantel::client_config {

namespace strings = base::strings;

std::string BoxPref::IdentityFP() const { return !HostFP.empty() ? HostFP : GatewayFP; }

// A fingerprint shorter than 8 characters comes back whole and an empty one stays empty, which
// DisplayName needs to move on to the hosts.
std::string BoxPref::FingerprintName() const { return IdentityFP().substr(0, 8); }

std::string BoxPref::DisplayName() const {
  if (!Name.empty()) return Name;
  if (std::string fp = FingerprintName(); !fp.empty()) return fp;
  if (!PinnedHost.empty()) return PinnedHost;
  if (!SSHHosts.empty()) return SSHHosts.front();
  if (Local) return std::string(kLocalRoute);
  return {};
}

std::string BoxPref::OwnName() const { return NameFrom == kNameFromQuillane ? std::string() : Name; }

// Name goes in first, so later spellings of it drop out: Name "Mac" with aliases "mac" and
// "Studio" on the local box gives Mac, Studio, local.
std::vector<std::string> BoxPref::Names() const {
  std::vector<std::string> out;
  if (!Name.empty()) out.push_back(Name);
  auto add = [&out](const std::string& n) {
    if (n.empty()) return;
    for (const std::string& have : out) {
      if (strings::EqualFold(have, n)) return;
    }
    out.push_back(n);
  };
  for (const std::string& a : Aliases) add(a);
  for (const std::string& m : MergedNames) add(m);
  if (Local) add(std::string(kLocalRoute));
  return out;
}

bool BoxPref::HasName(std::string_view name) const {
  for (const std::string& n : Names()) {
    if (strings::EqualFold(n, name)) return true;
  }
  return false;
}

std::string BoxPref::MarkUser(std::string_view mark) const {
  // A stored empty user counts as no entry.
  if (auto it = MarkUsers.find(std::string(mark)); it != MarkUsers.end() && !it->second.empty()) return it->second;
  return LastUser;
}

std::vector<std::string> BoxPref::RouteKeys() const {
  std::vector<std::string> out;
  if (!GatewayFP.empty()) out.push_back(GatewayFP);
  if (Local) out.emplace_back(kLocalRoute);
  for (const std::string& h : SSHHosts) out.push_back(h);
  return out;
}

bool BoxPref::Answers(std::string_view key) const {
  // A box without a gateway has an empty GatewayFP, which an empty key would match below.
  if (key.empty()) return false;
  if (GatewayFP == key) return true;
  if (Local && key == kLocalRoute) return true;
  return std::find(SSHHosts.begin(), SSHHosts.end(), key) != SSHHosts.end();
}

bool BoxPref::isEmpty() const {
  // A name, a host fingerprint or marks alone do not keep a box.
  return GatewayFP.empty() && SSHHosts.empty() && !Local && unknown.empty() && Users.empty() && Transport.empty();
}

bool BoxPref::ToggleMark(std::string_view mark) {
  if (mark.empty()) return false;
  auto it = std::find(Marks.begin(), Marks.end(), mark);
  if (it == Marks.end()) {
    Marks.emplace_back(mark);
    return true;
  }
  Marks.erase(it);
  return false;
}

void BoxPref::SetMarkUser(std::string_view mark, std::string_view user) {
  if (user.empty()) {
    MarkUsers.erase(std::string(mark));
    return;
  }
  MarkUsers[std::string(mark)] = std::string(user);
}

void BoxPref::SetName(std::string_view name) {
  Name = std::string(name);
  NameFrom = name.empty() ? std::string() : std::string(kNameFromOperator);
}

// The pointer leads into Users, so adding or removing users can leave it dangling.
UserPref* BoxPref::FindUser(std::string_view name) {
  for (UserPref& u : Users) {
    if (u.Name == name) return &u;
  }
  return nullptr;
}

const UserPref* BoxPref::FindUser(std::string_view name) const {
  return const_cast<BoxPref*>(this)->FindUser(name);
}

bool GatewayPref::isEmpty() const {
  return Name.empty() && Users.empty() && LastUser.empty() && User.empty() && !Paired && PairedFP.empty() &&
         Kind.empty() && !Pinned && InstanceID.empty() && Host.empty() && Socket.empty() &&
         DiscoveredSocket.empty() && unknown.empty();
}

}  // namespace vantel::client_config
