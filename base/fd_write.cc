#include <unistd.h>

#include <cerrno>

#include "base/fd.h"

namespace vantel::base {

Error WriteFull(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return ErrnoError(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  return {};
}

}  // namespace vantel::base
