#include "cli/app/session/composer_locks.h"

#include <cstdio>
#include <cstdlib>

#include "cli/app/messages/message_locks.h"

// The order is checked in debug builds and in sanitizer builds (where the
// tests run).
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTEL_SCREEN_LOCK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTEL_SCREEN_LOCK_CHECK 1
#endif
#endif

namespace vantel::app::session {
namespace {

#ifdef VANTEL_SCREEN_LOCK_CHECK
thread_local int held[3] = {0, 0, 0};

int& Held(ScreenLock l) { return held[static_cast<int>(l)]; }

[[noreturn]] void Violation(ScreenLock taking, ScreenLock holding) {
  std::fprintf(stderr, "screen lock order: taking %s while holding %s\n", ScreenLockName(taking),
               ScreenLockName(holding));
  std::abort();
}

// Aborts when taking `l` now breaks the order. A recursive lock already held
// by this thread is taken again without a check.
void CheckTaking(ScreenLock l) {
  switch (l) {
    case ScreenLock::kBoxPaint:
      if (Held(ScreenLock::kBoxPaint) > 0) return;
      if (Held(ScreenLock::kComposer) > 0) Violation(l, ScreenLock::kComposer);
      if (Held(ScreenLock::kStdout) > 0) Violation(l, ScreenLock::kStdout);
      return;
    case ScreenLock::kComposer:
      if (Held(ScreenLock::kStdout) > 0) Violation(l, ScreenLock::kStdout);
      return;
    case ScreenLock::kStdout:
      if (Held(ScreenLock::kComposer) > 0) Violation(l, ScreenLock::kComposer);
      // No lock of the messages is held across a paint.
      if (const char* held_message = messages::HeldMessageLock()) {
        std::fprintf(stderr, "screen lock order: taking %s while holding %s\n", ScreenLockName(l), held_message);
        std::abort();
      }
      return;
  }
}

void Took(ScreenLock l) { ++Held(l); }
void Gave(ScreenLock l) { --Held(l); }
#else
void CheckTaking(ScreenLock) {}
void Took(ScreenLock) {}
void Gave(ScreenLock) {}
#endif

}  // namespace

const char* ScreenLockName(ScreenLock l) {
  switch (l) {
    case ScreenLock::kBoxPaint:
      return "boxPaintMu";
    case ScreenLock::kComposer:
      return "composerMu";
    case ScreenLock::kStdout:
      return "stdout_mu";
  }
  return "?";
}

bool ScreenLockOrderChecked() {
#ifdef VANTEL_SCREEN_LOCK_CHECK
  return true;
#else
  return false;
#endif
}

int ScreenLockDepth(ScreenLock l) {
#ifdef VANTEL_SCREEN_LOCK_CHECK
  return Held(l);
#else
  (void)l;
  return 0;
#endif
}

void OrderedMutex::lock() {
  CheckTaking(rank_);
  mu_.lock();
  Took(rank_);
}

// A try_lock never waits, so it cannot close a cycle: only counted.
bool OrderedMutex::try_lock() {
  if (!mu_.try_lock()) return false;
  Took(rank_);
  return true;
}

void OrderedMutex::unlock() {
  Gave(rank_);
  mu_.unlock();
}

void OrderedRecursiveMutex::lock() {
  CheckTaking(rank_);
  mu_.lock();
  Took(rank_);
}

bool OrderedRecursiveMutex::try_lock() {
  if (!mu_.try_lock()) return false;
  Took(rank_);
  return true;
}

void OrderedRecursiveMutex::unlock() {
  Gave(rank_);
  mu_.unlock();
}

}  // namespace vantel::app::session
