// What the stand-in harnesses read of a stand-in child: the start line on its
// standard output and its standard error for failure messages.
#pragma once

#include <string>

#include "base/conn.h"
#include "base/result.h"

namespace vantel::standin {

// "stderr: <text>" of the file (trailing newlines dropped), or "(no standard
// error)" when it is empty or missing.
std::string StderrOf(const std::string& path);

// The environment entry for a Python stand-in: its compiled modules go to
// the build folder's standin/pycache, so they are compiled once per build
// rather than at every start (hundreds of starts a test run); without a build
// folder it writes none at all.
std::string PythonCacheEnv();

// The child's standard output up to the first newline, by the deadline.
base::Result<std::string> ReadLine(base::Conn& out, base::Deadline deadline);

}  // namespace vantel::standin
