// Helpers shared by the selection's sources.
#pragma once

#include <string>

#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::box_select::internal {

// The program's name, which every message of the selection begins with.
inline std::string Program() { return std::string(build_channel::Names().Client); }

}  // namespace vantel::box_select::internal
