/*
 * A detached thread turns blocking reads into queue chunks, and NextByte takes those chunks apart
 * through pending_. The two sides share just the Core, held by shared_ptr, so the thread may
 * outlive its KeySource; pending_ stays on the consumer's side.
 */
#include "cli/internal/terminal_io/stdin_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace vantel::terminal_io {

namespace {
constexpr std::size_t kReadSize = 4096;
}  // namespace

KeySource::KeySource() : core_(std::make_shared<Core>()) {}

base::Chan<std::string> KeySource::Start(int fd) {
  if (started_.exchange(true)) return core_->q;
  // The thread closes its own duplicate, so the caller's fd stays open. If the duplication fails,
  // own is -1 and the thread goes straight to the end steps, which consumers see as end of input.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  std::thread([core = core_, own] {
    if (own >= 0) {
      for (;;) {
        // A fresh buffer for every read: a chunk once handed over belongs to
        // its receiver.
        std::string buf(kReadSize, '\0');
        const ssize_t n = ::read(own, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buf.resize(static_cast<std::size_t>(n));
        if (!core->q.Send(std::move(buf))) break;
      }
      ::close(own);
    }
    // Set before Close, so a consumer woken by the closed queue already finds Ended() true.
    core->ended.store(1);
    core->q.Close();
  }).detach();
  return core_->q;
}

base::Chan<std::string> KeySource::Chunks() const {
  return started_.load() ? core_->q : base::Chan<std::string>::Nil();
}

bool KeySource::Ended() const { return core_->ended.load() != 0; }

std::optional<unsigned char> KeySource::NextByte() {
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

KeySource& Stdin() {
  static KeySource* s = new KeySource;  // its reader lives as long as the process
  return *s;
}

base::Chan<std::string> stdinChunks() { return Stdin().Start(STDIN_FILENO); }

std::string& pendingKeys() { return Stdin().Pending(); }

bool stdinEnded() { return Stdin().Ended(); }

std::optional<unsigned char> nextKeyByte() { return Stdin().NextByte(); }

}  // namespace vantel::terminal_io
