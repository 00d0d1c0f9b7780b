// The engine of the headless watcher: for every watched gateway a
// session-watch stream kept open and a periodic listing, a small record per
// session, each hit of a selected kind printed once (a line or a JSON
// object), and the hits queued for one command at a time.
//
// The monitor reaches the daemons only through the operations of IO, so
// that anything answering those operations can stand in for the daemons.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/result.h"
#include "cli/internal/routes/addr/addr.h"
#include "core/attention/attention.h"
#include "core/protocol/session.h"

namespace vantel::agent_monitor {

// The kind words, in the order the help and the refusals list them. The
// first seven are attention kinds; chat is made from chat events.
inline constexpr std::string_view kKinds[] = {"question", "permission", "idle",  "done",
                                              "waiting",  "working",    "error", "chat"};
// The kind words joined by single blanks.
std::string KindsText();

// One watched gateway: its resolved address and the name warnings and hit
// addresses show.
struct Gateway {
  addr::Resolved rs;
  std::string name;
};

struct Options {
  std::set<std::string> kinds;
  std::string exec;  // the command run per hit; empty: none
  bool json = false;
  bool once = false;
};

// An open session-watch stream: its events (closed when the stream ends)
// and the operation that closes it.
struct Watch {
  base::Chan<protocol::SessionEvent> events;
  std::function<void()> stop;
};

// The monitor's outside operations.
struct IO {
  std::function<base::Result<Watch>(const Gateway&)> watch;
  std::function<base::Result<std::vector<protocol::SessionInfo>>(const Gateway&)> list;
  // This device's key fingerprint; empty when unknown.
  std::function<std::string()> ownFP;
  // Runs the command to its end under ctx (stopped when ctx ends); an error
  // for a failed start or a non-zero exit.
  std::function<base::Error(const base::Context& ctx, const std::string& command,
                            const std::vector<std::string>& env)>
      exec;
  // The one line a connection failure is told by; null: the error's text.
  std::function<std::string(const base::Error&)> classify;
  base::Duration backoff{};      // between session-watch attempts
  base::Duration resyncEvery{};  // the period of the listing
};

// One surfaced hit.
struct Hit {
  std::string Sid, Addr, Kind, Text, Writer;
};
VANTEL_JSON(Hit, (Sid, "sid"), (Addr, "addr"), (Kind, "kind"), (Text, "text", base::json::omitempty),
            (Writer, "writer", base::json::omitempty))

// "no gateway to watch"
extern const base::Error& kErrNoGateway;
// "no gateway answered"
extern const base::Error& kErrNoGatewayAnswered;

// The hit as one line: sid, address, kind, text ("-" when empty, quoted when
// NeedsQuoting holds) and writer ("-" when empty), each made safe to print.
std::string AgentLine(const Hit& hit);
// Whether the text holds a blank or control character, U+007F, a double
// quote, a character that is not printable or a byte that is not UTF-8.
bool NeedsQuoting(std::string_view text);

// Runs the monitor on the gateways until ctx ends, or with once, through one
// listing of each and the commands it queued. Hits go to out, warnings (each
// "<program> agent: <text>") to warn. An empty list is kErrNoGateway; with
// once, every listing failing is kErrNoGatewayAnswered.
base::Error Run(const base::Context& ctx, const IO& io, const Options& opts, const std::vector<Gateway>& gateways,
                std::string_view program, base::Writer& out, base::Writer& warn);

}  // namespace vantel::agent_monitor
