#include "cli/internal/sessions/take_io/take_io.h"

#include <chrono>
#include <thread>
#include <utility>

#include "base/select.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "core/protocol/control.h"

namespace vantel::take_io {
namespace {

constexpr std::string_view kCancelledText = "take cancelled";

struct CloseOnExit {
  base::Conn& c;
  ~CloseOnExit() { (void)c.Close(); }
};

void ShortDeadline(base::Conn& conn) {
  conn.SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(protocol::kSessionReplySeconds));
}

template <class T>
base::Result<base::json::Raw> Payload(const T& v) {
  VANTEL_ASSIGN_OR_RETURN(std::string raw, base::json::Marshal(v));
  return base::json::Raw(std::move(raw));
}

}  // namespace

const base::Error& kErrTakeCancelled = base::Sentinel(std::string(kCancelledText));

bool IsTakeCancelled(const base::Error& err) {
  if (!err) return false;
  return base::Is(err, kErrTakeCancelled) || err.Text().find(kCancelledText) != std::string::npos;
}

base::Error AckOnDial(const Dial& dial, std::string_view verb, const base::json::Raw& payload) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, dial());
  CloseOnExit guard{*conn};
  return agent_target::ControlOn(*conn, verb, payload);
}

base::Error TakeOnConn(std::shared_ptr<base::Conn> conn, std::string_view sid, StopMark stop) {
  base::Error err = protocol::WriteControl(*conn, protocol::kVerbSessionTake, 1, protocol::SidRequest{std::string(sid)});
  if (err) {
    (void)conn->Close();
    return err;
  }
  // The watcher closes the connection under the pending read once the
  // caller abandons the take; the read then fails at once.
  base::Chan<int> finished(0);
  std::thread watcher([conn, stop, finished] {
    bool stopped = false;
    base::Select sel;
    sel.OnRecv(stop, [&](std::optional<int>) { stopped = true; });
    sel.OnRecv(finished);
    sel.Wait();
    if (stopped) (void)conn->Close();
  });
  // No deadline: a person answers, or the daemon's own time-out does.
  err = route::readControlAck(*conn, protocol::kVerbSessionTake);
  // A grant that raced with the stop still counts as cancelled.
  if (stop.Closed()) err = kErrTakeCancelled;
  finished.Close();
  watcher.join();
  (void)conn->Close();
  return err;
}

base::Result<protocol::SessionInfo> SessionInfoOnDial(const Dial& dial, std::string_view sid) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, dial());
  VANTEL_ASSIGN_OR_RETURN(std::vector<protocol::SessionInfo> listed, agent_target::SessionListOn(conn));
  for (protocol::SessionInfo& s : listed) {
    if (s.sid == sid) return std::move(s);
  }
  return base::Error::New("session not found");
}

base::Result<std::vector<protocol::SessionTakeLogEntry>> TakesOnConn(std::shared_ptr<base::Conn> conn,
                                                                     std::string_view sid, int max) {
  CloseOnExit guard{*conn};
  ShortDeadline(*conn);
  VANTEL_TRY(protocol::WriteControl(*conn, protocol::kVerbSessionTakes, 1,
                                    protocol::SessionTakesRequest{.sid = std::string(sid), .max = max}));
  VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame reply, protocol::ReadControl(*conn));
  protocol::SessionTakesResponse got;
  VANTEL_TRY(reply.Decode(got));
  if (!protocol::TakesReplyOK(got)) return route::refusalError(protocol::kVerbSessionTakes, got.error);
  return std::move(got.entries);
}

base::Result<std::vector<protocol::SessionTakeLogEntry>> TakesOnDial(const Dial& dial, std::string_view sid, int max) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, dial());
  return TakesOnConn(std::move(conn), sid, max);
}

TakeIO NewTakeIO(Dial dial, std::string sid) {
  TakeIO io;
  io.take = [dial, sid](StopMark stop) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, dial());
    return TakeOnConn(std::move(conn), sid, std::move(stop));
  };
  io.cancel = [dial, sid]() -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(base::json::Raw p, Payload(protocol::SidRequest{sid}));
    return AckOnDial(dial, protocol::kVerbSessionTakeCancel, p);
  };
  io.accept = [dial, sid](const std::string& fp, std::uint64_t req_id) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(base::json::Raw p,
                            Payload(protocol::SessionAnswerRequest{.sid = sid, .fp = fp, .req_id = req_id}));
    return AckOnDial(dial, protocol::kVerbSessionTakeAccept, p);
  };
  io.info = [dial, sid] { return SessionInfoOnDial(dial, sid); };
  io.takes = [dial, sid](int max) { return TakesOnDial(dial, sid, max); };
  return io;
}

}  // namespace vantel::take_io
