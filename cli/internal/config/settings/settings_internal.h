// What the settings sources share beyond the component's own interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantel::settings::internal {

// A whole base-10 integer, an optional sign included; nullopt for anything
// else (white space too).
std::optional<std::int64_t> WholeNumber(std::string_view text);

}  // namespace vantel::settings::internal
