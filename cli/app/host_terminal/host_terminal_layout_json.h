// The JSON form of trell's layout records (session.view, ls), for the .cc
// files that read them.
#pragma once

#include "base/json.h"
#include "cli/app/host_terminal/host_terminal_labels.h"

namespace vantel::app::host_terminal {

VANTEL_JSON(Place, (session_id, "session_id"), (window_id, "window_id"), (block_id, "block_id"), (id, "id"),
            (label, "label"))
VANTEL_JSON(ViewLayer, (blocks, "blocks"), (kind, "kind"))
VANTEL_JSON(ViewWindow, (session_id, "session_id"), (window_id, "window_id"), (block_id, "block_id"), (id, "id"),
            (label, "label"), (focused_block_id, "focused_block_id"), (layers, "layers"))
VANTEL_JSON(View, (label, "label"), (active_window_id, "active_window_id"), (windows, "windows"))

}  // namespace vantel::app::host_terminal
