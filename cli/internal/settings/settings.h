// One named setting stored into the configuration file: the file is loaded
// (a missing one is an empty record), the setting applied and the file saved
// under its lock, so another process's saved changes stay.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantel::settings {

// How a setting's value is given.
enum class Kind : int { kNumber = 0, kBool = 1, kText = 2 };

// "settings: unknown setting"
extern const base::Error& kErrUnknownSetting;

// Applies the named setting and saves the file at path; `dock` (a boolean)
// sets compose_dock.
base::Error saveSetting(const std::string& path, std::string_view name, std::int64_t number, bool boolean,
                        std::string_view text, std::string_view text2, Kind kind);

}  // namespace vantel::settings
