// A small reader-writer lock: one atomic word, waits on it when contended.
// Uncontended, taking and releasing it costs one atomic operation each,
// which matters because every parsed action takes it. It meets the
// SharedMutex requirements, so std::unique_lock and std::shared_lock work.
// Readers are not held back by a waiting writer.
#pragma once

#include <atomic>
#include <cstdint>

namespace vantel::term {

class RWLock {
 public:
  void lock() {
    std::uint32_t s = 0;
    while (!state_.compare_exchange_weak(s, kWriter, std::memory_order_acquire, std::memory_order_relaxed)) {
      if (s != 0) state_.wait(s, std::memory_order_relaxed);
      s = 0;
    }
  }
  bool try_lock() {
    std::uint32_t s = 0;
    return state_.compare_exchange_strong(s, kWriter, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() {
    state_.store(0, std::memory_order_release);
    state_.notify_all();
  }

  void lock_shared() {
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    while (true) {
      if (s & kWriter) {
        state_.wait(s, std::memory_order_relaxed);
        s = state_.load(std::memory_order_relaxed);
        continue;
      }
      if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    }
  }
  bool try_lock_shared() {
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    return !(s & kWriter) &&
           state_.compare_exchange_strong(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock_shared() {
    if (state_.fetch_sub(1, std::memory_order_release) == 1) state_.notify_all();
  }

 private:
  static constexpr std::uint32_t kWriter = 0x80000000u;
  std::atomic<std::uint32_t> state_{0};
};

}  // namespace vantel::term
