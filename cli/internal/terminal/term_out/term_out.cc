#include "cli/internal/terminal/term_out/term_out.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "base/fd.h"

namespace vantel::term_out {

namespace {

std::mutex g_pubMu;
std::shared_ptr<TermQueue> g_pub;
// Set while a QueueOnlyWrites lives on this thread.
thread_local bool t_queueOnly = false;

// The terminal behind fd opened afresh, non-blocking, for writes that must
// never wait; -1 when it is not a tty or a pipe (a file opened again would
// have an offset of its own) or cannot be opened. A description of its own,
// so that the terminal's other descriptors (the keyboard's among them) stay
// blocking.
int OpenDirect(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return -1;
  if (!S_ISFIFO(st.st_mode) && !(S_ISCHR(st.st_mode) && ::isatty(fd) == 1)) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Writes all of iov to fd, retrying short writes and interruptions; stops at
// the first failure.
void WritevFull(int fd, std::vector<iovec>& iov) {
  std::size_t at = 0;
  while (at < iov.size()) {
    const int n = static_cast<int>(std::min<std::size_t>(iov.size() - at, IOV_MAX));
    ssize_t w = ::writev(fd, iov.data() + at, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    while (at < iov.size() && static_cast<std::size_t>(w) >= iov[at].iov_len) {
      w -= static_cast<ssize_t>(iov[at].iov_len);
      ++at;
    }
    if (at < iov.size()) {
      iov[at].iov_base = static_cast<char*>(iov[at].iov_base) + w;
      iov[at].iov_len -= static_cast<std::size_t>(w);
    }
  }
}

}  // namespace

TermQueue::~TermQueue() {
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (directFd_ >= 0) ::close(directFd_);
}

std::shared_ptr<TermQueue> startTermQueue(int fd, int64_t limit, std::function<void()> onDrop) {
  std::lock_guard pub(g_pubMu);
  if (g_pub) return nullptr;
  const int tty = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (tty < 0) return nullptr;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    ::close(tty);
    return nullptr;
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ::close(p[0]);
    ::close(p[1]);
    ::close(tty);
    return nullptr;
  }
  // fd holds the only write end, without close-on-exec like any standard
  // output.
  const bool moved = ::dup2(p[1], fd) >= 0;
  ::close(p[1]);
  if (!moved) {
    ::close(p[0]);
    ::close(tty);
    ::close(wake);
    return nullptr;
  }
  ::fcntl(p[0], F_SETFL, ::fcntl(p[0], F_GETFL) | O_NONBLOCK);
  std::shared_ptr<TermQueue> q(new TermQueue);
  q->fd_ = fd;
  q->ttyFd_ = tty;
  q->r_ = p[0];
  q->wakeFd_ = wake;
  q->directFd_ = OpenDirect(tty);
  q->limit_ = limit;
  q->onDrop_ = std::move(onDrop);
  g_pub = q;
  std::thread([q] { q->pump(); }).detach();
  std::thread([q] { q->drain(); }).detach();
  return q;
}

std::function<void()> startTermOut(std::function<void()> onDrop) {
  std::shared_ptr<TermQueue> q = startTermQueue(STDOUT_FILENO, kLimit, std::move(onDrop));
  if (!q) return [] {};
  return [q] { q->stopWithin(kStopLimit); };
}

std::shared_ptr<TermQueue> published() {
  std::lock_guard pub(g_pubMu);
  return g_pub;
}

void stopPublished(base::Duration limit) {
  if (std::shared_ptr<TermQueue> q = published()) q->stopWithin(limit);
}

int outputTerminalFd() {
  std::shared_ptr<TermQueue> q = published();
  return q ? q->ttyFd() : STDOUT_FILENO;
}

base::Error Write(int fd, std::string_view s) {
  if (std::shared_ptr<TermQueue> q = published(); q && q->fd() == fd && q->Write(s)) return {};
  if (base::Error err = base::WriteFull(fd, s)) return base::SyscallError("write", base::ErrnoOf(err));
  return {};
}

base::Error Write(int fd, std::initializer_list<std::string_view> pieces) {
  const std::span<const std::string_view> all(pieces.begin(), pieces.size());
  if (std::shared_ptr<TermQueue> q = published(); q && q->fd() == fd && q->Write(all)) return {};
  for (std::string_view s : all) {
    if (s.empty()) continue;
    if (base::Error err = base::WriteFull(fd, s)) return base::SyscallError("write", base::ErrnoOf(err));
  }
  return {};
}

base::Error WriteStdout(std::string_view s) { return Write(STDOUT_FILENO, s); }

void TermQueue::pump() {
  std::vector<char> buf(kChunkMax);
  for (;;) {
    pollfd p[2] = {{r_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int pr = ::poll(p, 2, -1);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents != 0) break;  // abandoned
    std::unique_lock rl(readMu_);
    const ssize_t n = ::read(r_, buf.data(), buf.size());
    if (n > 0) {
      push(std::string(buf.data(), static_cast<std::size_t>(n)), false);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    break;  // end of file or a read error
  }
  std::lock_guard rl(readMu_);
  push(std::string(), true);
  ::close(r_);
  r_ = -1;
}

TermQueue::Fire TermQueue::settleFn(std::shared_ptr<ReplayWatch> w, bool ok) {
  if (!w) return [] {};
  return [w = std::move(w), ok] {
    if (w->fire_) w->fire_(ok);
  };
}

TermQueue::Fire TermQueue::takeWatchLocked() { return settleFn(std::exchange(watch_, nullptr), false); }

void TermQueue::noteDropLocked(int64_t start, int64_t end, Fire* fire) {
  ReplayWatch* w = watch_.get();
  if (w == nullptr || w->from_ >= end || (w->mark_ >= 0 && start >= w->mark_)) return;
  w->dropped_ = true;
  w->dropEnd_ = std::max(w->dropEnd_, end);
  if (w->mark_ >= 0 && end >= w->mark_) *fire = takeWatchLocked();
}

void TermQueue::pushLocked(std::string bytes, Fire* fire) {
  const auto len = static_cast<int64_t>(bytes.size());
  pushed_ += len;
  if (len != 0 && !discard_) {
    chunks_.push_back(std::move(bytes));
    ends_.push_back(pushed_);
    queued_ += len;
  }
  while (queued_ > limit_ && chunks_.size() > 1) {
    const int64_t e = ends_.front();
    const auto clen = static_cast<int64_t>(chunks_.front().size());
    noteDropLocked(e - clen, e, fire);
    chunks_.pop_front();
    ends_.pop_front();
    queued_ -= clen;
    dropped_ = true;
  }
  maxQueued_ = std::max(maxQueued_, queued_);
}

void TermQueue::push(std::string bytes, bool eof) {
  Fire fire;
  {
    std::lock_guard lk(mu_);
    pushLocked(std::move(bytes), &fire);
    eof_ = eof_ || eof;
  }
  if (fire) fire();
  wake_.TrySend(true);
}

void TermQueue::noteWrittenLocked(int64_t end, Fire* fire) {
  written_ = end;
  if (watch_ && watch_->mark_ >= 0 && end >= watch_->mark_) {
    const bool ok = !watch_->dropped_;
    *fire = settleFn(std::exchange(watch_, nullptr), ok);
  }
}

void TermQueue::noteWritten(int64_t end) {
  Fire fire;
  {
    std::lock_guard lk(mu_);
    writing_ = false;
    noteWrittenLocked(end, &fire);
  }
  if (fire) fire();
}

bool TermQueue::idleLocked() const {
  return chunks_.empty() && !writing_ && !discard_ && !drainDone_ && holds_ == 0;
}

bool TermQueue::takeableLocked() const {
  if (chunks_.empty()) return false;
  return holds_ == 0 || eof_ || queued_ >= static_cast<int64_t>(kWriteMax) || chunks_.size() >= kWriteChunks;
}

void TermQueue::Hold() {
  std::lock_guard lk(mu_);
  if (!stopping_) ++holds_;
}

void TermQueue::Release() {
  bool wake = false;
  {
    std::lock_guard lk(mu_);
    if (holds_ > 0 && --holds_ == 0) wake = !chunks_.empty();
  }
  if (wake) wake_.TrySend(true);
}

void TermQueue::movePipeLocked(Fire* fire) {
  if (r_ < 0 || pipeBacklog() == 0) return;
  std::vector<char> buf(kChunkMax);
  for (;;) {
    const ssize_t n = ::read(r_, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    // Empty, or at its end: the pump sees the end for itself.
    if (n <= 0) return;
    pushLocked(std::string(buf.data(), static_cast<std::size_t>(n)), fire);
  }
}

void TermQueue::movePipe() {
  Fire fire;
  {
    std::lock_guard rl(readMu_);
    std::lock_guard lk(mu_);
    movePipeLocked(&fire);
  }
  if (fire) fire();
  wake_.TrySend(true);
}

QueueOnlyWrites::QueueOnlyWrites() : was_(std::exchange(t_queueOnly, true)) {
  if (std::shared_ptr<TermQueue> q = published()) q->movePipe();
}

QueueOnlyWrites::~QueueOnlyWrites() { t_queueOnly = was_; }

bool TermQueue::Write(std::string_view s) { return Write(std::span<const std::string_view>(&s, 1)); }

bool TermQueue::Write(std::span<const std::string_view> pieces) {
  std::size_t left = 0;
  for (std::string_view p : pieces) left += p.size();
  // Where the bytes not yet taken begin: piece `at`, `off` bytes in.
  std::size_t at = 0, off = 0;
  // Takes n of the bytes left (n <= left); past it, `at` is a piece with
  // bytes left whenever any are.
  auto skip = [&](std::size_t n) {
    left -= n;
    for (;;) {
      while (at < pieces.size() && off == pieces[at].size()) {
        ++at;
        off = 0;
      }
      if (n == 0) return;
      const std::size_t step = std::min(n, pieces[at].size() - off);
      n -= step;
      off += step;
    }
  };
  skip(0);
  Fire fire;
  bool queued = false;
  {
    std::lock_guard rl(readMu_);
    std::lock_guard lk(mu_);
    if (stopping_) return false;
    if (left == 0) return true;
    // What was written to the pipe before this call goes first.
    if (!t_queueOnly) movePipeLocked(&fire);
    if (directFd_ >= 0 && idleLocked()) {
      // An echo's one piece or a frame's three need no allocation.
      iovec few[4];
      std::vector<iovec> many;
      iovec* iov = few;
      if (pieces.size() > std::size(few)) {
        many.resize(pieces.size());
        iov = many.data();
      }
      int count = 0;
      for (std::string_view p : pieces) {
        if (!p.empty() && count < IOV_MAX) iov[count++] = iovec{const_cast<char*>(p.data()), p.size()};
      }
      for (;;) {
        const ssize_t n = ::writev(directFd_, iov, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
          // As the drain does with a failed write: not retried, counted
          // as written.
          pushed_ += static_cast<int64_t>(left);
          noteWrittenLocked(pushed_, &fire);
          skip(left);
        } else if (n > 0) {
          pushed_ += n;
          noteWrittenLocked(pushed_, &fire);
          skip(static_cast<std::size_t>(n));
        }
        break;
      }
    }
    // The rest waits for the drain, in chunks cut where one joined write's
    // would be.
    for (; left > 0; queued = true) {
      std::string chunk;
      chunk.reserve(std::min(left, kChunkMax));
      while (chunk.size() < kChunkMax && left > 0) {
        const std::string_view p = pieces[at].substr(off, kChunkMax - chunk.size());
        chunk.append(p);
        skip(p.size());
      }
      Fire dropFire;
      pushLocked(std::move(chunk), &dropFire);
      if (dropFire) fire = std::move(dropFire);
    }
    queued = queued || !chunks_.empty();
    // A held queue's drain waits for a full write's worth.
    if (queued && !takeableLocked()) queued = false;
  }
  if (fire) fire();
  if (queued) wake_.TrySend(true);
  return true;
}

void TermQueue::settleWatch() {
  Fire fire;
  {
    std::lock_guard lk(mu_);
    fire = takeWatchLocked();
  }
  fire();
}

void TermQueue::drain() {
  std::vector<std::string> batch;
  std::vector<iovec> iov;
  for (;;) {
    // What waits in the queue stays in it, where the limit trims it and a
    // stop can discard it; only the batch being written is past recall when
    // the terminal stalls. A batch is what waits, up to kWriteMax: a stream
    // reaches the terminal in writes of that size rather than one per
    // chunk, while a lone chunk (an echo) goes at once. While the queue is
    // held, what waits stays until a full batch waits or the hold ends.
    batch.clear();
    int64_t end = 0;
    bool eof = false;
    bool reportDrop = false;
    {
      std::lock_guard lk(mu_);
      std::size_t size = 0;
      const bool take = takeableLocked();
      while (take && !chunks_.empty() && batch.size() < kWriteChunks &&
             (batch.empty() || size + chunks_.front().size() <= kWriteMax)) {
        size += chunks_.front().size();
        batch.push_back(std::move(chunks_.front()));
        end = ends_.front();
        chunks_.pop_front();
        ends_.pop_front();
        queued_ -= static_cast<int64_t>(batch.back().size());
      }
      if (!batch.empty()) {
        writing_ = true;
        writeStart_ = std::chrono::steady_clock::now();
      }
      eof = eof_;
      if (batch.empty() && chunks_.empty()) reportDrop = std::exchange(dropped_, false);
    }
    if (!batch.empty()) {
      room_.notify_all();
      iov.clear();
      for (std::string& c : batch) iov.push_back(iovec{c.data(), c.size()});
      // A failed write is not retried: the batch counts as written.
      WritevFull(ttyFd_, iov);
      noteWritten(end);
      room_.notify_all();
      continue;
    }
    if (reportDrop && onDrop_) onDrop_();
    if (eof) break;
    wake_.Recv();
  }
  settleWatch();
  bool closeTty = false;
  {
    std::lock_guard lk(mu_);
    drainDone_ = true;
    closeTty = closeTtyAtExit_;
  }
  room_.notify_all();
  if (closeTty) ::close(ttyFd_);
  done_.Close();
}

int64_t TermQueue::pipeBacklog() const {
  if (r_ < 0) return 0;
  int n = 0;
  if (::ioctl(r_, FIONREAD, &n) != 0 || n < 0) return 0;
  return n;
}

int64_t TermQueue::position() {
  std::lock_guard rl(readMu_);
  std::lock_guard lk(mu_);
  return pipeBacklog() + pushed_;
}

std::shared_ptr<ReplayWatch> TermQueue::watchFrom(std::function<void(bool)> fire) {
  std::lock_guard rl(readMu_);
  auto w = std::make_shared<ReplayWatch>();
  w->fire_ = std::move(fire);
  Fire old;
  {
    std::lock_guard lk(mu_);
    w->from_ = pipeBacklog() + pushed_;
    old = settleFn(std::exchange(watch_, w), false);
  }
  old();
  return w;
}

void TermQueue::setMark(const std::shared_ptr<ReplayWatch>& w, int64_t mark) {
  Fire fire;
  {
    std::lock_guard lk(mu_);
    if (!w || w != watch_) return;
    w->mark_ = mark;
    if (w->dropped_ && w->dropEnd_ >= mark) {
      fire = takeWatchLocked();
    } else if (written_ >= mark) {
      fire = settleFn(std::exchange(watch_, nullptr), !w->dropped_);
    }
  }
  if (fire) fire();
}

void TermQueue::waitForRoom(int64_t room, base::Duration stall) {
  std::unique_lock lk(mu_);
  for (;;) {
    if (queued_ < room || discard_ || drainDone_) return;
    if (!writing_) {
      // The drain is about to take the next chunk.
      room_.wait_for(lk, stall);
      continue;
    }
    const auto stuck = writeStart_ + stall;
    if (std::chrono::steady_clock::now() >= stuck) return;
    room_.wait_until(lk, stuck);
  }
}

Stats TermQueue::stats() const {
  std::lock_guard lk(mu_);
  return Stats{pushed_, written_, queued_, maxQueued_, chunks_.size(), eof_, drainDone_};
}

void TermQueue::sealWriters() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, fd_);
  ::close(null);
}

void TermQueue::abandon() {
  Fire fire;
  {
    std::lock_guard lk(mu_);
    chunks_.clear();
    ends_.clear();
    queued_ = 0;
    discard_ = true;
    fire = takeWatchLocked();
  }
  room_.notify_all();
  fire();
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(wakeFd_, &one, sizeof one);
}

void TermQueue::stopWithin(base::Duration limit) {
  std::call_once(once_, [&] {
    {
      std::lock_guard pub(g_pubMu);
      if (g_pub.get() == this) g_pub.reset();
    }
    {
      // Writers in the middle of Write have finished; later ones write to
      // the sealed descriptor themselves.
      std::lock_guard lk(mu_);
      stopping_ = true;
      holds_ = 0;
      if (directFd_ >= 0) ::close(directFd_);
      directFd_ = -1;
    }
    wake_.TrySend(true);
    sealWriters();
    base::ChanStatus st = base::ChanStatus::kOk;
    (void)done_.RecvFor(limit, &st);
    if (st != base::ChanStatus::kClosed) abandon();
    ::dup2(ttyFd_, fd_);
    bool closeNow = false;
    {
      std::lock_guard lk(mu_);
      closeNow = drainDone_;
      if (!closeNow) closeTtyAtExit_ = true;  // the drain is still writing to it
    }
    if (closeNow) ::close(ttyFd_);
  });
}

}  // namespace vantel::term_out
