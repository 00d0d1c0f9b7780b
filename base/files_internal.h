// Helpers shared by the file helpers of base_file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/fd.h"
#include "base/result.h"

namespace vantel::base::files_internal {

// Opens path with flags (O_CLOEXEC added), creating it when missing; a file
// it creates gets exactly mode, whatever the umask. Errors read "open P: ...".
inline Result<Fd> OpenOrCreate(const std::string& path, int flags, mode_t mode) {
  flags |= O_CLOEXEC;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      Fd f(fd);
      if (::fchmod(f.get(), mode) != 0) {
        const int e = errno;
        ::unlink(path.c_str());
        return PathError("chmod", path, e);
      }
      return f;
    }
    if (errno != EEXIST) return PathError("open", path, errno);
    fd = ::open(path.c_str(), flags);
    if (fd >= 0) return Fd(fd);
    if (errno != ENOENT) return PathError("open", path, errno);
    // Removed between the two opens: try again.
  }
  return PathError("open", path, EAGAIN);
}

}  // namespace vantel::base::files_internal
