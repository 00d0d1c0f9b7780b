// The attention marks of the window title: while the session's program asks
// for the user (waiting, permission, question) the title shows the state's
// icon and word before the session's name.
#pragma once

#include <optional>

#include "cli/app/attach/attach_session.h"
#include "core/attention/attention.h"
#include "core/protocol/session.h"

namespace vantel::app::chain_notice {

// Records the state the attention asks in (none or another kind: no state)
// and writes the title again when it changed; nothing once the attach ended.
void NoteAttention(attach::AttachSession& s, const std::optional<attention::Attention>& a);
// The attention of a room event: its own, else one made of its kind and
// text (none without a kind).
std::optional<attention::Attention> EventAttention(const protocol::SessionEvent& ev);

}  // namespace vantel::app::chain_notice
