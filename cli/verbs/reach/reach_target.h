// The target seams of the reach verbs: `client` builds the box target the
// --box, --ssh and --quillane flags name and makes a message client for it;
// `endpoint` rewrites an address on that box to read as the box's own, then
// lets the client resolve it.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "cli/verbs/reach/reach_verb.h"
#include "core/protocol/address.h"

namespace vantel::agent_target {
struct Target;
}

namespace vantel::verbs::reach {

// Makes the message client of a target; nothing is dialled yet. By default
// a client whose every call opens a fresh control stream to the target
// (OpenControlHello: the route, the login with the run's credentials, the
// control init line), its Hello's version the one the login reported. An
// empty seam makes `client` say the message client is not in the build.
using MessageClientForFn =
    std::function<base::Result<std::shared_ptr<message_client::Client>>(const agent_target::Target&)>;
MessageClientForFn& MessageClientFor();

// Puts a seam back when the scope ends.
template <typename Fn>
class ScopedReachSeam {
 public:
  ScopedReachSeam(Fn& seam, Fn fn) : seam_(seam), saved_(std::move(seam)) { seam_ = std::move(fn); }
  ~ScopedReachSeam() { seam_ = std::move(saved_); }
  ScopedReachSeam(const ScopedReachSeam&) = delete;
  ScopedReachSeam& operator=(const ScopedReachSeam&) = delete;

 private:
  Fn& seam_;
  Fn saved_;
};

// Fills env's `client` and `endpoint` from its configuration, socket flag
// and credentials (copied: the seams outlive no env).
void InstallTargetSeams(ReachEnv& env);

}  // namespace vantel::verbs::reach
