// The route target of a session as the trell code sees it, and the
// identity a block label carries back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantel::client_config {
class Config;
struct BoxPref;
}

namespace vantel::app::host_terminal {

struct OpenTarget {
  std::string gw_fp;       // the attach's gateway key
  std::string user;        // the box account
  std::string box;         // the box's group name
  std::string route;       // the route selector of the attach command
  std::string sid;         // the remote session id
  std::string name;        // the session name, when a caller needs it
  std::string box_id;      // the configured box's id, or empty
  std::string legacy_key;  // the key of block labels from before box ids, or empty
  bool unorganized = false;  // no configured box holds the route's daemon
  bool view_own = false;     // its panes belong in a view whose labels omit the box
  bool own_server = false;   // this machine's own box, shown on the main server

  // "vantel:<box id, else gateway key, cut to 16 bytes>:<user>:<sid>";
  // empty when over the label limit.
  std::string BlockLabel() const;
  // The key of the session's home group: "unorganized", user@local,
  // the user alone inside its box's view, else user@box.
  std::string GroupKey() const;
};

// The route target of an attach over the gateway key: its selector words,
// its box's group name, id and legacy key (sid and the view flags are the
// caller's).
OpenTarget RouteTarget(const std::string& key, const std::string& user, const client_config::Config& cfg);

// The route target of one of a box's tab keys (its gateway key, then
// "local" for the local box), without a user: its group key on the main
// server (no view flags: "unorganized" or user@box) takes the user in.
struct TabRoute {
  const client_config::BoxPref* box = nullptr;
  OpenTarget target;
};
// Every configured box's tab routes, in the configuration's order; they
// point into cfg.
std::vector<TabRoute> TabRoutes(const client_config::Config& cfg);
// The first box one of whose routes gives user exactly that tab label as
// its group key; null when none.
const client_config::BoxPref* TabBoxOf(const std::vector<TabRoute>& routes, const std::string& tab,
                                       const std::string& user);

// The identity parsed from a block label of this program.
struct Identity {
  std::string gw16, user, sid;
  bool ok = false;
  // The label's box part names the target: its box id, its legacy key
  // (ignoring case), or the beginning of its gateway key.
  bool Covers(const OpenTarget& t) const;
};
Identity ParseIdentity(std::string_view label);
// Identity::Covers over a label's box part alone (its first 16 bytes).
bool CoversTarget(std::string_view gw16, const OpenTarget& t);

}  // namespace vantel::app::host_terminal
