// Names and users by route key: answered from the box when one exists, else
// from the legacy gateway entry, whose data moves into a box on the first
// write that needs one.
#include "base/format.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::client_config {

// Finds the box for the route or makes one that answers to it. The legacy entry's Kind outranks
// the route's spelling: an entry "web" of kind ssh gives SSHHosts {"web"}, while "gw" with no
// entry gives GatewayFP "gw".
BoxPref* Config::ensureBox(std::string_view route) {
  if (BoxPref* b = BoxFor(route)) return b;
  const std::string key(route);
  auto gw = Gateways.find(key);
  std::string kind;
  if (gw != Gateways.end() && !gw->second.Kind.empty()) {
    kind = gw->second.Kind;
  } else if (route == kLocalRoute) {
    kind = "local";
  }
  BoxPref* box = NewBox("");
  if (kind == "ssh") {
    box->SSHHosts = {key};
  } else if (kind == "local") {
    box->Local = true;
  } else {
    box->GatewayFP = key;
  }
  // Name, Users and LastUser move out, but the entry itself stays with its Kind, so later lookups
  // in Gateways still find it.
  if (gw != Gateways.end()) {
    GatewayPref& e = gw->second;
    if (!e.Name.empty()) box->Name = std::move(e.Name);
    box->Users = std::move(e.Users);
    box->LastUser = std::move(e.LastUser);
    // A moved-from string or vector has an unspecified value, so these are cleared to leave the
    // entry surely empty.
    e.Name.clear();
    e.Users.clear();
    e.LastUser.clear();
  }
  return box;
}

// Returns null when the route has neither box nor entry, so removals, selections and pairing on an
// unknown route create nothing. A legacy entry is moved into a box even if the caller then finds
// no matching user.
BoxPref* Config::boxForWrite(std::string_view route) {
  if (BoxPref* b = BoxFor(route)) return b;
  if (Gateways.count(std::string(route)) != 0) return ensureBox(route);
  return nullptr;
}

// A box decides the answer even when its name is empty; the legacy entry is not consulted then.
std::string Config::GatewayName(std::string_view route) const {
  if (const BoxPref* b = BoxFor(route)) return b->Name;
  auto it = Gateways.find(std::string(route));
  return it == Gateways.end() ? std::string() : it->second.Name;
}

std::string Config::OwnGatewayName(std::string_view route) const {
  if (const BoxPref* b = BoxFor(route)) return b->OwnName();
  return GatewayName(route);
}

std::vector<UserPref> Config::GatewayUsers(std::string_view route) const {
  if (const BoxPref* b = BoxFor(route)) return b->Users;
  auto it = Gateways.find(std::string(route));
  return it == Gateways.end() ? std::vector<UserPref>{} : it->second.Users;
}

// LastUser counts only while that user is still listed; a stale one reads as no selection and is
// left in place.
std::string Config::GatewaySelectedUser(std::string_view route) const {
  std::string last;
  if (const BoxPref* b = BoxFor(route)) {
    last = b->LastUser;
  } else if (auto it = Gateways.find(std::string(route)); it != Gateways.end()) {
    last = it->second.LastUser;
  }
  if (last.empty()) return {};
  for (const UserPref& u : GatewayUsers(route)) {
    if (u.Name == last) return last;
  }
  return {};
}

void Config::SetGatewayName(std::string_view route, std::string_view name) {
  if (route.empty()) return;
  ensureBox(route)->SetName(name);
}

base::Error Config::AddGatewayUser(std::string_view route, std::string_view name) {
  if (route.empty()) {
    return base::Errorf(
        "client_config: cannot add user %q to an unnamed route \xE2\x80\x94 select a gateway, host or the local "
        "link first",
        name);
  }
  // Checked before ensureBox, so a refused name neither creates a box nor moves a legacy entry.
  VANTEL_TRY(validateUsername(name));
  BoxPref* box = ensureBox(route);
  // A user already listed keeps its record, pairing included, and just becomes the selected one.
  if (box->FindUser(name) == nullptr) box->Users.push_back(UserPref{.Name = std::string(name)});
  box->LastUser = std::string(name);
  return {};
}

base::Error Config::AddGatewayUserPreservingSelection(std::string_view route, std::string_view name) {
  // Read before the add, which selects the new name. With no valid earlier selection the new user
  // stays selected.
  const std::string selected = GatewaySelectedUser(route);
  VANTEL_TRY(AddGatewayUser(route, name));
  if (!selected.empty()) BoxFor(route)->LastUser = selected;
  return {};
}

void Config::RemoveGatewayUser(std::string_view route, std::string_view name) {
  BoxPref* box = boxForWrite(route);
  if (box == nullptr) return;
  for (auto it = box->Users.begin(); it != box->Users.end(); ++it) {
    if (it->Name == name) {
      // erase invalidates the iterator, so the loop has to stop here.
      box->Users.erase(it);
      break;
    }
  }
  if (box->LastUser == name) box->LastUser.clear();
}

void Config::SetGatewayLastUser(std::string_view route, std::string_view name) {
  BoxPref* box = boxForWrite(route);
  if (box == nullptr) return;
  if (name.empty()) {
    box->LastUser.clear();
  } else if (box->FindUser(name) != nullptr) {
    box->LastUser = std::string(name);
  }
}

void Config::SetGatewayUserPaired(std::string_view route, std::string_view name, std::string_view fingerprint) {
  BoxPref* box = boxForWrite(route);
  if (box == nullptr) return;
  // An unknown user is ignored; a repeat pairing replaces the stored fingerprint.
  if (UserPref* u = box->FindUser(name)) {
    u->Paired = true;
    u->PairedFP = std::string(fingerprint);
  }
}

void Config::ClearGatewayUserPaired(std::string_view route, std::string_view name) {
  BoxPref* box = boxForWrite(route);
  if (box == nullptr) return;
  if (UserPref* u = box->FindUser(name)) {
    u->Paired = false;
    u->PairedFP.clear();
  }
}

}  // namespace vantel::client_config
