/*
 * Output goes through two process-wide pointers, which start at unbuffered descriptor writers and
 * which ScopedStdio swaps.
 */
#include "cli/cmd/vantel/cmd_io.h"

#include <unistd.h>

#include <cerrno>

#include "base/fd.h"

namespace vantel::cmd {
namespace {

FdWriter g_stdout(STDOUT_FILENO);
FdWriter g_stderr(STDERR_FILENO);
base::Writer* g_out = &g_stdout;
base::Writer* g_err = &g_stderr;

}  // namespace

base::Error FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::SyscallError("write", errno);
    }
    // A write may take only part of the data: after 4 of 10 bytes, the loop goes on with the other
    // 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

base::Writer& Stdout() { return *g_out; }
base::Writer& Stderr() { return *g_err; }

ScopedStdio::ScopedStdio(base::Writer* out, base::Writer* err) : old_out_(g_out), old_err_(g_err) {
  g_out = out;
  g_err = err;
}

ScopedStdio::~ScopedStdio() {
  // Nested scopes must end in reverse order, as each restores the pointers it found.
  g_out = old_out_;
  g_err = old_err_;
}

}  // namespace vantel::cmd
