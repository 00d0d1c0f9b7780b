// Run: a child run to its end with its output captured, bounded by a deadline.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "base/process.h"

namespace vantel::base {

namespace {

// One output stream being collected. into points into Run's result, which must outlive it; fd
// becomes invalid once the stream has ended.
struct Capture {
  Fd fd;
  std::string* into;
  std::size_t cap;
};

// Reads what is there; false at end of stream (or a read error).
bool Drain(Capture& c) {
  char buf[65536];
  // Reads until the pipe is empty, so fd must be non-blocking or this would hang on a quiet child.
  for (;;) {
    const ssize_t r = ::read(c.fd.get(), buf, sizeof buf);
    if (r > 0) {
      // With cap 10, 8 bytes held and 5 read, room is 2 and 3 bytes are dropped; reading goes on
      // so the pipe does not fill.
      const std::size_t room = c.cap > c.into->size() ? c.cap - c.into->size() : 0;
      c.into->append(buf, std::min(room, static_cast<std::size_t>(r)));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

Result<std::pair<Fd, Fd>> NonBlockingPipe() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return SyscallError("pipe", errno);
  Fd r(p[0]), w(p[1]);
  // Only our read end: the child's end stays blocking, as programs expect of their output.
  if (::fcntl(r.get(), F_SETFL, O_NONBLOCK) != 0) return SyscallError("fcntl", errno);
  return std::make_pair(std::move(r), std::move(w));
}

// Waits for either capture to have data; false when the deadline passed.
bool PollUntil(std::vector<pollfd>& pfds, Deadline deadline) {
  for (;;) {
    struct timespec ts;
    struct timespec* tsp = nullptr;
    if (deadline != Deadline{}) {
      // Worked out anew each round, so interruptions do not stretch the wait. 1.5 s left gives
      // tv_sec 1 and tv_nsec 500000000.
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) return false;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      ts.tv_sec = static_cast<time_t>(ns / 1000000000);
      ts.tv_nsec = static_cast<long>(ns % 1000000000);
      tsp = &ts;
    }
    const int n = ::ppoll(pfds.data(), pfds.size(), tsp, nullptr);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // let the reads report
  }
}

}  // namespace

RunResult Run(const ProcessSpec& launch, Deadline deadline, const RunOptions& opts) {
  RunResult res;
  auto out = NonBlockingPipe();
  if (!out.ok()) {
    res.error = out.error();
    return res;
  }
  // Two empty descriptors stand in when stderr shares stdout's pipe, so the Reset below has
  // nothing to close.
  Result<std::pair<Fd, Fd>> err = std::make_pair(Fd(), Fd());
  if (!opts.combine_output) {
    err = NonBlockingPipe();
    if (!err.ok()) {
      res.error = err.error();
      return res;
    }
  }
  ProcessSpec s = launch;
  s.out = Stdio::FromFd(out->second.get());
  s.err = Stdio::FromFd(opts.combine_output ? out->second.get() : err->second.get());
  auto proc = Spawn(s);
  // Our write ends must close, or the pipes would never reach their end after the child exits.
  out->second.Reset();
  err->second.Reset();
  if (!proc.ok()) {
    res.error = proc.error();
    return res;
  }

  std::vector<Capture> caps;
  caps.push_back({std::move(out->first), &res.out,
                  opts.max_stdout});
  if (!opts.combine_output) caps.push_back({std::move(err->first), &res.err, opts.max_stderr});

  bool timed_out = false;
  for (;;) {
    std::vector<pollfd> pfds;
    for (auto& c : caps) {
      if (c.fd.valid()) pfds.push_back({c.fd.get(), POLLIN, 0});
    }
    // Every stream has ended, though the child may still be running.
    if (pfds.empty()) break;
    if (!PollUntil(pfds, deadline)) {
      timed_out = true;
      break;
    }
    for (auto& c : caps) {
      // Tries both streams whichever was ready; an empty one just returns true.
      if (c.fd.valid() && !Drain(c)) c.fd.Reset();
    }
  }
  if (!timed_out && deadline != Deadline{}) {
    const auto left = deadline - std::chrono::steady_clock::now();
    // A child may close its output and run on, so the rest of the deadline goes to its exit; a
    // negative rest becomes a plain check.
    auto st = proc->WaitFor(std::max(left, Deadline::duration::zero()));
    if (st.ok()) {
      res.status = *st;
      return res;
    }
    timed_out = true;
  }
  if (timed_out) {
    // The result is ignored, since the child may have just ended by itself; Wait then gives its
    // own status.
    proc->Kill(SIGKILL);
    res.status = proc->Wait();
    // What is in the pipes now, then what comes within the grace; a pipe
    // still open when it ends is given up.
    const Deadline grace_end = std::chrono::steady_clock::now() + opts.kill_grace;
    for (;;) {
      std::vector<pollfd> pfds;
      for (auto& c : caps) {
        if (c.fd.valid() && !Drain(c)) c.fd.Reset();
        if (c.fd.valid()) pfds.push_back({c.fd.get(), POLLIN, 0});
      }
      // With zero grace, PollUntil returns false at once, after one Drain of each open pipe.
      if (pfds.empty() || !PollUntil(pfds, grace_end)) break;
    }
    const std::string name = launch.argv.empty() ? std::string() : launch.argv[0];
    res.error = Error::Wrap(name + ": killed at the deadline: " + kTimeout.Text(), {kTimeout});
    return res;
  }
  // Reached only without a deadline, so this wait has no limit.
  res.status = proc->Wait();
  return res;
}

}  // namespace vantel::base
