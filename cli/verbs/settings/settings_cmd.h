// The `settings` verb: `settings <key> <value>` changes one preference of
// the configuration file with the vocabulary of the composer's /settings.
// It needs no box and no identity.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"

namespace vantel::verbs::settings {

// The words after `settings`; the exit code (help 0, usage 2, refused or
// failed 1). Outcomes go to out, refusals to standard error.
int runSettingsVerb(const std::vector<std::string>& words, base::Writer& out);
// One line applied to the file at path: the outcome text on out, or
// "settings: " and the refusal on standard error.
int settingsVerbAt(const std::string& path, std::string_view line, base::Writer& out);

}  // namespace vantel::verbs::settings
