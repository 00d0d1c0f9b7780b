// Probing relays through the relay tool: `relays probe --json` asks the
// relay program to test every relay it knows; its report is read and
// narrowed to one gateway before it is folded into that gateway's
// preferences.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cli/internal/boxes/relay_pref/relay_pref.h"

namespace vantel::relay_select {

// "timed out": a probe run killed at its limit (never run again).
extern const base::Error& errProbeTimedOut;

// How long one probe run may take, and how long its output is still read
// after the kill.
inline constexpr std::chrono::seconds kProbeLimit{300};
inline constexpr std::chrono::seconds kProbeKillGrace{1};

// One run of the relay tool with args, in the process's environment and
// folder, its standard error captured and never shown. A run killed at limit
// is "timed out after <limit>"; one that exits non-zero is the exit status
// and the first line of its standard error ("exit status 1: <line>") when it
// wrote one.
base::Result<std::string> runProbeExec(const std::string& tool, const std::vector<std::string>& args,
                                       std::chrono::nanoseconds limit);

// The two-step probe: `relays probe --json`, and when that gives no JSON
// object (and did not time out) `relays probe --json --socket <socket>`. The
// second run's own failure is never reported: the first run's error is, or
// "probe output is not JSON: <its output, quoted, cut to 80>".
base::Result<std::string> probeExecWithin(const std::string& tool, const std::string& socket,
                                          std::chrono::nanoseconds limit);

// The probe seam: by default probeExecWithin with kProbeLimit.
using ProbeExecFn = std::function<base::Result<std::string>(const std::string& tool, const std::string& socket)>;
ProbeExecFn& ProbeExec();
class ScopedProbeExec {
 public:
  explicit ScopedProbeExec(ProbeExecFn fn) : saved_(ProbeExec()) { ProbeExec() = std::move(fn); }
  ~ScopedProbeExec() { ProbeExec() = std::move(saved_); }
  ScopedProbeExec(const ScopedProbeExec&) = delete;
  ScopedProbeExec& operator=(const ScopedProbeExec&) = delete;

 private:
  ProbeExecFn saved_;
};

// The report's relays (none when the member is missing); undecodable bytes
// are "quillane_prober: parse probe JSON: <why>".
base::Result<std::vector<relay_pref::ProbeResult>> parseQuillaneProbe(std::string_view report);

// The results that concern gateway, in order, with plain relay ids: an id
// without '/' stays; "<gateway>/<rest>" becomes <rest>; another gateway's
// result is dropped.
std::vector<relay_pref::ProbeResult> scopeProbeToGateway(const std::vector<relay_pref::ProbeResult>& results,
                                                         std::string_view gateway);

// The prober of a selector: the probe seam over its relay tool and socket;
// a failure reads "<tool's base name> relays probe: <why>".
class QuillaneProber : public relay_pref::Prober {
 public:
  QuillaneProber(std::string bin, std::string socket) : bin_(std::move(bin)), socket_(std::move(socket)) {}
  base::Result<std::vector<relay_pref::ProbeResult>> Probe() override;

 private:
  std::string bin_;
  std::string socket_;
};

}  // namespace vantel::relay_select
