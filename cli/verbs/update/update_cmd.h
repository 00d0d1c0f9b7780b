// `update`: the client's self-update from its release channel: the plan of
// how far this build is behind, then the signed install script and the new
// build's `status` (the steps in update_check).
#pragma once

#include <string>
#include <vector>

#include "base/io.h"

namespace vantel::verbs::update {

// The words after `update`; the exit code. A replaced process returns only
// when its replacement failed.
int RunUpdate(const std::vector<std::string>& args, base::Writer& out);

}  // namespace vantel::verbs::update
