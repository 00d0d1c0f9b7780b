// The composer's "/settings <key> <value>" inside an attach, and the same
// line from a screen that holds a configuration of its own. It runs on the
// attach's key loop.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::settings_run {

// Saves a held configuration (the screen's own save, which reports it).
using SaveHeld = std::function<base::Error(client_config::Config&)>;

// Parses the line against held (a copy) or the file, saves the change (to
// the file, or into held and then save), switches the dock at once for the
// dock key and returns the outcome text with applyIdleChange's suffix; a
// refusal or a failed save is "settings: " and the error.
std::string runSettingsOn(attach::AttachSession& s, const std::string& line, client_config::Config* held,
                          const SaveHeld& save);

// After a lock-timeout or lock-disabled change: an attach that runs an idle
// lock takes the new timeout (0 when the lock is now off) and re-arms its
// timer at once (""); otherwise " (applies next launch)" when the file now
// turns the idle lock on, else "".
std::string applyIdleChange(attach::AttachSession& s, std::string_view field);

// Fills the composer's /settings: alone it opens the editor, with a line it
// runs runSettingsOn.
void InstallSettingsCommand();

}  // namespace vantel::app::settings_run
