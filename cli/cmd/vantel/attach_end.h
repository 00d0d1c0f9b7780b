// How an attach's stream end is served until the drop part takes it over: a
// stream the daemon closed is classified and may end the attach; any other
// drop ends the attach with its error.
#pragma once

#include <memory>
#include <optional>

#include "base/error.h"
#include "cli/cmd/vantel/attach_run.h"

namespace vantel::cmd {

struct AttachSession;

// The control loop's drop case: none while the attach goes on.
std::optional<base::Error> OnDrop(const std::shared_ptr<AttachSession>& s, DropEvent ev);

}  // namespace vantel::cmd
