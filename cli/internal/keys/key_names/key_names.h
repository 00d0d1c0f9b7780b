// The bytes of a key's name (enter, up, ctrl-a, opt-B …): what `sessions
// send --key` sends and what the harness attach's key line types.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantel::key_names {

// The bytes of one key name (enter, up, ctrl-a, opt-B …), or nothing for a
// name that is not one. Names are lower case; only an opt character keeps
// its case.
std::optional<std::string> KeyBytes(std::string_view name);
// The same for a name without the "opt-" prefix: named and control keys.
std::optional<std::string> PlainKeyBytes(std::string_view name);

}  // namespace vantel::key_names
