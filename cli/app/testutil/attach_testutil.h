// Shared set-up of the attach's tests.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/testing.h"

namespace vantel::app::testutil {

// Points the process's state folder (and so the connection log every attach
// opens once per process) at a private folder, before the first attach of
// the test binary.
inline const std::string& PrivateStateDir() {
  static const std::string dir = [] {
    static vantel::testing::TempDir tmp;
    ::setenv("VANTEL_STATE_DIR", tmp.path().c_str(), 1);
    return tmp.path();
  }();
  return dir;
}

// What can be read from fd (non-blocking) without waiting.
inline std::string ReadAvailable(int fd) {
  std::string got;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

}  // namespace vantel::app::testutil
