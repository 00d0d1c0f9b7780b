#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"

namespace vantel::base {

Error WriteFull(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      // A descriptor shared with someone who made it non-blocking (a
      // terminal often is) is waited on, not given up.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLOUT, 0};
        (void)::poll(&p, 1, -1);
        continue;
      }
      return ErrnoError(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  return {};
}

}  // namespace vantel::base
