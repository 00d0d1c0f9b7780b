// The chain notices of an attach: every activity table the room watch or a
// listing brings goes to the attach's watch, a spawned session that newly
// finished, failed or blocks shows a row in the open composer, Esc dismisses
// it and Ctrl+] o switches the attach to that session. `/activity` runs the
// pager over the same table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/app/attach/attach_session.h"
#include "cli/app/session/composer_fields.h"
#include "core/protocol/activity.h"
#include "core/protocol/session.h"

namespace vantel::app::chain_notice {

// At the start of every attach: the watch (drawing no notice when hosted),
// the composer's hint probe, and the listed table when there is one.
void StartChain(attach::AttachSession& s, const std::optional<protocol::SessionInfo>& info, bool hosted);
// A new table (from the room watch's thread): the watch updated, the key
// filter told whether a notice is up, the composer repainted when the
// notice changed. Nothing before StartChain.
void NoteChainActivity(attach::AttachSession& s, const std::vector<protocol::ActivityRecord>& records);
// The last table; empty before StartChain.
std::vector<protocol::ActivityRecord> ChainRecords(attach::AttachSession& s);

// On the key loop: Esc on the notice.
void DismissChainNotice(attach::AttachSession& s);
// On the key loop: Ctrl+] o. True when the open action was offered on the
// verdict queue (a full queue drops it).
bool OpenNoticeEvent(attach::AttachSession& s);
// The session of an activity record opened: 0 with a composer line when
// its address is malformed or no local record can be had, else the switch
// action with the attach's switch target set.
int OpenChainSession(attach::AttachSession& s, const protocol::ActivitySession& sess);

// The composer's `/activity`.
session::Composed ComposedActivity(attach::AttachSession& s, const std::string& arg);

}  // namespace vantel::app::chain_notice
