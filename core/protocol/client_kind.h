// The kinds of client that open and attach sessions, as session records
// carry them (opened_kind, attached_kind, a connection's kind).
#pragma once

#include <string>
#include <string_view>

namespace vantel::protocol {

inline constexpr std::string_view kKindApp = "app";
inline constexpr std::string_view kKindTUI = "tui";
inline constexpr std::string_view kKindAgent = "agent";

// The kind unchanged when it is one of the client kinds above, else empty:
// a record from a newer daemon may carry kinds this client cannot show.
std::string OriginKind(std::string_view kind);

}  // namespace vantel::protocol
