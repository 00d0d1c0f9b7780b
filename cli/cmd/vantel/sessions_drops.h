// `sessions drops [--sid <sid>] [--since <age>] [--logs <dir>] [--json]`:
// why connections dropped. This client's connection logs and the relay
// daemon's (plain or gzip, concatenated members read on) are read for the
// period, merged in time order and grouped into episodes (conn_episode);
// each episode gets one verdict and a row per dropped session with its
// recovery. It only reads: no file is written and no daemon is asked, so it
// runs in the first dispatch pass. A log that is missing, unreadable or holds
// malformed lines gets a note and the rest is read. Every text from a log is
// made safe to print.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/io.h"
#include "base/timefmt.h"
#include "cli/internal/conn_episode/conn_episode.h"

namespace vantel::cmd {

struct DropsArgs {
  bool stop = false;  // the run ends with code (a page or a usage failure was printed)
  int code = 0;
  std::string sid;
  base::Duration since = 24 * base::kHour;
  std::string logs;
  bool json = false;
};

// The flags parsed as they stand (no hoisting): no positional words, a
// positive --since.
DropsArgs PrecheckSessionsDrops(const std::vector<std::string>& args);

// The whole verb with the clock's time; socket is the -socket value.
int RunSessionsDrops(const std::vector<std::string>& args, std::string_view socket, base::Writer& out);
// The whole verb at a given time.
int SessionsDropsAt(const std::vector<std::string>& args, std::string_view socket, base::Writer& out,
                    base::Time now);

// Which log a tree is.
enum class LogKind { kClient, kCarrier };

// What one log gave: its events at or after the cutoff, in file order, the
// count of malformed lines and the first error.
struct LogRead {
  std::vector<conn_episode::Event> events;
  int malformed = 0;
  base::Error err;
};
LogRead ReadLogTree(const std::string& dir, LogKind kind, base::Time cutoff);

// The note shown for one log: "absent (<dir>)", "unreadable: <err>", the
// malformed lines skipped, or nothing.
std::string SourceNote(const std::string& dir, const base::Error& err, int malformed);

// The relay daemon's log folder beside a transport socket ".../sockets/<name>"
// ("<home>/logs"), or empty.
std::string CarrierLogDirFor(std::string_view socket);

// "back after <d>" (rounded to 100 ms) or "no reattach in the log".
std::string RecoveryText(const conn_episode::Drop& d);

}  // namespace vantel::cmd
