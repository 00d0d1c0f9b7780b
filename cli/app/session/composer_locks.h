// The attach's three screen locks and the order they are taken in.
//
//   boxPaintMu → composerMu    (a paint reads the composer and the box record)
//   boxPaintMu → stdout_mu     (a paint writes the terminal)
//   composerMu and stdout_mu are never held together, in either order.
//   stdout_mu → the messages' locks (message_locks.h), never the reverse.
//
// boxPaintMu is the outermost: it is never taken while this thread holds
// composerMu or stdout_mu. Debug and sanitizer builds check every lock of
// these mutexes against this order and abort, naming both locks, on the
// first lock taken out of order, so a deadlock that needs two threads and bad
// timing shows up on one thread every time. Release builds only lock.
#pragma once

#include <mutex>

namespace vantel::app::session {

enum class ScreenLock : int { kBoxPaint = 0, kComposer = 1, kStdout = 2 };

// The name of a lock as a violation message says it.
const char* ScreenLockName(ScreenLock l);

// Whether this build checks the order.
bool ScreenLockOrderChecked();

// How many times this thread holds the lock now (0 in builds without the
// check).
int ScreenLockDepth(ScreenLock l);

// A std::mutex that knows which of the screen locks it is.
class OrderedMutex {
 public:
  explicit OrderedMutex(ScreenLock rank) : rank_(rank) {}
  OrderedMutex(const OrderedMutex&) = delete;
  OrderedMutex& operator=(const OrderedMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  std::mutex mu_;
  ScreenLock rank_;
};

// The same for a recursive mutex: taking it again on the thread that holds
// it is never out of order.
class OrderedRecursiveMutex {
 public:
  explicit OrderedRecursiveMutex(ScreenLock rank) : rank_(rank) {}
  OrderedRecursiveMutex(const OrderedRecursiveMutex&) = delete;
  OrderedRecursiveMutex& operator=(const OrderedRecursiveMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  std::recursive_mutex mu_;
  ScreenLock rank_;
};

}  // namespace vantel::app::session
