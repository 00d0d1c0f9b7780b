// The widening inside a running attach: repaint requests carry the pending
// wipe (at most one in flight), the output path writes it just before the
// repaint answer that carried it, and the frame's scrollback erase follows
// the attach's rule otherwise.
#pragma once

#include <cstdint>
#include <string_view>

#include "cli/app/view_core/widen.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::view_mode {

// For a frame about to be drawn while writing: whether to erase the
// scrollback in front of it, and the wipe to write before it.
view_core::WipePlan ScrollbackPlanFor(attach::AttachSession& s, std::uint8_t type, std::string_view payload);

// A repaint request is being recorded: the widening mark it carries.
bool ClaimWidenForRepaint(attach::AttachSession& s);
// The recorded asks went away unanswered; any that carried the mark gives it back.
void ReleaseWidenForRepaint(attach::AttachSession& s, bool carried);

}  // namespace vantel::app::view_mode
