// The link report rides on the reconnect box: the block shows
// "reconnecting…" from the moment the box is shown until it is hidden or
// retired.
#pragma once

#include <functional>
#include <memory>

#include "cli/app/attach/attach_drop.h"
#include "cli/app/host_terminal/host_terminal_bridge.h"

namespace vantel::app::host_terminal {

// Wraps the box's show, hide and retire painters of hooks: a show puts the
// link down before it paints, a hide or retire puts it up after. link gives
// the bridge of the moment (null once the attach ended).
void OverlayLinkReport(attach::DropHooks& hooks, std::function<std::shared_ptr<LinkBridge>()> link);

}  // namespace vantel::app::host_terminal
