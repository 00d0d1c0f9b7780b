/*
 * Takes advisory locks by calling flock on a descriptor that the returned FileLock then owns. The
 * timed and at-once calls meet in the Acquire that takes options, which asks the kernel without
 * blocking and sleeps between tries. AcquireUntilDone repeats single tries of it, pausing in a
 * Select that the context can cut short, while Wait blocks inside flock itself. Unlock ends a
 * hold, and both move assignment and the destructor go through it.
 */
#include "base/flock.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/context.h"
#include "base/files_internal.h"
#include "base/format.h"
#include "base/select.h"

namespace vantel::base {

Result<FileLock> FileLock::Acquire(const std::string& path, const LockOptions& opts) {
  VANTEL_ASSIGN_OR_RETURN(Fd fd, files_internal::OpenOrCreate(path, O_RDWR | (opts.no_follow ? O_NOFOLLOW : 0),
                                                              opts.mode));
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return FileLock(std::move(fd), path);
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK) return PathError("flock", path, e);
    if (!opts.deadline) return Error::Wrap("lock " + path + ": " + kLockHeld.Text(), {kLockHeld});
    // The clock is read only after a failed try, so a deadline already past still gets one
    // attempt. The sleep is not cut to the time left, so the call can overrun by about one retry.
    if (std::chrono::steady_clock::now() >= *opts.deadline) {
      return Error::Wrap("lock " + path + ": " + kTimeout.Text(), {kTimeout});
    }
    std::this_thread::sleep_for(opts.retry);
  }
}

Result<FileLock> FileLock::Acquire(const std::string& path,
                                   std::chrono::steady_clock::time_point deadline,
                                   std::chrono::nanoseconds retry) {
  LockOptions opts;
  opts.deadline = deadline;
  opts.retry = retry;
  return Acquire(path, opts);
}

Result<FileLock> FileLock::AcquireWithin(const std::string& path, std::chrono::nanoseconds timeout) {
  // Beyond a century is "forever" (and keeps the clock arithmetic in range).
  const auto cap = std::chrono::hours(24 * 365 * 100);
  return Acquire(path, std::chrono::steady_clock::now() + std::min<std::chrono::nanoseconds>(timeout, cap));
}

Result<FileLock> FileLock::Wait(const std::string& path, Mode mode) {
  VANTEL_ASSIGN_OR_RETURN(Fd fd, files_internal::OpenOrCreate(path, O_RDWR, 0600));
  const int op = mode == Mode::kShared ? LOCK_SH : LOCK_EX;
  while (::flock(fd.get(), op) != 0) {
    if (errno != EINTR) return PathError("flock", path, errno);
  }
  return FileLock(std::move(fd), path);
}

Result<FileLock> FileLock::AcquireUntilDone(const std::string& path, const LockOptions& opts, const Context& ctx) {
  LockOptions once = opts;
  // Without a deadline Acquire returns kLockHeld after one try instead of sleeping where ctx could
  // not wake it.
  once.deadline.reset();
  for (;;) {
    Result<FileLock> lock = Acquire(path, once);
    if (lock.ok() || !Is(lock.error(), kLockHeld)) return lock;
    bool done = false;
    Select sel;
    sel.OnRecv(ctx.Done(), [&](auto) { done = true; });
    sel.OnTimeout(opts.retry);
    sel.Wait();
    if (done) return Errorf("%w: %w", lock.error(), ctx.Err());
  }
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    Unlock();
    fd_ = std::move(o.fd_);
    path_ = std::move(o.path_);
  }
  return *this;
}

Error FileLock::Unlock() {
  if (!fd_.valid()) return {};
  Error err;
  if (::flock(fd_.get(), LOCK_UN) != 0) err = PathError("flock", path_, errno);
  Error c = fd_.Close();
  // The descriptor is closed even when LOCK_UN fails, and the unlock error is the one reported.
  return err ? err : c;
}

}  // namespace vantel::base
