// Loading and saving the client configuration for a verb that reads or
// changes it.
#pragma once

#include "base/error.h"

namespace vantel::client_config {
class Config;
}

namespace vantel::verb_kit {

// Loads the channel's configuration file into out. A missing file is no
// error (out is then the empty record); any other failure is returned, with
// out holding what the load produced.
base::Error LoadVerbConfig(client_config::Config& out);

// Stores the configuration through the update under the file lock; only the
// update's error.
base::Error SaveConfig(client_config::Config& config);

}  // namespace vantel::verb_kit
