// The code-signature check of the Mach-O payload files of an extension: the
// system's codesign must accept the file as signed with a Developer ID
// Application certificate of the expected developer team, and notarised.
// Off macOS every Mach-O file is refused. The argument vector is built from
// checked values only, so nothing can add an argument.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"

namespace vantel::extension_macho {

extern const base::Error& kErrRefused;  // "extension_macho: refused"

// What a run of the tool gives: its standard error and the run's error
// (a failure to start, a non-zero exit status, the deadline).
struct ExecResult {
  std::string err_out;
  base::Error err;
};
using Exec = std::function<ExecResult(const base::Context& ctx, const std::vector<std::string>& argv)>;

// The operating system the program is built for: "darwin" or "linux".
std::string BuildGOOS();

// The expected developer team of the release (a build setting).
std::string BuildTeam();

class Checker {
 public:
  virtual ~Checker() = default;
  // Success when the file at the absolute path passes.
  virtual base::Error Check(const base::Context& ctx, const std::string& path) const = 0;
};

struct Codesign : Checker {
  std::string team;   // ten characters of A-Z and 0-9
  std::string goos;   // "darwin" runs the tool; anything else refuses
  Exec exec;
  base::Duration timeout{0};  // zero or less: 30 s

  base::Error Check(const base::Context& ctx, const std::string& path) const override;
};

// The checker of this build: its team and system, RunCodesign, 30 s.
Codesign New();

// /usr/bin/codesign --verify --strict --check-notarization --test-requirement
// <requirement naming the team> <path>; none for a team of another form or a
// path that does not begin with '/'.
std::optional<std::vector<std::string>> CodesignArgv(const std::string& team, const std::string& path);

// Runs argv with nothing on standard input and output, standard error kept;
// killed when the context's deadline passes.
ExecResult RunCodesign(const base::Context& ctx, const std::vector<std::string>& argv);

// The first line of the trimmed standard error, else the error's text.
std::string FirstLine(const std::string& err_out, const base::Error& err);

}  // namespace vantel::extension_macho
