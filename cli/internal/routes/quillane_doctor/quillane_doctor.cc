#include "cli/internal/routes/quillane_doctor/quillane_doctor.h"

#include <vector>

#include "base/conn.h"
#include "base/format.h"
#include "base/process.h"
#include "base/strings.h"

namespace vantel::quillane_doctor {
namespace {

// Texts a tool prints when it does not know the verb it was given.
constexpr std::string_view kMissingVerb[] = {"unknown command", "unknown subcommand", "unrecognized command",
                                             "no such command"};

bool SaysVerbMissing(std::string_view output) {
  for (std::string_view s : kMissingVerb) {
    if (base::strings::Contains(output, s)) return true;
  }
  return false;
}

}  // namespace

bool ReportHasFailure(std::string_view output) {
  for (const std::string& line : base::strings::Split(output, "\n")) {
    if (base::strings::HasPrefix(base::strings::TrimLeft(line, " "), "✗")) return true;
  }
  return false;
}

Report Run(const std::string& tool, bool fix, bool yes) {
  base::ProcessSpec how;
  how.argv = {tool, "doctor"};
  if (fix) how.argv.push_back("--fix");
  if (yes) how.argv.push_back("--yes");
  how.in = base::Stdio::Null();
  base::RunOptions opts;
  opts.combine_output = true;
  opts.max_stdout = std::size_t(4) << 20;
  base::RunResult r = base::Run(how, base::Deadline{}, opts);

  Report out;
  out.output = std::move(r.out);
  if (r.error) {
    out.outcome = Outcome::kNotRunnable;
    out.error = r.error;
    return out;
  }
  if (!r.status.exited()) {
    out.outcome = Outcome::kNotRunnable;
    out.error = base::Error::New(r.status.String());
    return out;
  }
  if (r.status.code == 0) {
    out.outcome = ReportHasFailure(out.output) ? Outcome::kFailures : Outcome::kPassed;
    return out;
  }
  out.outcome = SaysVerbMissing(out.output) ? Outcome::kNoDoctor : Outcome::kFailures;
  out.error = base::Error::New(r.status.String());
  return out;
}

std::string InstallScriptURL() { return "https://get.quillane.dev/cli/install.sh"; }

std::string InstallHint() {
  return base::Sprintf("download %s, read it, then run it with sh", InstallScriptURL());
}

}  // namespace vantel::quillane_doctor
