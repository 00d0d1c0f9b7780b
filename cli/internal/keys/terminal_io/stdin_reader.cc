#include "cli/internal/keys/terminal_io/stdin_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace vantel::terminal_io {

namespace {
constexpr std::size_t kReadSize = 4096;

std::int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

KeySource::Core::~Core() {
  if (wake_r >= 0) ::close(wake_r);
  if (wake_w >= 0) ::close(wake_w);
}

KeySource::KeySource() : core_(std::make_shared<Core>()) {}

// The reader thread: reads while the descriptor is not lent, waits while it
// is, and takes back a lease whose holder has left keys waiting past
// kLeaseIdle.
void KeySource::Core::Run() {
  for (;;) {
    {
      std::unique_lock lk(mu);
      while (lent) {
        cv.wait_for(lk, kLeaseIdle);
        const std::int64_t busy = lessee_busy_since.load();
        if (lent && busy != 0 && SteadyNanos() - busy > kLeaseIdle.count() * 1000000) {
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 0) > 0) lent = false;
        }
      }
      reading = true;
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_r, POLLIN, 0}};
    const int n = ::poll(p, 2, -1);
    if (n > 0 && p[1].revents != 0) {
      char drain[64];
      (void)!::read(wake_r, drain, sizeof drain);
    }
    bool ready = n > 0 && p[0].revents != 0;
    {
      std::lock_guard lk(mu);
      if (lent) ready = false;  // a lease began: its holder reads
    }
    if (ready) {
      // A fresh buffer for every read: a chunk once handed over belongs to
      // its receiver.
      std::string buf(kReadSize, '\0');
      const ssize_t got = ::read(fd, buf.data(), buf.size());
      if (got <= 0 && !(got < 0 && (errno == EINTR || errno == EAGAIN))) break;
      if (got > 0) {
        buf.resize(static_cast<std::size_t>(got));
        if (!q.Send(std::move(buf))) break;
      }
    }
    std::lock_guard lk(mu);
    reading = false;
    cv.notify_all();
  }
  {
    std::lock_guard lk(mu);
    reading = false;
    lent = false;
    ended.store(1);
    ::close(fd);
    fd = -1;
    cv.notify_all();
  }
  q.Close();
}

base::Chan<std::string> KeySource::Start(int fd) {
  TakeBack();
  if (started_.exchange(true)) return core_->q;
  core_->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    core_->wake_r = pipe_fds[0];
    core_->wake_w = pipe_fds[1];
  }
  std::thread([core = core_] {
    if (core->fd >= 0 && core->wake_r >= 0) {
      core->Run();
      return;
    }
    if (core->fd >= 0) ::close(core->fd);
    core->ended.store(1);
    core->q.Close();
  }).detach();
  return core_->q;
}

base::Chan<std::string> KeySource::Chunks() {
  TakeBack();
  return ChunksLeaseKept();
}

base::Chan<std::string> KeySource::ChunksLeaseKept() const {
  return started_.load() ? core_->q : base::Chan<std::string>::Nil();
}

bool KeySource::Ended() const { return core_->ended.load() != 0; }

std::optional<unsigned char> KeySource::NextByte() {
  TakeBack();
  while (pending_.empty()) {
    if (!started_.load()) return std::nullopt;
    std::optional<std::string> chunk = core_->q.Recv();
    if (!chunk) return std::nullopt;
    pending_ = std::move(*chunk);
  }
  const auto b = static_cast<unsigned char>(pending_.front());
  pending_.erase(0, 1);
  return b;
}

int KeySource::Lend() {
  if (!started_.load()) return -1;
  Core& c = *core_;
  std::unique_lock lk(c.mu);
  if (c.ended.load() != 0 || c.fd < 0 || c.input_ended) return -1;
  if (!c.lent) {
    c.lent = true;
    c.lessee_busy_since.store(SteadyNanos());
    (void)!::write(c.wake_w, "l", 1);
    // A read the thread made before it saw the lease is taken as pending
    // keys: its hand-over waits for a receiver.
    while (c.reading) {
      lk.unlock();
      if (std::optional<std::string> chunk = c.q.TryRecv()) pending_ += *chunk;
      lk.lock();
      if (c.reading) c.cv.wait_for(lk, std::chrono::milliseconds(1));
    }
    if (!c.lent) return -1;  // the thread ended meanwhile
  }
  return c.fd;
}

bool KeySource::Lent() const {
  std::lock_guard lk(core_->mu);
  return core_->lent;
}

void KeySource::Polling(bool waiting) { core_->lessee_busy_since.store(waiting ? 0 : SteadyNanos()); }

std::string KeySource::ReadLent() {
  Core& c = *core_;
  std::lock_guard lk(c.mu);
  if (!c.lent) return {};
  std::string buf(kReadSize, '\0');
  const ssize_t got = ::read(c.fd, buf.data(), buf.size());
  if (got > 0) {
    buf.resize(static_cast<std::size_t>(got));
    return buf;
  }
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return {};
  // The end of input, or a failed read: the thread meets it too and ends
  // the queue, as without a lease; the descriptor is not lent again.
  c.input_ended = true;
  c.lent = false;
  c.cv.notify_all();
  return {};
}

void KeySource::TakeBack() {
  std::lock_guard lk(core_->mu);
  if (!core_->lent) return;
  core_->lent = false;
  core_->cv.notify_all();
}

KeySource& Stdin() {
  static KeySource* s = new KeySource;  // its reader lives as long as the process
  return *s;
}

base::Chan<std::string> stdinChunks() { return Stdin().Start(STDIN_FILENO); }

std::string& pendingKeys() { return Stdin().Pending(); }

bool stdinEnded() { return Stdin().Ended(); }

std::optional<unsigned char> nextKeyByte() { return Stdin().NextByte(); }

}  // namespace vantel::terminal_io
