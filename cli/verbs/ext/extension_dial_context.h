// One authenticated stream to a target's daemon that gives up when a context
// ends: on the ssh route the open and the login watch the context
// themselves; on every route the caller stops waiting at once and the
// dialling thread closes a connection that arrives after that.
#pragma once

#include <functional>
#include <memory>

#include "base/conn.h"
#include "base/context.h"
#include "base/result.h"
#include "cli/internal/routes/agent_target/agent_target.h"

namespace vantel::verbs::ext {

using DialHelloFn = std::function<base::Result<agent_target::Dialled>(const base::Context&, const agent_target::Target&)>;

// Opens and authenticates one stream. On the ssh route the tunnel opens under
// ctx and the login is cut off when ctx ends (then ctx's cause, with the
// connection closed); a failed login there carries the route's diagnosis.
// Other routes take the target's ordinary road, which does not watch ctx.
base::Result<agent_target::Dialled> DialHelloContext(const base::Context& ctx, const agent_target::Target& target);
// The step DialExt runs (DialHelloContext unless a test put another in place).
DialHelloFn& DialHelloStep();

// DialHelloStep on a thread of its own: its result, or ctx's cause as soon
// as ctx ends first. A connection the dial delivers after that, however
// late, is closed by the dialling thread.
base::Result<agent_target::Dialled> DialExt(const base::Context& ctx, const agent_target::Target& target);

}  // namespace vantel::verbs::ext
