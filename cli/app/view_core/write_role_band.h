// The lost band for the view painter: who took write from this client, for
// the 10 s after it was lost (or until the first key).
#pragma once

#include <optional>

#include "cli/internal/screen_text/mode_band/mode_band.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::view_core {

std::optional<mode_band::Band> LostBandFor(attach::AttachSession& s);

}  // namespace vantel::app::view_core
