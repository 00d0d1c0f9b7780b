// What each part of an attach asks of the others, filled in one place before
// the first stream opens: the stream's reader, threads and identity, the key
// loop's queues and writers.
//
// A hook lives inside the record it serves, so it never holds the record
// itself (that would keep it alive forever): it takes a plain pointer, which
// is safe because every caller is a thread that holds the record, or a weak
// pointer where it starts threads.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "cli/cmd/vantel/attach_session.h"
#include "cli/cmd/vantel/attach_steps.h"
#include "cli/cmd/vantel/attach_verdict.h"
#include "cli/internal/term_session/term_session.h"

namespace vantel::cmd {

namespace {

void WireStream(const std::shared_ptr<AttachSession>& s) {
  AttachSession* raw = s.get();
  StreamHooks& h = s->stream.hooks;
  h.reader = ReadStream;
  h.go = [weak = std::weak_ptr<AttachSession>(s)](std::function<void()> fn) {
    if (std::shared_ptr<AttachSession> sp = weak.lock()) GoThread(sp, "stream", std::move(fn));
  };
  h.done = s->run.done;
  h.nested = [raw] { return raw->out.nest.Active(); };
  h.live_probe = [raw] { return raw->live_probe(); };
  // A refused login reloads the signers (an agent may hold a new key by now).
  h.refresh_auth = [raw] { raw->auth.refreshAuth(); };
  s->stream.wmode = WriteModes{.client_id = s->client_id, .auto_write = s->auto_write};
  s->stream.events = s->conn_ev;
}

void WireKeys(const std::shared_ptr<AttachSession>& s) {
  AttachSession* raw = s.get();
  KeyWiring& w = s->keys.wire;
  w.done = s->run.done;
  w.verdict = s->run.verdict;
  w.writePTY = [raw](std::uint8_t type, std::string_view payload) {
    WritePTY(*raw, type, payload);
    return base::Error{};
  };
  w.isConnected = [raw] { return IsConnected(*raw); };
  WireOutputForKeys(*s);
  w.interrupt = term_session::Interrupt;
  // A resize at the wire size, then Ctrl+L: the remote program redraws.
  w.nudgeRemoteRedraw = [raw] {
    const WireSize size = CurrentWireSize(*raw);
    SendResize(*raw, size.cols, size.rows);
    SendInput(*raw, "\x0c");
    return base::Error{};
  };
}

}  // namespace

void WireAttach(const std::shared_ptr<AttachSession>& s) {
  WireStream(s);
  WireKeys(s);
  WireDrop(s);
  WireVerdict(s);
  WireReconnectBox(*s);
  WireAttachSteps(*s);
  WireComposerDispatch(s);
  WireWriteRole(s);
  WireHopAway(s);
  WireTouchHold(s);
}

}  // namespace vantel::cmd
