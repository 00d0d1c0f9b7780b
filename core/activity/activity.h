// Cleaning of activity records before their texts are drawn or passed on to
// the terminal that hosts the client: the program path must follow the
// status reports' path rule, texts lose control and bidirectional-format
// characters and are cut, a bad app name is dropped.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/protocol/activity.h"

namespace vantel::activity {

// text without invalid UTF-8 bytes, control characters and the characters
// that reorder text (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069).
std::string Strip(std::string_view text);

// A record's depth in its session's table: 0 for the session's own record
// (an empty path), else the path's hops, joined by "/".
int Depth(std::string_view path);

// The cleaned record and true; or the record unchanged and false when its
// path is refused. Title and message are cut to a status report's limits;
// members other than the texts and the app are kept as they came.
std::pair<protocol::ActivityRecord, bool> Clean(protocol::ActivityRecord record);

}  // namespace vantel::activity
