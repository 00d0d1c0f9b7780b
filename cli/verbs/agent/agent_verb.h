// `agent [--gateway G]... [--kinds K] [--exec CMD] [--json] [--once]`: the
// headless watcher. Its flags and their checks, the choice and naming of
// the watched gateways, the daemon operations the monitor runs over, the
// interrupts and the exit codes; the watching itself is agent_monitor's.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/result.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/harnesses/agent_monitor/agent_monitor.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/verbs/sessions_io/sessions_sub_verb.h"

namespace vantel::verbs::agent {

struct AgentArgs {
  bool handled = false;  // the run ends with code (a page or a usage failure was printed)
  int code = 0;
  agent_monitor::Options opts;
  std::vector<std::string> gateways;  // the --gateway values, in order
};

// The flags parsed, stray words refused, and --kinds split at commas,
// trimmed, its empty pieces skipped and every word checked.
AgentArgs PrecheckAgent(const std::vector<std::string>& args);

// The route keys watched when no --gateway is given, sorted: per configured
// box that has a selected user, its gateway fingerprint, else "local" for
// this machine's box, else its pinned or first ssh host; and every legacy
// gateway entry that belongs to no box and has a selected user.
std::vector<std::string> ConfiguredAgentKeys(const client_config::Config& cfg);

// One selector "[user@]gateway[#relay]" completed through the resolver (an
// empty one names the pinned gateway), and the name it is shown by: "local";
// else the configured name when it leads back to the gateway, the
// fingerprint when it leads elsewhere; else the selector's gateway word.
base::Result<agent_monitor::Gateway> ResolveAgentGateway(std::string_view selector, const addr::Resolver& resolver,
                                                         const client_config::Config& cfg);

// The gateways to watch: each selector in order; without any, the
// configured keys, one that fails skipped with a warning on warn; with none
// of those resolving, the last failure, or without configured keys the
// pinned gateway, with the run's user when no user is selected there.
base::Result<std::vector<agent_monitor::Gateway>> AgentGateways(const std::vector<std::string>& selectors,
                                                                const addr::Resolver& resolver, base::Writer& warn,
                                                                const client_config::Config& cfg,
                                                                std::string_view run_user = "");

// The monitor's operations on the daemons: a fresh target and connection
// per watch and per listing, this key's fingerprint, and commands through
// /bin/sh -c with exactly the given environment, killed with their group
// when the run's context ends.
agent_monitor::IO NewAgentIO(const sessions_io::SessionsEnv& env);

// The whole verb for the second pass; the exit code.
int RunAgent(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env);

}  // namespace vantel::verbs::agent
