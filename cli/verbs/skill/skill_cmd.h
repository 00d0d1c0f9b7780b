// `skill`: prints the agent guide (show), and writes (setup), reports
// (status) and removes (remove) the stub skills and session-start hooks of
// the coding agents found on this machine. It reads neither the
// configuration nor any daemon.
#pragma once

#include <string>
#include <vector>

#include "base/io.h"

namespace vantel::verbs::skill {

// The words after `skill`; the exit code.
int RunSkill(const std::vector<std::string>& args, base::Writer& out);

}  // namespace vantel::verbs::skill
