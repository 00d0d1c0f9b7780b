// The folder both sockets of an attach live in, proven private before a
// socket is made in it and again after, and the creation itself: held by a
// descriptor, so a folder someone swapped in meanwhile is never written to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <string>
#include <utility>

#include "base/env_period.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "cli/internal/sessions/attach_handle/attach_handle.h"

namespace vantel::attach_handle {
namespace {

// The waits as the program has them, unless a whole-process test set the
// keep-alive's seam.
Timing initialTiming() {
  Timing t;
  t.ping_period = base::PeriodFromEnv("VANTEL_TEST_ATTACH_PING_MS", t.ping_period);
  return t;
}

std::mutex g_mu;
Timing g_timing = initialTiming();
std::function<void(const std::string&)> g_after_listen;

// The same walk over the path as given: a link of another user (not root)
// could point us anywhere.
base::Error walkSymlinkOwners(const std::string& path, uid_t uid) {
  std::string p = path;
  for (;;) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != uid && st.st_uid != 0) {
      return base::Errorf("%w: %s is a symlink owned by another user", kErrNotPrivate, p);
    }
    const std::string parent = base::filepath::Dir(p);
    if (parent == p) return {};
    p = parent;
  }
}

base::Result<std::string> realPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return base::SyscallError("realpath " + path, errno);
  return std::string(buf);
}

base::Result<PrivateDir> checkPrivateDir(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return base::SyscallError("lstat " + dir, errno);
  if (!S_ISDIR(st.st_mode) || (st.st_mode & 077) != 0 || st.st_uid != ::getuid()) {
    return base::Errorf("%w: %s", kErrNotPrivate, dir);
  }
  VANTEL_ASSIGN_OR_RETURN(std::string parent, realPath(base::filepath::Dir(dir)));
  VANTEL_TRY(WalkAncestors(parent, ::getuid()));
  return PrivateDir{.path = dir, .dev = st.st_dev, .ino = st.st_ino};
}

// The socket this listener made, unlinked through the held folder only
// while it is still that very file.
void removeOwnSocket(int folder, const std::string& name, const struct stat& made) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (st.st_dev == made.st_dev && st.st_ino == made.st_ino) (void)::unlinkat(folder, name.c_str(), 0);
}

// Listens on path inside the proven folder d, which is held open meanwhile;
// afterwards the folder must still be the one that was checked.
base::Result<std::unique_ptr<base::Listener>> listenInLeaf(const PrivateDir& d, const std::string& path) {
  const int raw = ::open(d.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return base::SyscallError("open " + d.path, errno);
  base::Fd folder(raw);
  VANTEL_ASSIGN_OR_RETURN(std::unique_ptr<base::Listener> ln, base::ListenUnix(path, 0600));
  struct stat made {};
  base::Error stat_err;
  if (::lstat(path.c_str(), &made) != 0) stat_err = base::SyscallError("lstat " + path, errno);
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lk(g_mu);
    hook = g_after_listen;
  }
  if (hook) hook(d.path);
  base::Error changed;
  base::Result<PrivateDir> again = checkPrivateDir(d.path);
  if (!again.ok()) {
    changed = again.error();
  } else if (again->dev != d.dev || again->ino != d.ino) {
    changed = base::Errorf("%w: %s changed while the socket was created", kErrNotPrivate, d.path);
  }
  if (changed || stat_err) {
    (void)ln->CloseKeepingPath();
    if (!stat_err) removeOwnSocket(folder.get(), base::filepath::Base(path), made);
    return base::Join({changed, stat_err});
  }
  return ln;
}

}  // namespace

Timing CurrentTiming() {
  std::lock_guard lk(g_mu);
  return g_timing;
}

ScopedTiming::ScopedTiming(Timing t) {
  std::lock_guard lk(g_mu);
  old_ = g_timing;
  g_timing = t;
}

ScopedTiming::~ScopedTiming() {
  std::lock_guard lk(g_mu);
  g_timing = old_;
}

ScopedAfterListen::ScopedAfterListen(std::function<void(const std::string& folder)> hook) {
  std::lock_guard lk(g_mu);
  old_ = std::move(g_after_listen);
  g_after_listen = std::move(hook);
}

ScopedAfterListen::~ScopedAfterListen() {
  std::lock_guard lk(g_mu);
  g_after_listen = std::move(old_);
}

base::Error WalkAncestors(const std::string& path, uid_t uid) {
  std::string p = path;
  for (;;) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return base::SyscallError("lstat " + p, errno);
    if (st.st_uid != uid) {
      const bool root_safe = st.st_uid == 0 && ((st.st_mode & S_IWOTH) == 0 || (st.st_mode & S_ISVTX) != 0);
      if (!root_safe) return base::Errorf("%w: %s is writable by another user", kErrNotPrivate, p);
    }
    const std::string parent = base::filepath::Dir(p);
    if (parent == p) return {};
    p = parent;
  }
}

base::Result<PrivateDir> ResolvePrivateDir(const std::string& dir) {
  VANTEL_ASSIGN_OR_RETURN(std::string abs, base::filepath::Abs(dir));
  VANTEL_TRY(walkSymlinkOwners(abs, ::getuid()));
  VANTEL_ASSIGN_OR_RETURN(std::string resolved, realPath(abs));
  return checkPrivateDir(resolved);
}

base::Error ClearStaleSocket(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return base::SyscallError("lstat " + path, errno);
  }
  if (!S_ISSOCK(st.st_mode)) return base::Errorf("%w: %s", kErrNotSocket, path);
  base::Result<std::shared_ptr<base::Conn>> probe = base::DialUnix(path, CurrentTiming().stale_dial);
  if (probe.ok()) {
    (void)(*probe)->Close();
    return base::Errorf("%w: %s", kErrSocketHeld, path);
  }
  // Only a refused dial proves nobody listens: a dial that timed out or met
  // a full backlog is a busy attach, whose socket must stay.
  const int e = base::ErrnoOf(probe.error());
  if (e == ENOENT) return {};
  if (e != ECONNREFUSED) return base::Errorf("%w: %s", kErrSocketHeld, path);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::SyscallError("remove " + path, errno);
  return {};
}

base::Result<MadeSocket> CreateSocket(const std::string& path) {
  VANTEL_ASSIGN_OR_RETURN(std::string fit, FitSocketPath(path, kErrPathTooLong, false));
  VANTEL_TRY(base::MkdirAll(base::filepath::Dir(fit), 0700));
  VANTEL_ASSIGN_OR_RETURN(PrivateDir d, ResolvePrivateDir(base::filepath::Dir(fit)));
  VANTEL_ASSIGN_OR_RETURN(std::string p,
                          FitSocketPath(base::filepath::Join(d.path, base::filepath::Base(fit)), kErrPathTooLong, false));
  VANTEL_TRY(ClearStaleSocket(p));
  VANTEL_ASSIGN_OR_RETURN(std::unique_ptr<base::Listener> ln, listenInLeaf(d, p));
  return MadeSocket{.path = std::move(p), .listener = std::move(ln)};
}

}  // namespace vantel::attach_handle
