#include "cli/app/messages/message_locks.h"

#include <cstdio>
#include <cstdlib>

// The order is checked in debug builds and in sanitizer builds (where the
// tests run).
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTEL_MESSAGE_LOCK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTEL_MESSAGE_LOCK_CHECK 1
#endif
#endif

namespace vantel::app::messages {
namespace {

constexpr int kLocks = 3;

#ifdef VANTEL_MESSAGE_LOCK_CHECK
thread_local int held[kLocks] = {0, 0, 0};

int& Held(MessageLock l) { return held[static_cast<int>(l)]; }

[[noreturn]] void Violation(MessageLock taking, MessageLock holding) {
  std::fprintf(stderr, "message lock order: taking %s while holding %s\n", MessageLockName(taking),
               MessageLockName(holding));
  std::abort();
}

// Aborts when another of the message locks is held: they are never nested,
// and none of them is recursive.
void CheckTaking(MessageLock l) {
  for (int i = 0; i < kLocks; ++i) {
    if (held[i] > 0) Violation(l, static_cast<MessageLock>(i));
  }
}

void Took(MessageLock l) { ++Held(l); }
void Gave(MessageLock l) { --Held(l); }
#else
void CheckTaking(MessageLock) {}
void Took(MessageLock) {}
void Gave(MessageLock) {}
#endif

}  // namespace

const char* MessageLockName(MessageLock l) {
  switch (l) {
    case MessageLock::kDesk:
      return "the desk lock";
    case MessageLock::kChat:
      return "the chat lock";
    case MessageLock::kPanel:
      return "the panel lock";
  }
  return "?";
}

bool MessageLockOrderChecked() {
#ifdef VANTEL_MESSAGE_LOCK_CHECK
  return true;
#else
  return false;
#endif
}

int MessageLockDepth(MessageLock l) {
#ifdef VANTEL_MESSAGE_LOCK_CHECK
  return Held(l);
#else
  (void)l;
  return 0;
#endif
}

const char* HeldMessageLock() {
#ifdef VANTEL_MESSAGE_LOCK_CHECK
  for (int i = 0; i < kLocks; ++i) {
    if (held[i] > 0) return MessageLockName(static_cast<MessageLock>(i));
  }
#endif
  return nullptr;
}

void CheckNoneHeldAcross(const char* what) {
#ifdef VANTEL_MESSAGE_LOCK_CHECK
  if (const char* held_now = HeldMessageLock()) {
    std::fprintf(stderr, "message lock order: %s while holding %s\n", what, held_now);
    std::abort();
  }
#else
  (void)what;
#endif
}

void MessageMutex::lock() {
  CheckTaking(rank_);
  mu_.lock();
  Took(rank_);
}

// A try_lock never waits, so it cannot close a cycle: only counted.
bool MessageMutex::try_lock() {
  if (!mu_.try_lock()) return false;
  Took(rank_);
  return true;
}

void MessageMutex::unlock() {
  Gave(rank_);
  mu_.unlock();
}

}  // namespace vantel::app::messages
