/*
 * Puts the terminal into raw mode and reads its keys on a thread of their own. Run loops over
 * Next, which waits on the terminal and the wake pipe, and offers each chunk on chunks_ while also
 * watching quit_. Stop ends whichever of the two waits the thread is in, then joins it.
 */
#include "cli/app/harness_attach/harness_attach_input.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "base/select.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"

namespace vantel::app::harness_attach {

base::Result<std::function<void()>> EnterHarnessTerminal(int in_fd, base::Writer& out) {
  VANTEL_ASSIGN_OR_RETURN(terminal_io::Restore settings, terminal_io::MakeRaw(in_fd));
  (void)out.Write(kEnterSequence);
  // The flag is shared through a pointer because a std::function can be copied, and all copies
  // must count as one restore. The writer is held by reference, so it must outlive them.
  auto once = std::make_shared<std::once_flag>();
  return std::function<void()>([once, settings = std::move(settings), &out] {
    std::call_once(*once, [&] {
      (void)out.Write(kRestoreSequence);
      (void)settings();
    });
  });
}

base::Result<std::unique_ptr<HarnessInput>> HarnessInput::Start(int fd) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return base::SyscallError("pipe", errno);
  std::unique_ptr<HarnessInput> in(new HarnessInput(fd, base::Fd(p[0]), base::Fd(p[1])));
  // The thread keeps a raw pointer, so it starts only once the object is at its final heap
  // address.
  in->thread_ = std::thread([raw = in.get()] { raw->Run(); });
  return in;
}

HarnessInput::HarnessInput(int fd, base::Fd wake_r, base::Fd wake_w)
    : fd_(fd), wake_r_(std::move(wake_r)), wake_w_(std::move(wake_w)) {}

HarnessInput::~HarnessInput() { Stop(); }

void HarnessInput::Run() {
  while (true) {
    base::Result<std::optional<std::string>> chunk = Next();
    if (!chunk.ok() || !*chunk) break;
    bool handed = false;
    base::Select sel;
    sel.OnSend(chunks_, std::move(**chunk), [&](bool sent) { handed = sent; });
    sel.OnRecv(quit_, [](std::optional<bool>) {});
    sel.Wait();
    if (!handed) break;
  }
  chunks_.Close();
}

base::Result<std::optional<std::string>> HarnessInput::Next() {
  while (true) {
    // select() overwrites the set, so it is filled again on each turn.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd_, &set);
    FD_SET(wake_r_.get(), &set);
    const int top = std::max(fd_, wake_r_.get());
    if (::select(top + 1, &set, nullptr, nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      return base::SyscallError("select", errno);
    }
    // The wake pipe is looked at first, so a stop wins over input that is ready at the same
    // moment.
    if (FD_ISSET(wake_r_.get(), &set)) return std::optional<std::string>();
    std::string buf(kInputChunk, '\0');
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return base::SyscallError("read", errno);
    }
    if (n == 0) return std::optional<std::string>();
    buf.resize(static_cast<std::size_t>(n));
    return std::optional<std::string>(std::move(buf));
  }
}

void HarnessInput::Stop() {
  if (stopped_) return;
  stopped_ = true;
  // Closing quit_ frees a thread that is offering a chunk, and the byte below frees one waiting in
  // select().
  quit_.Close();
  const char zero = 0;
  (void)!::write(wake_w_.get(), &zero, 1);
  if (thread_.joinable()) thread_.join();
  (void)wake_r_.Close();
  (void)wake_w_.Close();
}

}  // namespace vantel::app::harness_attach
