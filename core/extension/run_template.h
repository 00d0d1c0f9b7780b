// Run templates: a command's `run` list turned into the argument vector of
// the process it starts. Each element expands on its own, so the vector has
// as many elements as the template; a value is inserted as it is and never
// scanned again.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace vantel::extension {

extern const base::Error& kErrTemplate;        // "extension: template"
extern const base::Error& kErrStateKeyNotSet;  // "extension: state key not set"

// The template with {dir}, {vantel_bin}, {ravudid_bin} and {state.<key>}
// filled in from the payload folder, the two program paths and the
// extension's stored state. A placeholder whose value is empty, a state key
// never stored and unbalanced braces are errors; the first one is returned.
base::Result<std::vector<std::string>> ExpandRun(const std::vector<std::string>& tmpl, std::string_view dir,
                                                 std::string_view vantel_bin, std::string_view ravudid_bin,
                                                 const std::map<std::string, std::string, std::less<>>& state);

}  // namespace vantel::extension
