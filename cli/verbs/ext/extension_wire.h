// One request to an extension a box's daemon serves: the box address checked
// and resolved, the daemon target built, one cancellable dial and login, the
// daemon's version gate, the ext init line and its one answer. What follows
// the answer (a call's frames, a service's bytes) is the caller's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/conn.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/config/client_config/client_config.h"
#include "core/protocol/init_line.h"

namespace vantel::verbs::ext {

// The oldest daemon that serves extensions.
inline constexpr std::string_view kMinExtVersion = "0.4.0";

// "want <user>@<box>"
extern const base::Error& kErrWantUserAtBox;

// The daemon's refusal of an ext request, or the version gate's: "reason",
// or "reason: detail" when there is a detail.
struct ExtRefusal {
  std::string reason;
  std::string detail;
};
base::Error NewExtRefusal(std::string reason, std::string detail);

// An address parses as a box prefix ("<user>@<box>[#relay]") and names both
// the user and the box. Parse errors unchanged; a missing part is
// "%q: want <user>@<box>".
base::Error CheckExtAddress(std::string_view address);

struct ResolvedExt {
  addr::Resolved rs;
  std::shared_ptr<const client_config::Config> cfg;
};
// CheckExtAddress, then the address resolved through the client
// configuration (a missing file is the empty one) as a box prefix.
base::Result<ResolvedExt> ResolveExtAddress(std::string_view address);

// A daemon target and what releases its signers (run once, when the request
// is over).
struct ExtTarget {
  agent_target::Target target;
  std::function<void()> release;
};
// Runs a target's release when the request's scope ends.
class ScopedRelease {
 public:
  explicit ScopedRelease(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~ScopedRelease() {
    if (fn_) fn_();
  }
  ScopedRelease(const ScopedRelease&) = delete;
  ScopedRelease& operator=(const ScopedRelease&) = delete;

 private:
  std::function<void()> fn_;
};

using NewExtTargetFn =
    std::function<base::Result<ExtTarget>(std::string_view address, std::string_view ssh_host, bool quillane)>;
// The target of an extension request: the address resolved, the route the
// flags force, the run's signers (the person key, else the ssh agent's keys,
// else the program's own key).
base::Result<ExtTarget> NewExtensionTarget(std::string_view address, std::string_view ssh_host, bool quillane);
// The constructor the verbs call (NewExtensionTarget unless a test put
// another in place).
NewExtTargetFn& NewExtTarget();

// "<daemon> <version> on <address> does not serve extensions; it needs 0.4.0
// or newer", "of an unknown version" for an empty version.
base::Error ExtGateRefusal(std::string_view address, std::string_view version);

// The whole request: DialExt, the version gate (nothing written to an older
// daemon), the init line and its answer, each bounded by ctx. On success the
// connection stands after the answer and is the caller's; every failure
// closes it. A refusal is an ExtRefusal; ctx's end its cause.
base::Result<std::shared_ptr<base::Conn>> OpenExt(const base::Context& ctx, std::string_view address,
                                                  const agent_target::Target& target, const protocol::InitLine& line);

}  // namespace vantel::verbs::ext
