// The lost band for the view painter: who took write from this client, for
// the 10 s after it was lost (or until the first key).
#pragma once

#include <optional>

#include "cli/internal/mode_band/mode_band.h"

namespace vantel::cmd {

struct AttachSession;

std::optional<mode_band::Band> LostBandFor(AttachSession& s);

}  // namespace vantel::cmd
