// A relay gateway's name as the program shows it, from the configuration and
// the route matrix.
#pragma once

#include <string>
#include <string_view>

#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"

namespace vantel::quillane_matrix {

// The gateway's name made safe to draw: the configuration's name, else the
// matrix's (matrix may be null), else the key (cut by ShortGatewayKey unless
// the configuration gives the key a kind of its own).
std::string DisplayGatewayName(std::string_view key, const Matrix* matrix, const client_config::Config& cfg);
// A key of more than 8 hex digits cut to its first 8; any other key whole.
std::string ShortGatewayKey(std::string_view key);

}  // namespace vantel::quillane_matrix
