// Loading and saving the client configuration for a verb that reads or
// changes it.
#pragma once

#include <string>

#include "base/error.h"

namespace vantel::client_config {
class Config;
}

namespace vantel::verb_kit {

// Loads the channel's configuration file into out. A missing file is no
// error (out is then the empty record); any other failure is returned, with
// out holding what the load produced.
base::Error LoadVerbConfig(client_config::Config& out);

// Stores the configuration through the locked diff update at the channel's
// default path ($USER for the migrations): only this record's changes since
// its load are written onto the file's current content. Only the update's
// error; on success config holds the merged file with its new revision, on
// failure it keeps its changes for another try.
base::Error SaveConfig(client_config::Config& config);
// The same for the file at path.
base::Error SaveConfigAt(const std::string& path, client_config::Config& config);

}  // namespace vantel::verb_kit
