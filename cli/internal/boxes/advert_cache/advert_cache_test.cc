#include "cli/internal/boxes/advert_cache/advert_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/chan.h"

namespace vantel::advert_cache {
namespace advert_cache_test {
namespace {

client_config::BoxPref Box(const std::string& id) {
  client_config::BoxPref b;
  b.ID = id;
  return b;
}

// Tasks are run when the test says, in the order it says.
struct Tasks {
  std::vector<std::function<void()>> queued;
  Spawn spawn() {
    return [this](std::function<void()> t) { queued.push_back(std::move(t)); };
  }
  void Run(std::size_t i) { queued.at(i)(); }
};

TEST(AdvertCache, ABoxIsFetchedOnceAndItsAnswerMovesTheScreen) {
  Tasks tasks;
  int asked = 0;
  AdvertCache cache(
      [&](const base::Context&, const client_config::BoxPref& b) -> base::Result<std::vector<std::string>> {
        ++asked;
        if (b.ID == "down") return base::MakeError("dial: refused");
        return std::vector<std::string>{"demo", "other"};
      },
      std::chrono::seconds(3), tasks.spawn());
  struct Case {
    std::string id;
    AdvertState state;
    std::string cell;
  } cases[] = {{"up", AdvertState::kKnown, "2"}, {"down", AdvertState::kFailed, "?"}};
  for (const Case& c : cases) {
    const BoxAdvert first = cache.Lookup(Box(c.id));
    EXPECT_EQ(first.state, AdvertState::kFetching);
    EXPECT_EQ(box_tree::AdvertCell(first), "\xE2\x80\xA6");
    EXPECT_FALSE(cache.TakeMoved());
    tasks.Run(tasks.queued.size() - 1);
    EXPECT_TRUE(cache.TakeMoved());
    EXPECT_FALSE(cache.TakeMoved());
    const BoxAdvert now = cache.Lookup(Box(c.id));
    EXPECT_EQ(now.state, c.state) << c.id;
    EXPECT_EQ(box_tree::AdvertCell(now), c.cell) << c.id;
  }
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(tasks.queued.size(), 2u);  // looked up again, asked no more
  EXPECT_EQ(cache.Lookup(Box("up")).names, (std::vector<std::string>{"demo", "other"}));
}

// g while a fetch is in flight: whatever order the answers come in, the
// latest fetch's answer stands.
TEST(AdvertCache, TheLatestFetchDecides) {
  for (const bool old_first : {true, false}) {
    Tasks tasks;
    // Each fetch answers with the name its own copy of the box had.
    AdvertCache cache(
        [](const base::Context&, const client_config::BoxPref& b) -> base::Result<std::vector<std::string>> {
          return std::vector<std::string>{b.Name};
        },
        std::chrono::seconds(3), tasks.spawn());
    client_config::BoxPref box = Box("b");
    box.Name = "older";
    (void)cache.Lookup(box);
    box.Name = "latest";
    cache.Fetch(box);
    ASSERT_EQ(tasks.queued.size(), 2u);
    tasks.Run(old_first ? 0 : 1);
    if (old_first) {
      EXPECT_FALSE(cache.TakeMoved());  // dropped
      EXPECT_EQ(cache.Lookup(box).state, AdvertState::kFetching);
    }
    tasks.Run(old_first ? 1 : 0);
    const BoxAdvert got = cache.Lookup(box);
    EXPECT_EQ(got.state, AdvertState::kKnown) << old_first;
    EXPECT_EQ(got.names, std::vector<std::string>{"latest"}) << old_first;
  }
}

// A daemon that never answers is given up at the limit, on a real thread.
TEST(AdvertCache, AFetchPastItsLimitFails) {
  AdvertCache cache(
      [](const base::Context& ctx, const client_config::BoxPref&) -> base::Result<std::vector<std::string>> {
        (void)ctx.Done().Recv();
        return base::Cause(ctx);
      },
      std::chrono::milliseconds(50));
  EXPECT_EQ(cache.Lookup(Box("slow")).state, AdvertState::kFetching);
  base::Chan<int> never(0);
  for (int i = 0; i < 3000 && !cache.TakeMoved(); ++i) (void)never.RecvFor(std::chrono::milliseconds(10));
  EXPECT_EQ(cache.Lookup(Box("slow")).state, AdvertState::kFailed);
}

}  // namespace
}  // namespace advert_cache_test
}  // namespace vantel::advert_cache
