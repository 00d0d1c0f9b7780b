// Shared set-up of the attach's tests.
#pragma once

#include <cstdlib>
#include <string>

#include "base/testing.h"

namespace vantel::cmd::testing {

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

}  // namespace vantel::cmd::testing
