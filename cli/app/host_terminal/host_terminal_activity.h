// The attach's side of the trell reports: the status bridge inside a trell
// block, the link bridge in trell mode with the reconnect box, and their
// final clears when the attach ends.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/attach/attach_session.h"
#include "cli/app/host_terminal/host_terminal_bridge.h"
#include "cli/internal/config/client_config/client_config.h"
#include "core/attention/attention.h"
#include "core/protocol/activity.h"

namespace vantel::app::host_terminal {

// Makes the bridges of the attach (the status bridge when inside, the link
// bridge in trell mode) and ties the link report to the reconnect box.
void StartBridges(attach::AttachSession& s, bool inside, bool trell_mode);
// The status bridge's final clear, then the link's; the bridges go.
void EndBridges();
// The status bridge; null outside a trell block.
std::shared_ptr<StatusBridge> Status();

// What the attach learns about the session, for the block. Each does
// nothing outside a trell block.
//
// The session's own attention state (the listing's at the start, the
// room's attention events, the away notices' status reports).
void NoteTrellAttention(const attention::Attention& a);
// The programs the session spawned (the listing's at the start, the room's
// activity events, the role sync after a take-over).
void NoteTrellActivity(const client_config::Config& cfg, const std::vector<protocol::ActivityRecord>& records);
// The listed session at the start: its attention, then its activity.
void SeedTrell(attach::AttachSession& s);
// Each program status report among the bytes of an away notice, as the
// attention state it stands for.
void NoteAwayStatusReports(std::string_view raw);
// A shell prompt went by: working and blocked children are sent again.
void TrellPromptMark();
// A full-screen view gave the screen back: what changed under it.
void ResendTrellReports();
// The lock screen gives the screen back: the output it held is written
// (unless discard), then what changed under it, then the prompt mark the
// held output carried. Takes stdout_mu itself.
void ReleaseLockHeld(attach::AttachSession& s, bool discard);

// The child reports of activity records, unranked and uncapped: cleaned,
// titled "<name> · <user>@<box>", the session's own record (no path), the
// refused and the clear ones left out.
std::vector<program_status::Record> TrellChildren(const std::vector<protocol::ActivityRecord>& records,
                                                  const client_config::Config& cfg);

}  // namespace vantel::app::host_terminal
