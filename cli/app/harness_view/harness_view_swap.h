// Changing what an attach shows: a harness in place of the session, another
// harness, the session again, or the shown harness's write released.
//
// A request is posted from any thread (postViewSwap: the composer's
// commands, the pickers) and performed on the attach's control loop, one at
// a time and never beside a drop, a reconnect or a carrier switch: it
// travels on the control loop's carrier queue. Everything below but
// postViewSwap runs on the control loop, which serves nothing else
// meanwhile; the network calls of a swap (status, the 5 s dial, the 5 s
// first frame) happen before anything of the current stream changes, so a
// failed show leaves the attach exactly as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/conn.h"
#include "base/error.h"
#include "base/result.h"
#include "cli/app/attach/attach_run.h"
#include "cli/app/session/harness_view_fields.h"
#include "core/protocol/init_line.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::harness_view {

using attach::AttachSession;
using session::ShownHarness;

// Queues one request and returns at once: a thread of the attach offers it
// to the control loop's queue (capacity 1) and gives up silently when the
// attach ends first. With neither back nor release it shows ref (view-only
// when view).
void postViewSwap(AttachSession& s, std::string ref, bool view, bool back, bool release);

// The control loop's case of one request: none while the attach goes on,
// else the error (possibly none) that ends it. A failure that does not end
// the attach is shown once as the status.
std::optional<base::Error> runViewSwap(const std::shared_ptr<AttachSession>& s, const session::ViewSwap& swap);

// How a step of the control loop ended: stop ends the attach with err; else
// err, when set, is only told.
struct SwapStep {
  bool stop = false;
  base::Error err;
};

// Shows ref in place of the session (or of the harness shown now, through
// switchHarness). Fails with "not connected" without a stream.
base::Error showHarness(const std::shared_ptr<AttachSession>& s, const std::string& ref, bool view);
// From the harness shown now to ref; the session's saved state is handed on.
base::Error switchHarness(const std::shared_ptr<AttachSession>& s, const std::shared_ptr<ShownHarness>& current,
                          const std::string& ref, bool view);
// The session again, resumed from the offset consumed before the first
// show, with the write state it had; a failed dial is a drop of the session
// stream.
SwapStep backToSession(const std::shared_ptr<AttachSession>& s);
// The shown harness watched view-only from the output consumed so far.
struct Released {
  std::string text;
  SwapStep step;
};
Released releaseHarness(const std::shared_ptr<AttachSession>& s);

// Asks harness.status and keeps it as the harness's info; an ACP harness
// (transport "acp") gets its live view, started once its stream is in.
base::Error detectACP(ShownHarness& h);
// Dials a harness stream (5 s for the login), writes its init line from
// from_offset and admits it; the admitted connection carries its first
// frame as the attach's primed head and becomes the current carrier stream.
base::Result<std::shared_ptr<base::Conn>> openHarnessStream(AttachSession& s, const ShownHarness& h,
                                                            std::int64_t from_offset);
// The session out, the harness in: its offset, gate state and writer saved,
// view mode put away, the stream closed (its drop taken here, so nothing
// reconnects), the gate granted, and conn attached.
void swapToHarness(const std::shared_ptr<AttachSession>& s, const std::shared_ptr<ShownHarness>& h,
                   std::shared_ptr<base::Conn> conn);
// View mode put away for the swap, its sync stopped.
void suspendSessionView(AttachSession& s);
// Closes an open side panel (its draft kept); whether it was open.
bool closeChatForView(AttachSession& s);
// The gate as the session had it: granted, then demoted under the saved
// writer when the session was not written from here.
void restoreSessionGate(AttachSession& s, const ShownHarness& saved);

// The first look at every stream drop while a harness is shown: true when
// it was the daemon's close of the harness, which leaves the attach
// disconnected with the gone line as its status and fallback.
bool onHarnessStreamDrop(const std::shared_ptr<AttachSession>& s, const attach::DropEvent& ev);

// The init line of every dial while a harness is shown (the size noted as
// the wire size); none while the session is shown.
std::optional<protocol::InitLine> streamInitLine(AttachSession& s, std::uint16_t cols, std::uint16_t rows);

}  // namespace vantel::app::harness_view
