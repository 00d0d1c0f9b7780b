#include "cli/internal/extensions/extension_macho/extension_macho.h"

#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/timefmt.h"

namespace vantel::extension_macho {

const base::Error& kErrRefused = base::Sentinel("extension_macho: refused");

namespace {

constexpr base::Duration kDefaultTimeout = 30 * base::kSecond;

bool IsTeam(const std::string& team) {
  if (team.size() != 10) return false;
  for (char c : team) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

std::string BuildGOOS() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

std::optional<std::vector<std::string>> CodesignArgv(const std::string& team, const std::string& path) {
  if (!IsTeam(team) || path.empty() || path[0] != '/') return std::nullopt;
  return std::vector<std::string>{
      "/usr/bin/codesign", "--verify", "--strict", "--check-notarization", "--test-requirement",
      "=anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
      "leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = \"" +
          team + "\"",
      path};
}

std::string FirstLine(const std::string& err_out, const base::Error& err) {
  const std::string trimmed = base::strings::TrimSpace(err_out);
  std::string line = trimmed.substr(0, trimmed.find('\n'));
  if (line.empty()) line = err ? err.Text() : "";
  return line;
}

ExecResult RunCodesign(const base::Context& ctx, const std::vector<std::string>& argv) {
  base::ProcessSpec how;
  how.argv = argv;
  base::Deadline deadline{};
  if (std::optional<base::Time> d = ctx.Deadline()) {
    deadline = std::chrono::steady_clock::now() + std::max(base::Duration(0), d->Sub(base::Time::Now()));
  }
  base::RunOptions opts;
  opts.max_stdout = 0;  // never read
  const base::RunResult r = base::Run(how, deadline, opts);
  ExecResult out{r.err, r.error};
  if (!out.err && !r.status.success()) out.err = base::MakeError(r.status.String());
  return out;
}

base::Error Codesign::Check(const base::Context& ctx, const std::string& path) const {
  const std::optional<std::vector<std::string>> argv = CodesignArgv(team, path);
  if (!argv) {
    return base::Errorf("%w: %s: the team %q or the path is not one codesign may be asked about", kErrRefused, path,
                        team);
  }
  if (goos != "darwin") return base::Errorf("%w: %s: a Mach-O file runs only on macOS", kErrRefused, path);
  const base::Duration limit = timeout > base::Duration(0) ? timeout : kDefaultTimeout;
  auto [run_ctx, cancel] = base::WithTimeout(ctx, limit);
  const ExecResult r = exec(run_ctx, *argv);
  const bool late = base::Is(run_ctx.Err(), base::kDeadlineExceeded);
  cancel();
  if (!r.err) return {};
  if (late) {
    return base::Errorf("%w: %s: codesign did not answer within %s", kErrRefused, path, base::DurationText{limit});
  }
  return base::Errorf("%w: %s: codesign: %s", kErrRefused, path, FirstLine(r.err_out, r.err));
}

Codesign New() {
  Codesign c;
  c.team = BuildTeam();
  c.goos = BuildGOOS();
  c.exec = RunCodesign;
  return c;
}

}  // namespace vantel::extension_macho
