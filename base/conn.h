// Conn: a bidirectional byte stream over descriptors (a unix socket, one end
// of a socketpair, a pipe pair, a pty), with the behaviour callers rely on:
//
// - Write hands over the whole buffer or fails. It loops through EINTR, short
//   writes and EAGAIN; concurrent Writes never interleave (one write lock per
//   Conn), so a frame written by one call goes out whole. A failure after part
//   of the buffer went out wraps kShortWrite (the stream is then out of step).
// - Read returns at least one byte, kEOF at end of stream.
// - Deadlines (read, write, both) can be set, moved or cleared at any time
//   from any thread; they apply to calls already blocked and to later ones.
//   A passed deadline fails calls with kTimeout ("i/o timeout") until it is
//   moved or cleared. The zero time_point means "no deadline".
// - Close() from any thread wakes blocked calls, which then fail with kClosed;
//   the descriptor is really closed once no call is inside. A socket is shut
//   down at once, so the peer sees the end of stream without waiting.
// - No SIGPIPE: sockets are written with MSG_NOSIGNAL, and a Conn over a pipe
//   makes sure SIGPIPE is ignored.
//
// Conns are shared: a reader thread and several writers hold the same
// std::shared_ptr<Conn>. Reads are serialised among themselves too.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>

#include <sys/types.h>

#include "base/error.h"
#include "base/fd.h"
#include "base/io.h"
#include "base/result.h"

namespace vantel::base {

// kTimeout ("i/o timeout") and kClosed ("use of closed network connection")
// are the sentinels of a passed deadline and of a closed Conn.

using Deadline = std::chrono::steady_clock::time_point;

class Conn final : public Reader, public Writer {
  struct Tag {};

 public:
  // A Conn over one bidirectional descriptor. Puts it in non-blocking mode and
  // makes sure it is close-on-exec.
  static Result<std::shared_ptr<Conn>> FromFd(Fd fd);
  // A Conn reading from `in` and writing to `out` (for instance the parent's
  // ends of two pipes). Either may be invalid for a one-way Conn: its Read or
  // Write then fails with EBADF.
  static Result<std::shared_ptr<Conn>> FromPipes(Fd in, Fd out);

  Conn(Tag, Fd in, Fd out, bool socket, bool same_fd, Fd read_wake, Fd write_wake);
  ~Conn() override;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  Result<std::size_t> Read(char* buf, std::size_t n) override;
  Error Write(std::string_view data) override;
  // Writes all parts, in order, as one Write (one lock hold, gathered
  // system calls): a header and a payload without copying them together.
  Error WriteV(std::span<const std::string_view> parts);

  void SetDeadline(Deadline d);
  void SetReadDeadline(Deadline d);
  void SetWriteDeadline(Deadline d);

  // Wakes and fails every blocked call with kClosed; later calls fail with
  // kClosed. A second Close returns kClosed.
  Error Close();
  // Ties the release of something that lives as long as the stream (a helper
  // process, a folder) to it: fn runs once, on the thread of the first Close,
  // after the descriptor was shut down; at once when the Conn is already
  // closed. A later call replaces an fn that has not run.
  void OnClose(std::function<void()> fn);
  // From now on a Close after the first returns no error, once the first
  // has finished (its close hook included): for a stream whose closing
  // releases something of its own (a helper process), so that a caller that
  // closes it again neither sees a failure nor goes on while the release is
  // still under way. The close hook itself may close the Conn again.
  void QuietLaterCloses();
  // Half-close: the peer reads end of stream; reading goes on. Later Writes
  // fail with kClosed.
  Error CloseWrite();
  bool closed() const { return closed_.load(std::memory_order_acquire); }

  bool is_socket() const { return socket_; }

  // Runs fn with the read descriptor (the socket), guaranteed open while fn
  // runs (getsockopt, setsockopt and the like). kClosed once closed.
  Error Control(const std::function<void(int fd)>& fn);

 private:
  // One attempt of a non-blocking call on fd; returns the call's result with
  // errno set on failure.
  using IoFn = ssize_t (*)(int fd, void* ctx);

  friend struct ConnInternals;

  bool Enter();
  void Leave();
  void CloseFdsLocked();
  // Repeats op on the read descriptor until it returns >= 0, waiting for
  // readability, the read deadline or Close in between. want: the bytes op
  // asks for, when it reads into a buffer (0 otherwise).
  Result<ssize_t> ReadOp(IoFn op, void* ctx, std::size_t want = 0);
  // The same on the write descriptor (the caller holds write_mu_).
  Result<ssize_t> WriteOpLocked(IoFn op, void* ctx);
  Error WriteAllLocked(std::span<const std::string_view> parts, std::size_t already);
  Error Wait(int fd, short events, const std::atomic<int64_t>& deadline, int wake_fd,
             std::atomic<int>& waiting, bool writing);

  Fd in_;
  Fd out_;
  const bool socket_;
  const bool same_fd_;  // one descriptor both ways (in_; out_ unused)
  Fd read_wake_;        // eventfds: kicked when a deadline moves or on Close
  Fd write_wake_;
  // Calls inside Wait on each side: a deadline that moves while none waits
  // kicks nobody (a writer that bounds its own write sets and clears one
  // around every write).
  std::atomic<int> read_waiting_{0};
  std::atomic<int> write_waiting_{0};

  std::mutex read_mu_;
  // The last read took less than it asked for, so the descriptor was empty
  // then: the next read waits for readability first rather than make a call
  // that would most likely fail with EAGAIN (under read_mu_).
  bool read_short_ = false;
  std::mutex write_mu_;

  std::mutex state_mu_;
  int inflight_ = 0;
  bool fds_closed_ = false;
  std::atomic<bool> closed_{false};
  std::atomic<bool> write_closed_{false};
  std::function<void()> on_close_;  // guarded by state_mu_
  bool quiet_later_closes_ = false;  // guarded by state_mu_
  bool close_done_ = false;          // the first Close has finished; guarded by state_mu_
  std::thread::id closing_thread_;   // of the first Close; guarded by state_mu_
  std::condition_variable close_cv_;

  // Steady-clock nanoseconds since its epoch; 0 = no deadline.
  std::atomic<int64_t> read_deadline_{0};
  std::atomic<int64_t> write_deadline_{0};
};

}  // namespace vantel::base
