// The bare `gateways` listing off terminals: this client's local session
// records by gateway and user, each marked live or dead when its gateway's
// daemon was asked.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/boxes/gateway_list/rows.h"
#include "cli/internal/sessions/local_session/local_session.h"

namespace vantel::gateway_list {

struct UserKey {
  std::string FP;  // the gateway's route key
  std::string User;
  friend auto operator<=>(const UserKey&, const UserKey&) = default;
};

// What the probe learnt: the session ids each (gateway, user) listing
// returned (absent: not probed, or the listing failed), and the relay
// gateways skipped for want of a configured user.
struct Liveness {
  std::map<UserKey, std::set<std::string>> live;
  std::set<std::string> no_user;
};

using Buckets = std::map<std::string, std::vector<local_session::Meta>>;

// The whole listing; a null liveness counts as empty.
std::string FormatGrouped(const Buckets& buckets, const Liveness* live, const Matrix* m,
                          const client_config::Config& cfg);
std::string HistoryHeaderName(const std::string& key, const std::vector<local_session::Meta>& records,
                              const Matrix* m, const client_config::Config& cfg);

}  // namespace vantel::gateway_list
