// FileLock: an advisory lock (flock) on a lock file: exclusive, taken within a
// deadline or at once, or shared or exclusive, waited for as long as it
// takes. The lock file is created when missing (0600 unless told otherwise)
// and never removed; its descriptor is close-on-exec, so a child never keeps
// the lock alive. The lock belongs to the open file, so a second FileLock on
// the same path fails within one process too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/fd.h"
#include "base/result.h"

namespace vantel::base {

class Context;

// Held by another open of the lock file when asked not to wait.
inline const Error& kLockHeld = Sentinel("locked by another holder");

struct LockOptions {
  // The mode of a lock file this call creates, whatever the umask.
  mode_t mode = 0600;
  // Refuse a symbolic link at the path (O_NOFOLLOW): the open fails.
  bool no_follow = false;
  // Retry until then; none: one try, and a lock held elsewhere fails at once
  // with an error that Is kLockHeld ("lock P: locked by another holder").
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::chrono::nanoseconds retry = std::chrono::milliseconds(10);
};

class FileLock {
 public:
  static Result<FileLock> Acquire(const std::string& path, const LockOptions& opts);
  // Tries flock(LOCK_EX|LOCK_NB) until it succeeds or `deadline` passes,
  // every `retry` (10 ms). Held elsewhere past the deadline: an error that
  // Is kTimeout ("lock P: i/o timeout"). Any other failure ends the attempt.
  static Result<FileLock> Acquire(const std::string& path,
                                  std::chrono::steady_clock::time_point deadline,
                                  std::chrono::nanoseconds retry = std::chrono::milliseconds(10));
  // The same with a timeout from now.
  static Result<FileLock> AcquireWithin(const std::string& path, std::chrono::nanoseconds timeout);
  // Takes the lock as soon as no other holder keeps it, trying again every
  // opts.retry (opts.deadline is not used), at the latest until ctx ends:
  // then the held error and ctx's, "lock P: locked by another holder:
  // context canceled", which Is kLockHeld and ctx.Err(). Any other failure
  // ends the attempt at once.
  static Result<FileLock> AcquireUntilDone(const std::string& path, const LockOptions& opts, const Context& ctx);

  // Readers share a lock; a writer holds it alone.
  enum class Mode { kShared, kExclusive };
  // Waits for the lock on path in that mode (flock without LOCK_NB), going
  // on waiting when a signal interrupts the wait. Any other failure ends it.
  static Result<FileLock> Wait(const std::string& path, Mode mode);

  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&& o) noexcept;
  // Releases the lock.
  ~FileLock() { Unlock(); }

  bool held() const { return fd_.valid(); }
  const std::string& path() const { return path_; }
  // Releases the lock and closes the file (nothing when not held).
  Error Unlock();

 private:
  FileLock(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Fd fd_;
  std::string path_;
};

}  // namespace vantel::base
