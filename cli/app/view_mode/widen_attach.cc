/*
 * Joins the attach's widen state to its repaint answers: it plans which scrollback a frame erases,
 * and passes the claim and release of a widen ask on to that state.
 */
#include "cli/app/view_mode/widen_attach.h"

#include "cli/app/attach/attach_repaint.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_stream.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::view_mode {

// Other frame types return before spare_divider is touched, so a noted divider waits for the next
// repaint answer; the exchange clears it, so it counts for one answer.
view_core::WipePlan ScrollbackPlanFor(attach::AttachSession& s, std::uint8_t type, std::string_view payload) {
  if (type != protocol::pty::kRepaintOutput) return {ErasesScrollbackFor(s, type, payload).erases, {}};
  // A divider drawn since the last repaint is kept: this answer erases no scrollback.
  const bool spare = s.out.spare_divider.exchange(false);
  const attach::ScrollbackPlan said = ErasesScrollbackFor(s, type, payload);
  return scrollbackPlan(s.take.widen, said.widen, said.erases, spare, LocalTerminalSize(s).rows,
                        s.stream.wire.remote_alt.load());
}

bool ClaimWidenForRepaint(attach::AttachSession& s) { return s.take.widen.claimWidenAsk(); }

void ReleaseWidenForRepaint(attach::AttachSession& s, bool carried) { s.take.widen.releaseWidenAsk(carried); }

}  // namespace vantel::app::view_mode
