// Whether a chunk of remote output leaves the terminal on the alternate
// screen, and where its last exit from it ends. Only whole sequences inside
// one chunk are recognised.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantel::csi {

// The state after the chunk: the sequence among ?1049h/l, ?1047h/l, ?47h/l
// that starts latest decides; without any, `now` is kept.
bool scanAltScreen(std::string_view chunk, bool now);

// The offset just past the last exit sequence in the chunk; the chunk's
// length when there is none.
std::size_t lastAltExitEnd(std::string_view chunk);

// The offset at which the last entry sequence in the chunk starts, when no
// exit follows it; the chunk's length otherwise.
std::size_t lastAltEnterStart(std::string_view chunk);

}  // namespace vantel::csi
