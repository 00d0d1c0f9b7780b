// Questions asked inside an attach through its prompt panel: the panel is
// shown, keys are read straight from the keyboard with an optional
// deadline, the countdown kept current about once a second, and the answer
// returned. It runs on the key loop and blocks it; other threads end it
// only by closing a stop queue.
#pragma once

#include <functional>
#include <optional>

#include "base/chan.h"
#include "base/duration.h"
#include "base/timefmt.h"
#include "cli/app/panels/ask_select.h"
#include "cli/app/attach/attach_run.h"
#include "cli/internal/screen_text/prompt_panel/prompt_panel.h"

namespace vantel::key_source {
class DeadlineKeySource;
}

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::composer {

// Builds the panel for the time left until the deadline (0 without one).
using PanelBuilder = std::function<prompt_panel::Model(base::Duration left)>;

// One question: a PanelAnswer. A panel that cannot be shown, or that is
// stopped or taken down by another part, is left unanswered
// (kPanelTimedOut) at once: nobody chose no. The panel is always taken down
// on the way out.
int askPanel(attach::AttachSession& s, key_source::DeadlineKeySource& keys, const PanelBuilder& build,
             std::optional<base::Time> deadline, bool hidesCompose,
             base::Chan<session::Pulse> stop = base::Chan<session::Pulse>::Nil());

}  // namespace vantel::app::composer
