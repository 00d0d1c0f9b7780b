#include "base/fd_stream.h"

#include <unistd.h>

#include <cerrno>

#include "base/fd.h"

namespace vantel::base {

Result<std::size_t> FdStream::Read(char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, buf, n);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) return kEOF;
    if (errno != EINTR) return ErrnoError(errno);
  }
}

Error FdStream::Write(std::string_view data) { return WriteFull(fd_, data); }

}  // namespace vantel::base
