// A configuration of many boxes for the benchmarks that read one: n boxes
// "box-<i>" with ids from 10000000, a host fingerprint and two users (alice
// the last), the first of them this machine's; more(box, i) adds what a
// benchmark needs besides.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "cli/internal/config/client_config/client_config.h"

namespace vantel::bench {

inline client_config::Config ManyBoxes(int n, const std::function<void(client_config::BoxPref&, int)>& more) {
  client_config::Config cfg;
  for (int i = 0; i < n; ++i) {
    char id[9];
    std::snprintf(id, sizeof id, "%08x", 0x10000000 + i);
    client_config::BoxPref& b = cfg.BoxSet[id];
    b.ID = id;
    b.Name = "box-" + std::to_string(i);
    b.HostFP = "SHA256:host" + std::to_string(i) + "abcdefghijklmnopqrstuvwxyz0123456789";
    b.Users = {client_config::UserPref{.Name = "alice"}, client_config::UserPref{.Name = "build"}};
    b.LastUser = "alice";
    b.Local = i == 0;
    more(b, i);
  }
  return cfg;
}

}  // namespace vantel::bench
