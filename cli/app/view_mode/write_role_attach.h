// The write role inside a running attach: the record's fields for it, the
// wiring of the role's steps to the attach's parts, and the entries the
// key path, the frame reader and the view painter call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/chan.h"
#include "base/select.h"

#include "cli/app/view_core/readonly_box.h"
#include "cli/app/view_mode/view_draft_attach.h"
#include "cli/app/view_core/widen.h"
#include "cli/app/composer/write_role.h"
#include "cli/app/session/view_fields.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::view_mode {

// Makes the record's write role over its gate, box and end.
void WireWriteRole(const std::shared_ptr<attach::AttachSession>& s);

// The key path: a chunk typed while this pane does not write goes to the
// write role (the take ask, or an answer while the take is pending); true
// when it was taken and must not reach the session.
bool TakeKeyChunk(attach::AttachSession& s, std::string_view chunk);

// The frame reader's role and mode frames.
void NotePaneRoleFrame(attach::AttachSession& s, std::string_view payload);
void NotePaneModeFrame(attach::AttachSession& s, std::string_view payload);

// Demotes the attach to viewing under w (view mode entered); true when it
// wrote until now.
bool DemoteWriter(attach::AttachSession& s, const write_gate::Writer& w);

// The key loop: one room event of the write role's queue.
void ServeRoomEvent(attach::AttachSession& s, const composer::roomEvent& ev);

// The view is frozen while the take box is up or the waiting panel shows.
bool ViewFrozenLocked(attach::AttachSession& s);
// For every frame the view painter is about to draw: a live frame is held
// (counted, the band's count redrawn under the box) while frozen.
bool HoldFrozenFrameLocked(attach::AttachSession& s, std::uint8_t type);
// The take band on the last row, for the attach's terminal size.
std::string TakeBandSeqLocked(attach::AttachSession& s);

// The asking band on the last row: this viewer's take waits on the writer.
std::string AskingBandSeqLocked(attach::AttachSession& s);

// Shows the take box, reads the answer from the keyboard, hides the box.
int askReadOnlyBox(attach::AttachSession& s);

// The write role's events in the key loop's select, while the role exists.
void AddRoleCases(attach::AttachSession& s, base::Select& sel);
// The banner shown when another device took write.
std::string LossBanner(attach::AttachSession& s);

}  // namespace vantel::app::view_mode
