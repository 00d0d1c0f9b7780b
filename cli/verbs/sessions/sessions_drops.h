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

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/io.h"
#include "base/timefmt.h"
#include "cli/internal/routes/conn_episode/conn_episode.h"

namespace vantel::verbs::sessions {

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

// Which events a read keeps: all of them with their lines (for --json), or
// only those grouping uses, without their lines (for the text report, which
// never prints a line as read: a million events need not hold their bytes).
enum class ReadKeep { kAll, kGrouping };

// What one log gave: its kept events at or after the cutoff, in file order,
// how many events at or after the cutoff it held, the count of malformed
// lines and the first error.
struct LogRead {
  std::deque<conn_episode::Event> events;  // a deque: growing it moves none
  std::size_t read = 0;
  int malformed = 0;
  base::Error err;
};
LogRead ReadLogTree(const std::string& dir, LogKind kind, base::Time cutoff, ReadKeep keep = ReadKeep::kAll);

// The events of both logs in one time order; on equal times the first's
// before the second's, each in its own order (a stable sort of the two
// joined). Logs are written in time order, so each is sorted only when it
// is not already.
conn_episode::Sorted MergeByTime(const std::deque<conn_episode::Event>& first,
                                 const std::deque<conn_episode::Event>& second);

// The note shown for one log: "absent (<dir>)", "unreadable: <err>", the
// malformed lines skipped, or nothing.
std::string SourceNote(const std::string& dir, const base::Error& err, int malformed);

// The relay daemon's log folder beside a transport socket ".../sockets/<name>"
// ("<home>/logs"), or empty.
std::string CarrierLogDirFor(std::string_view socket);

// "back after <d>" (rounded to 100 ms) or "no reattach in the log".
std::string RecoveryText(const conn_episode::Drop& d);

}  // namespace vantel::verbs::sessions
