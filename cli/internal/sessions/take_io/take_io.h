// The take operations of one session: ask the daemon for write
// (session.take), withdraw the ask (session.take.cancel), let a waiting
// taker in (session.take.accept), read the session's current entry and read
// its take log. Each operation dials a connection of its own and closes it
// before it returns, so they can run side by side (a cancel while a take
// waits). Nothing is held between calls but the dial step and the sid.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/conn.h"
#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "core/protocol/session.h"
#include "core/protocol/session_output.h"

namespace vantel::take_io {

// Opens an authenticated control connection (init line written). Called
// from several threads at once.
using Dial = std::function<base::Result<std::shared_ptr<base::Conn>>()>;

// The one result of a take whose stop mark was set: "take cancelled".
extern const base::Error& kErrTakeCancelled;
// The sentinel itself, or an error whose text carries "take cancelled".
bool IsTakeCancelled(const base::Error& err);

// The stop mark of a take: a queue the caller closes once to abandon it.
using StopMark = base::Chan<int>;

struct TakeIO {
  // session.take; waits for the daemon's answer with no deadline of its
  // own, and ends at once with kErrTakeCancelled when stop is closed.
  std::function<base::Error(StopMark stop)> take;
  std::function<base::Error()> cancel;
  // req_id 0 is left out of the request.
  std::function<base::Error(const std::string& fp, std::uint64_t req_id)> accept;
  // The listed entry of this sid (exact match), else "session not found".
  std::function<base::Result<protocol::SessionInfo>()> info;
  // The take log, oldest first; max 0 asks for the daemon's default.
  std::function<base::Result<std::vector<protocol::SessionTakeLogEntry>>(int max)> takes;
};

// The operations of sid over dial; nothing is dialled until one runs.
TakeIO NewTakeIO(Dial dial, std::string sid);

// Dial, one acknowledged exchange (5 s; 35 s for session.take), close.
base::Error AckOnDial(const Dial& dial, std::string_view verb, const base::json::Raw& payload);
// The session.take exchange on an open connection; the connection is
// closed under the read when stop closes, and before returning.
base::Error TakeOnConn(std::shared_ptr<base::Conn> conn, std::string_view sid, StopMark stop);
base::Result<protocol::SessionInfo> SessionInfoOnDial(const Dial& dial, std::string_view sid);
base::Result<std::vector<protocol::SessionTakeLogEntry>> TakesOnDial(const Dial& dial, std::string_view sid, int max);
base::Result<std::vector<protocol::SessionTakeLogEntry>> TakesOnConn(std::shared_ptr<base::Conn> conn,
                                                                     std::string_view sid, int max);

}  // namespace vantel::take_io
