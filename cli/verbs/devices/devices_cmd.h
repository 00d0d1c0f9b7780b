// The devices verb: list a gateway's device keys and pending knocks, and
// approve, re-role, label or revoke them. Each sub-verb checks its words
// (in both dispatch passes), reaches one daemon through the box target its
// --box/--ssh/--quillane flags name, passes the access guard and sends one
// control request.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/conn.h"
#include "base/io.h"
#include "base/result.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_call.h"
#include "cli/internal/routes/agent_target/agent_target.h"

namespace vantel::verbs::devices {

// The usage check: handled (with its exit code) for no words (the page, 0),
// an unknown sub-verb or a sub-verb's usage failure (2); otherwise the run
// goes on.
verb_kit::DispatchResult DevicesPrecheck(const std::vector<std::string>& words, base::Writer& out);

// The whole verb in the second pass.
int RunDevices(const verb_kit::VerbCall& call);

// How a sub-verb opens its control stream on the target: by default the
// target's login and control line.
using DevicesTargetDialFn = std::function<base::Result<std::shared_ptr<base::Conn>>(const agent_target::Target&)>;
DevicesTargetDialFn& DevicesTargetDial();

}  // namespace vantel::verbs::devices
