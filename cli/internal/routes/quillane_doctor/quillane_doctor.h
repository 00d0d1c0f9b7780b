// The relay program's own doctor: its command-line tool run with "doctor"
// (and "--fix", "--yes"), standard output and standard error captured
// together, standard input empty, and the outcome read from its exit status
// and its report.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vantel::quillane_doctor {

enum class Outcome {
  kPassed = 0,      // exit 0 and no failure line
  kFailures = 1,    // a failure line, or a non-zero exit that is not "no such verb"
  kNotRunnable = 2, // the tool cannot be started, or did not exit by itself
  kNoDoctor = 3,    // the tool ran but has no doctor verb
};

struct Report {
  std::string output;  // the combined output, as it came
  Outcome outcome = Outcome::kPassed;
  base::Error error;   // the start failure or the exit failure; none on exit 0
};

// Runs the tool's doctor and waits for it to end; there is no time limit.
Report Run(const std::string& tool, bool fix, bool yes);

// Whether a line of the report, once its leading spaces are removed, begins
// with the failure mark "✗".
bool ReportHasFailure(std::string_view output);

// The address of the relay program's install script.
std::string InstallScriptURL();

// What to do when the tool is missing: download the install script, read it,
// then run it (never a pipe straight into a shell).
std::string InstallHint();

}  // namespace vantel::quillane_doctor
