// What every harness verb shares: the harness client of the box the --box,
// --ssh and --quillane flags name, the replaceable clock, terminal size and
// signal context, and the one line and exit code a failure ends in.
//
// The seams are set once at start and replaced as a whole by tests
// (vantel::verbs::reach::ScopedReachSeam); the verbs read them on their own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "cli/internal/harnesses/harness_client/errors.h"
#include "cli/internal/harnesses/harness_client/harness_client.h"
#include "cli/internal/harnesses/harness_dial/harness_dial.h"
#include "cli/internal/sessions/exec_run/exec_run.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/verbs/reach/reach_verb.h"
#include "core/protocol/harness.h"

namespace vantel::agent_target {
struct Target;
}

namespace vantel::verbs::harness {

// A failure that is one whole line of its own, printed as it stands (exit 1).
struct LineError {
  std::string line;
};
base::Error NewLineError(std::string line);

// A failure whose text already says what to do; printed cleaned. It is the
// harness client's, as the attach screen gives up with one too.
using harness_client::HintError;
using harness_client::NewHintError;

// A wait the daemon ended by its time-out. Text: "wait: timed out after
// <after> (state <state>)".
struct WaitTimeout {
  base::Duration after{};
  std::string state;
};
base::Error NewWaitTimeout(base::Duration after, std::string state);

// The harness client of a daemon target (harness_dial's, which the picker's
// quota tab shares).
using harness_dial::ClientForFn;
using harness_dial::HarnessClientFor;
using harness_dial::NewHarnessClient;

// The current local time (the ages of the tables).
using ClockFn = std::function<base::Time()>;
ClockFn& HarnessClock();

// The terminal size a started harness gets: standard output's, ok only when
// it was read and neither number is zero.
struct TermSize {
  uint16_t cols = 0;
  uint16_t rows = 0;
  bool ok = false;
};
using TermSizeFn = std::function<TermSize()>;
TermSizeFn& HarnessTermSize();

// A context that SIGINT, SIGTERM and SIGHUP end with an interrupt of 128
// plus the signal's number, and the stop that ends the watch and then the
// context (it must be called).
struct SignalContext {
  base::Context ctx;
  std::function<void()> stop;
};
using SignalContextFn = std::function<SignalContext()>;
SignalContextFn& HarnessSignalContext();

// The client of the box the flags name: its target from the flags, the
// environment's relay socket, configuration and credentials, then
// HarnessClientFor. Nothing is dialled.
base::Result<std::shared_ptr<harness_client::Client>> HarnessClient(const reach::ReachEnv& env,
                                                                     const reach::BoxFlagValues& box);

// Runs work on the box's client: 0 when both succeed, else HarnessFail.
int WithHarness(const verb_kit::CmdNode& node, const reach::BoxFlagValues& box, const reach::ReachEnv& env,
                const std::function<base::Error(harness_client::Client&)>& work);

// The exit code of a failed verb: an interrupt's code, silently; a
// LineError's line (1); else "<program> <verb path>: <HarnessErrorText>" on
// standard error, 2 for an ambiguous name and 1 otherwise.
int HarnessFail(const verb_kit::CmdNode& node, const reach::BoxFlagValues& box, const base::Error& err);
// The one-line text of a verb's error, by the first kind found: a daemon too
// old, an ambiguous name, a wait's time-out, a hint, a refusal (with the
// device-agent hint), else the connection chain's line.
std::string HarnessErrorText(const reach::BoxFlagValues& box, const base::Error& err);

using exec_run::InterruptedBy;

// The environment's lookup, or one that answers "" for every name.
std::function<std::string(const std::string&)> GetenvOrEmpty(const reach::ReachEnv* env);

// The harness a ref names (a unique prefix resolves); for a ref that names
// none, a record holding only the ref as given.
base::Result<protocol::HarnessInfo> ResolveHarnessInfo(const harness_client::Client& client, std::string_view ref);
// The reference of ResolveHarnessInfo.
base::Result<std::string> ResolveHarness(const harness_client::Client& client, std::string_view ref);

}  // namespace vantel::verbs::harness
