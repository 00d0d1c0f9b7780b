// The records inside the configuration file: boxes (one per machine the client
// reaches), their users, legacy per-route gateway entries and declined merges.
// Every record keeps the members this version does not know and writes them
// back (then with all members sorted by name).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantel::client_config {

// Where a box's name came from.
inline constexpr std::string_view kNameFromHost = "host";          // this machine's host name
inline constexpr std::string_view kNameFromBox = "box";            // the box's daemon reported it
inline constexpr std::string_view kNameFromOperator = "operator";  // the operator set it
inline constexpr std::string_view kNameFromQuillane = "quillane";  // the relay's name for the gateway

// The route key of this machine's daemon on its local socket.
inline constexpr std::string_view kLocalRoute = "local";

// One user of a box (or of a legacy gateway entry); told apart by exact name.
struct UserPref {
  std::string Name;
  bool Paired = false;   // device pairing completed on this box
  std::string PairedFP;  // the fingerprint recorded with that pairing
  base::json::Extra unknown;
  friend bool operator==(const UserPref&, const UserPref&) = default;
};
VANTEL_JSON(UserPref, (Name, "name"), (Paired, "paired", base::json::omitempty),
            (PairedFP, "paired_fp", base::json::omitempty), (unknown, ""))

// One machine: every route by which it is reached, the fingerprints of its
// daemon, its names, users and per-box choices.
struct BoxPref {
  std::string ID;  // 8 lower-case hex digits; also the key in `boxes`
  std::string Name;
  std::string HostFP;     // the machine's fingerprint as its daemon reports it
  std::string GatewayFP;  // the relay gateway's fingerprint: its relay route key
  std::vector<std::string> SSHHosts;  // ssh host aliases, in the order added
  std::string PinnedHost;             // the preferred one of SSHHosts
  std::vector<UserPref> Users;        // in the order added
  std::string LastUser;
  bool Local = false;   // this machine: answers to "local"
  bool Pinned = false;  // pinned in the box picker
  std::string NameFrom;  // host, box, operator, quillane or empty
  std::vector<std::string> Aliases;      // further names the daemon reported
  std::vector<std::string> MergedNames;  // names of boxes merged into this one
  std::string Transport;                 // "ssh", "quillane" or empty
  std::vector<std::string> InstanceIDs;  // daemon instance ids recorded for the box
  std::vector<std::string> Marks;        // "<extension>/<mark id>"
  std::map<std::string, std::string> MarkUsers;  // mark -> user
  base::json::Extra unknown;

  // host_fp when set, else gateway_fp.
  std::string IdentityFP() const;
  // The first 8 characters of IdentityFP.
  std::string FingerprintName() const;
  // The box's label everywhere: name, else FingerprintName, else the pinned
  // host, else the first ssh host, else "local" for the local box, else "".
  std::string DisplayName() const;
  // name, except empty when the relay gave it.
  std::string OwnName() const;
  // name, aliases, merged names and "local", without empties and repeats
  // (ignoring case); name itself is never skipped.
  std::vector<std::string> Names() const;
  // Whether name equals, ignoring case, one of Names().
  bool HasName(std::string_view name) const;
  // The user for a mark: its mark_users entry, else last_user.
  std::string MarkUser(std::string_view mark) const;
  // The route keys the box answers to, in order: gateway_fp, "local", ssh hosts.
  std::vector<std::string> RouteKeys() const;
  // Whether the box answers to key as a route key.
  bool Answers(std::string_view key) const;
  // No route (gateway_fp, ssh hosts, local), no users, no transport and no
  // unknown members: dropped at every save.
  bool isEmpty() const;

  // Adds a mark the box lacks (true) or removes one it has (false); an empty
  // mark changes nothing (false).
  bool ToggleMark(std::string_view mark);
  // Stores the user for a mark; an empty user deletes the entry.
  void SetMarkUser(std::string_view mark, std::string_view user);
  // Sets name; name_from becomes "operator", or empty with the name.
  void SetName(std::string_view name);

  // The first user of exactly that name, or null.
  UserPref* FindUser(std::string_view name);
  const UserPref* FindUser(std::string_view name) const;

  friend bool operator==(const BoxPref&, const BoxPref&) = default;
};
VANTEL_JSON(BoxPref, (ID, "id"), (Name, "name", base::json::omitempty),
            (HostFP, "host_fp", base::json::omitempty), (GatewayFP, "gateway_fp", base::json::omitempty),
            (SSHHosts, "ssh_hosts", base::json::omitempty), (PinnedHost, "pinned_host", base::json::omitempty),
            (Users, "users", base::json::omitempty), (LastUser, "last_user", base::json::omitempty),
            (Local, "local", base::json::omitempty), (Pinned, "pinned", base::json::omitempty),
            (NameFrom, "name_from", base::json::omitempty), (Aliases, "aliases", base::json::omitempty),
            (MergedNames, "merged_names", base::json::omitempty),
            (Transport, "transport", base::json::omitempty),
            (InstanceIDs, "instance_ids", base::json::omitempty), (Marks, "marks", base::json::omitempty),
            (MarkUsers, "mark_users", base::json::omitempty), (unknown, ""))

// A legacy per-route entry, keyed by route key. Files from before boxes kept
// names and users here; it still holds per-route facts.
struct GatewayPref {
  std::string Name;
  std::vector<UserPref> Users;
  std::string LastUser;
  std::string User;      // a single legacy user
  bool Paired = false;   // legacy pairing flag
  std::string PairedFP;  // legacy pairing fingerprint
  std::string Kind;      // "" (relay gateway), "ssh" or "local"
  bool Pinned = false;
  std::string InstanceID;        // the daemon instance id last seen on the route
  std::string Host;              // legacy host of an ssh route
  std::string Socket;            // legacy remote daemon socket of an ssh route
  std::string DiscoveredSocket;  // the daemon socket found on the far side
  base::json::Extra unknown;

  // Every member empty or false, unknown members included.
  bool isEmpty() const;
  friend bool operator==(const GatewayPref&, const GatewayPref&) = default;
};
VANTEL_JSON(GatewayPref, (Name, "name", base::json::omitempty), (Users, "users", base::json::omitempty),
            (LastUser, "last_user", base::json::omitempty), (User, "user", base::json::omitempty),
            (Paired, "paired", base::json::omitempty), (PairedFP, "paired_fp", base::json::omitempty),
            (Kind, "kind", base::json::omitempty), (Pinned, "pinned", base::json::omitempty),
            (InstanceID, "instance_id", base::json::omitempty), (Host, "host", base::json::omitempty),
            (Socket, "socket", base::json::omitempty),
            (DiscoveredSocket, "discovered_socket", base::json::omitempty), (unknown, ""))

// A box merge the operator declined: the gateway whose box was offered and the
// box it was offered to be merged into.
struct MergeDismissal {
  std::string GatewayFP;
  std::string BoxID;
  base::json::Extra unknown;
  friend bool operator==(const MergeDismissal&, const MergeDismissal&) = default;
};
VANTEL_JSON(MergeDismissal, (GatewayFP, "gateway_fp"), (BoxID, "box_id"), (unknown, ""))

}  // namespace vantel::client_config
