// Starting this program again: the path of the running executable, and the
// re-exec that replaces this process with the program on new arguments (the
// route switch of the gateways verbs and the box picker).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vantel::verb_kit {

// Remembers the command line's first word, the last resort of SelfPath; set
// by Main.
void SetArgv0(std::string argv0);

// The running program's path with symbolic links resolved; the unresolved
// path when they cannot be; the command line's first word when the path
// cannot be found at all.
std::string SelfPath();

// Replaces the process image with the program at path, argv as given (argv[0]
// first) and the current environment; returns only on failure.
using ExecProgramFn = std::function<base::Error(const std::string& path, const std::vector<std::string>& argv)>;
base::Error DefaultExecProgram(const std::string& path, const std::vector<std::string>& argv);
ExecProgramFn& ExecProgram();

// Runs the program again with args after its name. Returns only when that
// failed: then "<program>: could not re-exec — run `<program>` to attach the
// selected route." is on standard output and the result is 1.
int ReexecIntoGateway(const std::vector<std::string>& args);

}  // namespace vantel::verb_kit
