// The harness client of a daemon target: one that dials the target for each
// call, replaceable as a whole (tests), shared by the harness verbs and the
// picker's quota tab.
#pragma once

#include <functional>
#include <memory>

#include "base/result.h"
#include "cli/internal/harnesses/harness_client/harness_client.h"
#include "cli/internal/routes/agent_target/agent_target.h"

namespace vantel::harness_dial {

// The harness client of a daemon target.
using ClientForFn =
    std::function<base::Result<std::shared_ptr<harness_client::Client>>(const agent_target::Target&)>;
// By default NewHarnessClient; the picker's quota tab makes its client here too.
ClientForFn& HarnessClientFor();
// A client that dials the target for each call: the control dialer opens a
// control stream, the stream dialer an authenticated stream with no init
// line; each login's hello gives the client's Hello.
base::Result<std::shared_ptr<harness_client::Client>> NewHarnessClient(const agent_target::Target& target);

}  // namespace vantel::harness_dial
