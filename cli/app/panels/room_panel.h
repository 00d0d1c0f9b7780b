// The panels of the session's room events: another device asking to watch
// (a bordered panel with a dim countdown), to take over or to be given write
// (the writer's ask band), built from the write gate's texts.
#pragma once

#include <utility>

#include "base/duration.h"
#include "cli/internal/screen_text/prompt_panel/prompt_panel.h"
#include "cli/internal/sessions/write_gate/write_gate.h"
#include "core/protocol/session.h"

namespace vantel::app::panels {

// The time left in whole seconds, rounded to the nearest, never below 0.
int secondsLeft(base::Duration left);

// The prompt panel of the write gate's panel texts; the body becomes one
// line only when it is not empty.
prompt_panel::Model panelModel(const write_gate::Panel& p);

// The panel for a join or take request with this much time left; false for
// any other event.
std::pair<prompt_panel::Model, bool> roomPanel(base::Duration left, const protocol::SessionEvent& event);

// The writer's question when another device's take waits on it: the ask
// band without a countdown, handing write over chosen first.
prompt_panel::Model giveUpPanel(const protocol::SessionEvent& event);

}  // namespace vantel::app::panels
