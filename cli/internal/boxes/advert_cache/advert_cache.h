// The box picker's cache of box extension adverts. A box is asked once per
// cache, in a task of its own with a time limit, at its first lookup or when
// asked again; the latest fetch decides, so an older answer that arrives
// late is dropped. The screen learns of answers by polling TakeMoved.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "cli/internal/boxes/box_tree/box_tree.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::advert_cache {

using box_tree::AdvertState;
using box_tree::BoxAdvert;

// What tells a box's advertised extensions, by name in the daemon's order.
using AdvertSource =
    std::function<base::Result<std::vector<std::string>>(const base::Context& ctx, const client_config::BoxPref& box)>;
// The program's source (the daemon's hello, filled in at start); none makes
// every fetch fail.
AdvertSource& ProgramSource();

// Runs a task on a thread of its own.
using Spawn = std::function<void(std::function<void()> task)>;

class AdvertCache {
 public:
  // spawn: a detached thread when none.
  AdvertCache(AdvertSource source, base::Duration timeout, Spawn spawn = {});

  // What is known of the box; a box never asked is fetched now.
  BoxAdvert Lookup(const client_config::BoxPref& box);
  // A new fetch of the box, superseding one in flight.
  void Fetch(const client_config::BoxPref& box);
  // An answer arrived since the last call.
  bool TakeMoved();

 private:
  struct Shared {
    std::mutex mu;
    std::map<std::string, BoxAdvert> got;  // guarded by mu
    std::map<std::string, int> gen;        // guarded by mu
    bool moved = false;                    // guarded by mu
  };
  AdvertSource src_;
  base::Duration timeout_;
  Spawn spawn_;
  // Tasks keep it alive past the cache.
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace vantel::advert_cache
