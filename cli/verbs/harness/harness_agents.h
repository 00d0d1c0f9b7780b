// `harness agents`: the ACP agents a box's daemon found, with the one it
// picks when a start names none, as an aligned table or the answer in one
// JSON line.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "cli/verbs/reach/reach_verb.h"
#include "core/protocol/harness_host.h"

namespace vantel::verbs::harness {

int RunHarnessAgents(const std::vector<std::string>& args, const reach::ReachEnv* env);

// The five cells of an agent: name (" · pick" for the pick), usability,
// version, source and argv.
std::vector<std::string> HarnessAgentRow(bool is_pick, const protocol::ACPAgent& agent);
// The rows and "scanned <when>", in one write.
base::Error WriteHarnessAgents(base::Writer& out, const std::vector<protocol::ACPAgent>& agents,
                               const std::string& scanned_at, const std::string& pick);

}  // namespace vantel::verbs::harness
