// A session's report of the harness program running inside it (its own
// session id, start folder and transcript), sent with "session.harness", and
// the check run before sending. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "core/protocol/session.h"  // kVerbSessionHarness

namespace vantel::protocol {


inline constexpr std::size_t kMaxHarnessSessionID = 128;
inline constexpr std::size_t kMaxHarnessPath = 4096;

struct SessionHarnessRequest {
  std::string sid;         // required
  std::string harness;     // a canonical agent name
  std::string session_id;  // the program's own session id
  std::string start_dir;   // absolute path
  std::string transcript;  // absolute path
  bool clear = false;      // withdraw the report
};
VANTEL_JSON(SessionHarnessRequest, (sid, "sid"), (harness, "harness"),
            (session_id, "session_id", base::json::omitempty), (start_dir, "start_dir", base::json::omitempty),
            (transcript, "transcript", base::json::omitempty), (clear, "clear", base::json::omitempty))

// A report carries session_id and start_dir (transcript optional); a clear
// carries none of the three. Plain errors; the first failing rule decides.
base::Error Validate(const SessionHarnessRequest& req);

}  // namespace vantel::protocol
