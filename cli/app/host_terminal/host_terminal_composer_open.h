// The compose key in trell mode: the composer opens as a trell layer, and
// only when trell refuses, with a notice saying why, inside the terminal.
#pragma once

#include "cli/app/attach/attach_session.h"

namespace vantel::app::host_terminal {

// Opens (or focuses) the composer layer; true when it did, the in-screen
// composer then left closed. False outside trell mode, or with the refusal
// parked as the composer's notice.
bool SpawnTrellComposer(attach::AttachSession& s);

// The compose key and the UI socket's compose: the layer, else the
// composer in the terminal.
void OpenComposerOrLayer(attach::AttachSession& s);

}  // namespace vantel::app::host_terminal
