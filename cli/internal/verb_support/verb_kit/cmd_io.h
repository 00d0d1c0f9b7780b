// The program's standard output and standard error as writers, replaceable
// as a pair for in-process tests.
//
// Output that does not arrive is a failure of the run: Stdout() keeps the
// first failed write, refuses every later one with the same error (a verb's
// output is cut short, never left with a hole in it), and Main turns it into
// exit status 1. A reader that went away (`... | head`) is the exception: the
// process ends by SIGPIPE, as a shell pipeline expects.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace vantel::verb_kit {

// Writes everything to a file descriptor (base::WriteFull). With kDie, a
// broken pipe (EPIPE) ends the process by SIGPIPE: the default disposition is
// put back, the signal unblocked and raised; nothing is printed.
class FdWriter : public base::Writer {
 public:
  enum class OnBrokenPipe { kReturnError, kDie };
  explicit FdWriter(int fd, OnBrokenPipe on_broken_pipe = OnBrokenPipe::kReturnError)
      : fd_(fd), on_broken_pipe_(on_broken_pipe) {}
  base::Error Write(std::string_view data) override;

 private:
  int fd_;
  OnBrokenPipe on_broken_pipe_;
};

base::Writer& Stdout();
base::Writer& Stderr();

// The first failed write through Stdout() since the last reset, as
// "write stdout: <cause>"; success when nothing failed.
base::Error StdoutFailure();
void ResetStdoutFailure();

// Sends Stdout() and Stderr() to the given writers for its lifetime; the kept
// stdout failure starts and ends empty.
class ScopedStdio {
 public:
  ScopedStdio(base::Writer* out, base::Writer* err);
  ~ScopedStdio();
  ScopedStdio(const ScopedStdio&) = delete;
  ScopedStdio& operator=(const ScopedStdio&) = delete;

 private:
  base::Writer* old_out_;
  base::Writer* old_err_;
};

}  // namespace vantel::verb_kit
