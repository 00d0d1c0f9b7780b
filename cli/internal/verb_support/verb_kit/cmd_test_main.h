// Shared set-up of the command tests: the tree named after the build's
// channel, as start-up names it, and the channel's program name.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::verb_kit::testing {

inline std::string Prog() { return std::string(build_channel::Names().Client); }

// A text as this build's channel spells it: "vantel" and "ravudid" become the
// channel's program and daemon names.
inline std::string InChannel(std::string s) {
  const auto& n = build_channel::Names();
  const std::pair<std::string_view, std::string_view> names[] = {{"vantel", n.Client}, {"ravudid", n.Daemon}};
  for (const auto& [from, to] : names) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  }
  return s;
}

// Names the root and wires the paths once per test binary.
inline void EnsureTree() {
  static bool done = [] {
    InitHelpTree(build_channel::Names().Client);
    return true;
  }();
  (void)done;
}

}  // namespace vantel::verb_kit::testing
