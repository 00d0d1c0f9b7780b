// The box a spawned session lives on, as this client names it in the
// activity tree, the activity pager and the host terminal's block labels.
// Pure; the text is not cleaned.
#pragma once

#include <string>

#include "cli/internal/config/client_config/client_config.h"
#include "core/protocol/activity.h"

namespace vantel::activity_box {

// The configuration's name for the session's gateway fingerprint; else the
// record's box; else the fingerprint's first 8 bytes; empty only when all
// three are.
std::string ActivityBox(const protocol::ActivitySession& session, const client_config::Config& cfg);

}  // namespace vantel::activity_box
