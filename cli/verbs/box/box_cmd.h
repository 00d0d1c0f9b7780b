// The `box` verb and its one sub-verb, `box adopt <instance> <box>`. It
// needs no identity of the run: it reads and writes only the configuration
// and the local session records.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace vantel::verbs::box {

// The words after `box`; the exit code (help 0, usage 2, failure 1).
int RunBox(const std::vector<std::string>& words, base::Writer& out);
// Adopts after the operator confirmed on the terminal device; every failure
// is one "<program> box adopt: <error>" line on standard error, exit 1.
int RunBoxAdopt(std::string_view instance, std::string_view box, base::Writer& out);

}  // namespace vantel::verbs::box
