/*
 * Runs the relay tool to probe relays and turns its printed report into typed results.
 * QuillaneProber::Probe calls the replaceable ProbeExec function, which by default makes one or
 * two tool runs, and hands the text to the JSON parser. Narrowing to one gateway is a separate
 * step that Probe does not apply, so its results keep the ids the tool wrote. Errors are wrapped
 * on the way up, so errProbeTimedOut can still be matched by Probe's caller.
 */
#include "cli/internal/routes/relay_select/prober.h"

#include "base/conn.h"
#include "base/duration.h"
#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"

namespace vantel::relay_select {

const base::Error& errProbeTimedOut = base::Sentinel("timed out");

namespace {

struct Report {
  std::vector<relay_pref::ProbeResult> relays;
};
VANTEL_JSON(Report, (relays, "relays"))

bool IsJSONObject(std::string_view out) { return base::strings::TrimSpace(out).starts_with('{'); }

}  // namespace

base::Result<std::string> runProbeExec(const std::string& tool, const std::vector<std::string>& args,
                                       std::chrono::nanoseconds limit) {
  base::ProcessSpec launch;
  launch.argv.push_back(tool);
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  // In a group of its own the tool is not hit by signals sent to this process's group.
  launch.group = base::ProcessSpec::Group::kNewGroup;
  base::RunOptions opts;
  opts.kill_grace = kProbeKillGrace;
  base::RunResult res = base::Run(launch, std::chrono::steady_clock::now() + limit, opts);
  if (res.error) {
    // Only a passed deadline becomes errProbeTimedOut; other run errors go back unchanged, so
    // probeExecWithin may still try again.
    if (base::Is(res.error, base::kTimeout)) {
      return base::Errorf("%w after %s", errProbeTimedOut, base::FormatDuration(limit));
    }
    return res.error;
  }
  if (res.status.success()) return std::move(res.out);
  const base::Error exit = base::Error::New(res.status.String());
  std::string said = base::strings::TrimSpace(res.err);
  // Without a newline find gives npos and the whole text stays. Trimming comes first, so a leading
  // blank line cannot leave this empty.
  said = said.substr(0, said.find('\n'));
  if (!said.empty()) return base::Errorf("%w: %s", exit, said);
  return exit;
}

base::Result<std::string> probeExecWithin(const std::string& tool, const std::string& socket,
                                          std::chrono::nanoseconds limit) {
  base::Result<std::string> first = runProbeExec(tool, {"relays", "probe", "--json"}, limit);
  // Only the first character is checked here: output cut off after '{' is not asked for again but
  // fails in parseQuillaneProbe.
  if (first.ok() && IsJSONObject(*first)) return first;
  if (!first.ok() && base::Is(first.error(), errProbeTimedOut)) return first.error();
  // This run gets the whole limit again, so two runs at kProbeLimit can take about 600 seconds.
  base::Result<std::string> second = runProbeExec(tool, {"relays", "probe", "--json", "--socket", socket}, limit);
  if (second.ok() && IsJSONObject(*second)) return second;
  if (first.ok()) return base::Errorf("probe output is not JSON: %.80q", *first);
  return first.error();
}

ProbeExecFn& ProbeExec() {
  static ProbeExecFn fn = [](const std::string& tool, const std::string& socket) {
    return probeExecWithin(tool, socket, kProbeLimit);
  };
  return fn;
}

base::Result<std::vector<relay_pref::ProbeResult>> parseQuillaneProbe(std::string_view report) {
  Report r;
  if (base::Error err = base::json::Unmarshal(report, r)) return base::Errorf("quillane_prober: parse probe JSON: %w", err);
  return std::move(r.relays);
}

std::vector<relay_pref::ProbeResult> scopeProbeToGateway(const std::vector<relay_pref::ProbeResult>& results,
                                                         std::string_view gateway) {
  std::vector<relay_pref::ProbeResult> out;
  for (const relay_pref::ProbeResult& r : results) {
    // The first slash decides: for gateway gw1, "gw1/r1/x" becomes "r1/x".
    const std::size_t slash = r.id.find('/');
    if (slash == std::string::npos) {
      out.push_back(r);
    } else if (std::string_view(r.id).substr(0, slash) == gateway) {
      out.push_back(r);
      out.back().id = r.id.substr(slash + 1);
    }
  }
  return out;
}

base::Result<std::vector<relay_pref::ProbeResult>> QuillaneProber::Probe() {
  base::Result<std::string> report = ProbeExec()(bin_, socket_);
  if (!report.ok()) return base::Errorf("%s relays probe: %w", base::filepath::Base(bin_), report.error());
  return parseQuillaneProbe(*report);
}

}  // namespace vantel::relay_select
