// The screen locks' order: the allowed nestings run, and each nesting the
// order forbids aborts on the thread that takes it, naming both locks.
#include "cli/app/session/composer_locks.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "cli/app/attach/attach_session.h"

namespace vantel::app::composer {
using session::ScreenLockDepth;
using attach::AttachSession;

namespace composer_locks_test {
namespace {

TEST(ComposerLocks, AllowedOrderRuns) {
  AttachSession s;
  {
    std::lock_guard paint(s.composer.boxPaintMu);
    {
      std::lock_guard c(s.composer.composerMu);
      if (session::ScreenLockOrderChecked()) {
        EXPECT_EQ(ScreenLockDepth(session::ScreenLock::kBoxPaint), 1);
        EXPECT_EQ(ScreenLockDepth(session::ScreenLock::kComposer), 1);
      }
    }
    std::lock_guard out(s.stdout_mu);
    // Taking boxPaintMu again on the thread that holds it is not out of
    // order, even under stdout_mu.
    std::lock_guard again(s.composer.boxPaintMu);
    if (session::ScreenLockOrderChecked()) {
      EXPECT_EQ(ScreenLockDepth(session::ScreenLock::kBoxPaint), 2);
    }
  }
  EXPECT_EQ(ScreenLockDepth(session::ScreenLock::kBoxPaint), 0);
  EXPECT_EQ(ScreenLockDepth(session::ScreenLock::kStdout), 0);
  // The messages' locks may be taken under stdout_mu (the view band reads
  // their counts while it paints).
  {
    std::lock_guard out(s.stdout_mu);
    { std::lock_guard panel(s.messages.mpanel.mu); }
    { std::lock_guard desk(s.messages.mdesk.mu); }
    { std::lock_guard chat(s.messages.csplit.mu); }
  }
  // A try_lock cannot wait, so it is never out of order.
  std::lock_guard c(s.composer.composerMu);
  ASSERT_TRUE(s.stdout_mu.try_lock());
  s.stdout_mu.unlock();
}

TEST(ComposerLocksDeathTest, OutOfOrderAborts) {
  if (!session::ScreenLockOrderChecked()) GTEST_SKIP() << "this build does not check the order";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string name;
    void (*take)(AttachSession&);
    std::string message;
  } cases[] = {
      {"stdout_mu under composerMu",
       [](AttachSession& s) {
         std::lock_guard c(s.composer.composerMu);
         std::lock_guard out(s.stdout_mu);
       },
       "taking stdout_mu while holding composerMu"},
      {"composerMu under stdout_mu",
       [](AttachSession& s) {
         std::lock_guard out(s.stdout_mu);
         std::lock_guard c(s.composer.composerMu);
       },
       "taking composerMu while holding stdout_mu"},
      {"boxPaintMu under composerMu",
       [](AttachSession& s) {
         std::lock_guard c(s.composer.composerMu);
         std::lock_guard paint(s.composer.boxPaintMu);
       },
       "taking boxPaintMu while holding composerMu"},
      {"boxPaintMu under stdout_mu",
       [](AttachSession& s) {
         std::lock_guard out(s.stdout_mu);
         std::lock_guard paint(s.composer.boxPaintMu);
       },
       "taking boxPaintMu while holding stdout_mu"},
      // No lock of the messages is held across a paint.
      {"stdout_mu under the panel lock",
       [](AttachSession& s) {
         std::lock_guard panel(s.messages.mpanel.mu);
         std::lock_guard out(s.stdout_mu);
       },
       "taking stdout_mu while holding the panel lock"},
      {"stdout_mu under the desk lock",
       [](AttachSession& s) {
         std::lock_guard desk(s.messages.mdesk.mu);
         std::lock_guard out(s.stdout_mu);
       },
       "taking stdout_mu while holding the desk lock"},
      {"stdout_mu under the chat lock",
       [](AttachSession& s) {
         std::lock_guard chat(s.messages.csplit.mu);
         std::lock_guard out(s.stdout_mu);
       },
       "taking stdout_mu while holding the chat lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          AttachSession s;
          c.take(s);
        },
        c.message);
  }
}

}  // namespace
}  // namespace composer_locks_test
}  // namespace vantel::app::composer
