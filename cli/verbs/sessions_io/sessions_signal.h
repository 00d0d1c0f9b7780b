// `sessions signal <addr> <kind> [text ...]`: an adapter of the program in a
// session reports its attention state; one acknowledged session.signal.
#pragma once

#include <string_view>

namespace vantel::verbs::sessions_io {

// The attention kinds, as messages list them.
inline constexpr std::string_view kSignalKinds = "question permission idle done waiting working error none";

}  // namespace vantel::verbs::sessions_io
