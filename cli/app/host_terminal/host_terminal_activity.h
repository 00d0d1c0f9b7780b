// The attach's side of the trell reports: the status bridge inside a trell
// block, the link bridge in trell mode with the reconnect box, and their
// final clears when the attach ends.
#pragma once

#include <memory>

#include "cli/app/attach/attach_session.h"
#include "cli/app/host_terminal/host_terminal_bridge.h"

namespace vantel::app::host_terminal {

// Makes the bridges of the attach (the status bridge when inside, the link
// bridge in trell mode) and ties the link report to the reconnect box.
void StartBridges(attach::AttachSession& s, bool inside, bool trell_mode);
// The status bridge's final clear, then the link's; the bridges go.
void EndBridges();
// The status bridge; null outside a trell block.
std::shared_ptr<StatusBridge> Status();

}  // namespace vantel::app::host_terminal
