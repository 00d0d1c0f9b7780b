#include "cli/internal/verb_support/verb_kit/cmd_io.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/fd.h"

namespace vantel::verb_kit {
namespace {

// Ends the process by SIGPIPE whatever disposition or mask it had.
[[noreturn]] void DieOfBrokenPipe() {
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
  ::raise(SIGPIPE);
  // Not reached: the default action of SIGPIPE ends the process. The status
  // a shell would report for it, should the signal ever be held up.
  ::_exit(128 + SIGPIPE);
}

// Forwards to whichever writer stands for standard output and keeps the
// first failure.
class FailureKeepingWriter : public base::Writer {
 public:
  explicit FailureKeepingWriter(base::Writer** target) : target_(target) {}

  base::Error Write(std::string_view data) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (failure_) return failure_;
    if (base::Error err = (*target_)->Write(data)) {
      failure_ = base::Error::Wrap("write stdout: " + err.Text(), {err});
      return failure_;
    }
    return {};
  }

  base::Error failure() {
    std::lock_guard<std::mutex> lock(mu_);
    return failure_;
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mu_);
    failure_ = {};
  }

 private:
  base::Writer** target_;
  std::mutex mu_;
  base::Error failure_;
};

FdWriter g_stdout(STDOUT_FILENO, FdWriter::OnBrokenPipe::kDie);
FdWriter g_stderr(STDERR_FILENO);
base::Writer* g_out = &g_stdout;
base::Writer* g_err = &g_stderr;
FailureKeepingWriter g_kept_out(&g_out);

}  // namespace

base::Error FdWriter::Write(std::string_view data) {
  base::Error err = base::WriteFull(fd_, data);
  if (err && on_broken_pipe_ == OnBrokenPipe::kDie && base::ErrnoOf(err) == EPIPE) DieOfBrokenPipe();
  return err;
}

base::Writer& Stdout() { return g_kept_out; }
base::Writer& Stderr() { return *g_err; }

base::Error StdoutFailure() { return g_kept_out.failure(); }
void ResetStdoutFailure() { g_kept_out.reset(); }

ScopedStdio::ScopedStdio(base::Writer* out, base::Writer* err) : old_out_(g_out), old_err_(g_err) {
  g_out = out;
  g_err = err;
  g_kept_out.reset();
}

ScopedStdio::~ScopedStdio() {
  g_out = old_out_;
  g_err = old_err_;
  g_kept_out.reset();
}

}  // namespace vantel::verb_kit
