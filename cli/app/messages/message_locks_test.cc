// The message locks' order: each taken alone runs, and each nesting of two
// of them aborts on the thread that takes it, naming both locks.
#include "cli/app/messages/message_locks.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace vantel::app::messages {
namespace message_locks_test {
namespace {

struct Locks {
  MessageMutex desk{MessageLock::kDesk};
  MessageMutex chat{MessageLock::kChat};
  MessageMutex panel{MessageLock::kPanel};
  MessageMutex& Of(MessageLock l) { return l == MessageLock::kDesk ? desk : l == MessageLock::kChat ? chat : panel; }
};

constexpr MessageLock kAll[] = {MessageLock::kDesk, MessageLock::kChat, MessageLock::kPanel};

TEST(MessageLocks, EachAloneRunsAndIsCounted) {
  Locks m;
  for (MessageLock l : kAll) {
    SCOPED_TRACE(MessageLockName(l));
    {
      std::lock_guard lk(m.Of(l));
      if (MessageLockOrderChecked()) {
        EXPECT_EQ(MessageLockDepth(l), 1);
        EXPECT_STREQ(HeldMessageLock(), MessageLockName(l));
      }
    }
    EXPECT_EQ(MessageLockDepth(l), 0);
    EXPECT_EQ(HeldMessageLock(), nullptr);
  }
  // A try_lock cannot wait, so it is never out of order.
  std::lock_guard desk(m.desk);
  ASSERT_TRUE(m.panel.try_lock());
  m.panel.unlock();
}

TEST(MessageLocksDeathTest, NestingAnyTwoAborts) {
  if (!MessageLockOrderChecked()) GTEST_SKIP() << "this build does not check the order";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (MessageLock outer : kAll) {
    for (MessageLock inner : kAll) {
      if (outer == inner) continue;  // the same std::mutex twice is a deadlock, not an order
      const std::string message =
          std::string("message lock order: taking ") + MessageLockName(inner) + " while holding " + MessageLockName(outer);
      SCOPED_TRACE(message);
      EXPECT_DEATH(
          {
            Locks m;
            std::lock_guard a(m.Of(outer));
            std::lock_guard b(m.Of(inner));
          },
          message);
    }
  }
}

}  // namespace
}  // namespace message_locks_test
}  // namespace vantel::app::messages
