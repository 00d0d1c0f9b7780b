// Daemon instance ids: the names by which a daemon tells its boxes apart.
// They become folder names (one local session folder per instance), so the
// rule is strict: an id is always one plain, visible path element.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantel::protocol::instance_id {

inline constexpr std::size_t kMaxLen = 64;

// 1 to 64 bytes of A-Z a-z 0-9 . _ -, no leading dot, equal to its own last
// path element (so ".", ".." and hidden names are refused).
bool Valid(std::string_view id);

}  // namespace vantel::protocol::instance_id
