// The run of a command that routing matched: the installed package proved
// again before anything runs, the command taken from the signed manifest,
// its words parsed against its declared flags and arguments, and the
// extension run in the terminal's foreground. Every text of the program
// goes to standard error but a command's help page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cli/verbs/extension_commands/extension_route.h"
#include "core/extension/registry.h"
#include "core/extension/routing.h"

namespace vantel::verbs::extension_commands {

// The process's exit status: the extension's 0, 1 or 2; 128 + the signal
// that killed it; 1 for any other status and every refusal; 2 for a usage
// error.
int RunExtensionCommand(const std::vector<std::string>& args, const Deps& deps, const extension::Route& route);

// "<fail> <client> <title>: <message>" on print_err; 1. A verification
// failure in err is told as its file (relative to the version), step and
// cause. installed may be null.
int ExtensionRefused(std::string_view title, const base::Error& err, const Deps& deps,
                     const extension::Installed* installed);
// path relative to the version's payload folder, else to the version
// folder, else as it is.
std::string RelativeToVersion(std::string_view path, const extension::Installed* installed);
int ExitStatusOf(std::string_view title, int code, int signal, const Deps& deps);

}  // namespace vantel::verbs::extension_commands
