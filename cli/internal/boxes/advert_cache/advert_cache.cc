#include "cli/internal/boxes/advert_cache/advert_cache.h"

#include <thread>
#include <utility>

namespace vantel::advert_cache {

AdvertSource& ProgramSource() {
  static AdvertSource source;
  return source;
}

AdvertCache::AdvertCache(AdvertSource source, base::Duration timeout, Spawn spawn)
    : src_(std::move(source)), timeout_(timeout), spawn_(std::move(spawn)) {
  if (!spawn_) spawn_ = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
}

BoxAdvert AdvertCache::Lookup(const client_config::BoxPref& box) {
  {
    std::lock_guard lk(shared_->mu);
    if (auto it = shared_->got.find(box.ID); it != shared_->got.end()) return it->second;
  }
  Fetch(box);
  std::lock_guard lk(shared_->mu);
  return shared_->got[box.ID];
}

void AdvertCache::Fetch(const client_config::BoxPref& box) {
  int mine = 0;
  {
    std::lock_guard lk(shared_->mu);
    mine = ++shared_->gen[box.ID];
    shared_->got[box.ID] = BoxAdvert{.state = AdvertState::kFetching};
  }
  spawn_([shared = shared_, src = src_, timeout = timeout_, copy = box, mine] {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), timeout);
    base::Result<std::vector<std::string>> names =
        src ? src(ctx, copy) : base::Result<std::vector<std::string>>(base::MakeError("no advert source"));
    cancel();
    std::lock_guard lk(shared->mu);
    if (shared->gen[copy.ID] != mine) return;  // a later fetch decides
    shared->got[copy.ID] = names.ok() ? BoxAdvert{.state = AdvertState::kKnown, .names = std::move(*names)}
                                      : BoxAdvert{.state = AdvertState::kFailed};
    shared->moved = true;
  });
}

bool AdvertCache::TakeMoved() {
  std::lock_guard lk(shared_->mu);
  return std::exchange(shared_->moved, false);
}

}  // namespace vantel::advert_cache
