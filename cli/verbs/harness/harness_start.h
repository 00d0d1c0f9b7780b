// `harness start`: a program (after `--`) or, with --acp, an ACP agent
// started as a harness. The Vudo domain is asked for as the daemon
// advertises unless --vudo says otherwise, with a fallback to the System
// domain when that automatic choice cannot be met; a context window the
// daemon did not apply has the harness ended again.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cli/internal/harnesses/harness_client/harness_client.h"
#include "cli/verbs/reach/reach_verb.h"
#include "core/protocol/harness.h"

namespace vantel::verbs::harness {

int RunHarnessStart(const std::vector<std::string>& args, const reach::ReachEnv* env);

// The words before the first "--" and, when there is one, those after it.
std::pair<std::vector<std::string>, std::optional<std::vector<std::string>>> SplitAtDashDash(
    const std::vector<std::string>& args);

// The first problem of the program words and the --acp, --agent and
// --context flags (context_given: --context was on the command line), or "".
std::string HarnessStartArgvProblem(bool acp, const std::string& agent, bool context_given,
                                    const std::optional<std::vector<std::string>>& argv);

// A program harness's request: this terminal's size (else 120 x 40),
// "xterm-256color", COLORTERM and LANG from getenv.
protocol::HarnessStartRequest HarnessStartRequestFor(const std::string& ref, const std::string& cwd,
                                                     std::vector<std::string> argv,
                                                     const std::function<std::string(const std::string&)>& getenv);

// Starts with the Vudo choice: vudo_explicit says --vudo was given, with
// vudo_value; otherwise the daemon's vudo-first advertisement decides and a
// refusal for want of Vudo starts the harness again without it.
base::Result<protocol::HarnessInfo> StartHarness(const harness_client::Client& client, bool vudo_explicit,
                                                 bool vudo_value, protocol::HarnessStartRequest request);

// A LineError (after ending the harness) when a context window was asked
// for and the started harness does not carry it.
base::Error CheckContextEcho(const harness_client::Client& client, const reach::BoxFlagValues& box,
                             const protocol::HarnessStartRequest& request, const protocol::HarnessInfo& info);

}  // namespace vantel::verbs::harness
