// Shared set-up of the command tests: the tree named after the build's
// channel, as start-up names it, and the channel's program name.
#pragma once

#include <string>

#include "cli/cmd/vantel/cmd_tree.h"
#include "cli/internal/build_channel/build_channel.h"

namespace vantel::cmd::testing {

inline std::string Prog() { return std::string(build_channel::Names().Client); }

// Names the root and wires the paths once per test binary.
inline void EnsureTree() {
  static bool done = [] {
    InitHelpTree(build_channel::Names().Client);
    return true;
  }();
  (void)done;
}

}  // namespace vantel::cmd::testing
