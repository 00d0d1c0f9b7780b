#include "base/chan_mailbox.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vantel::base {
namespace chan_mailbox_test {
namespace {

constexpr Duration kHang = std::chrono::seconds(30);

TEST(Mailbox, OwnerRunsEveryPostOnItsOwnThread) {
  Mailbox box(4);
  Chan<std::monostate> stop;
  int total = 0;  // owner state: touched only by the owner thread
  bool wrong_thread = false;
  std::thread owner([&] {
    bool running = true;
    while (running) {
      Select sel;
      box.AddTo(sel);
      sel.OnRecv(stop, [&](auto) { running = false; });
      sel.Wait();
    }
    box.Close();
    box.Drain();
  });
  std::vector<std::thread> posters;
  for (int p = 0; p < 3; p++) {
    posters.emplace_back([&, owner_id = owner.get_id()] {
      for (int i = 0; i < 200; i++) {
        Error err = box.Post(
            [&, owner_id] {
              if (std::this_thread::get_id() != owner_id) wrong_thread = true;
              total++;
            },
            kHang);
        ASSERT_TRUE(err.ok()) << err.Text();
      }
    });
  }
  for (auto& t : posters) t.join();
  // Every post above returned only once queued; a final post proves the owner
  // is caught up (the mailbox is FIFO).
  Chan<std::monostate> flushed(1);
  ASSERT_TRUE(box.Post([flushed] { flushed.TrySend({}); }, kHang).ok());
  ASSERT_TRUE(flushed.RecvFor(kHang).has_value());
  stop.Close();
  owner.join();
  EXPECT_EQ(total, 600);
  EXPECT_FALSE(wrong_thread);
}

TEST(Mailbox, FullAndEndedErrors) {
  Mailbox box(1);
  EXPECT_TRUE(box.TryPost([] {}).ok());
  Error full = box.Post([] {}, 5 * kMillisecond);
  EXPECT_TRUE(Is(full, kMailboxFull));
  EXPECT_FALSE(Is(full, kOwnerEnded));
  EXPECT_EQ(full.Text(), "the owner has ended");
  EXPECT_TRUE(Is(box.TryPost([] {}), kMailboxFull));

  int ran = 0;
  Mailbox b2(2);
  ASSERT_TRUE(b2.TryPost([&] { ran++; }).ok());
  b2.Close();
  Error ended = b2.Post([&] { ran++; }, kHang);
  EXPECT_TRUE(Is(ended, kOwnerEnded));
  EXPECT_EQ(ended.Text(), "the owner has ended");
  EXPECT_TRUE(Is(b2.TryPost([] {}), kOwnerEnded));
  EXPECT_EQ(b2.Drain(), 1u);  // what was queued before the close still runs
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace chan_mailbox_test
}  // namespace vantel::base
