// `harness read`, `harness status` and `harness wait`: the output of one
// harness (an ACP harness's transcript as text), its state and attention in
// one line, and a wait for one of its states.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"
#include "cli/internal/harnesses/harness_client/harness_client.h"
#include "cli/internal/harnesses/harness_text/harness_text.h"
#include "cli/verbs/reach/reach_verb.h"
#include "core/protocol/harness.h"

namespace vantel::verbs::harness {

int RunHarnessRead(const std::vector<std::string>& args, const reach::ReachEnv* env);
int RunHarnessStatus(const std::vector<std::string>& args, const reach::ReachEnv* env);
int RunHarnessWait(const std::vector<std::string>& args, const reach::ReachEnv* env);

// The count of -n: "all" is 10000, else a decimal count of zero or more.
base::Result<int64_t> HarnessReadLines(std::string_view text);

// The one-line status of a harness (harness_text).
using harness_text::HarnessStatusLine;

// "push" for an ACP harness, else the ref's latest wake mode ("" when none
// is known or the lookup failed).
std::string HarnessWakeable(const harness_client::Client& client, std::string_view ref,
                            const protocol::HarnessInfo& info);

// The states of --state (none when empty) after the --timeout check.
base::Result<std::vector<std::string>> HarnessWaitStates(std::string_view text, base::Duration timeout);

// The failure of a wait the daemon ended by its time-out, with the state a
// fresh status reports ("unknown" when that fails).
base::Error WaitTimedOut(const harness_client::Client& client, std::string_view ref, base::Duration timeout);

}  // namespace vantel::verbs::harness
