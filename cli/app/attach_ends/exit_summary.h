// The few lines printed on standard error after an attach that the user
// detached or quit, or that the session ended: which session, by which
// route, how long it was attached, what happened, and the command that
// attaches it again. The attach records the summary when its run returns;
// the program prints the last one recorded when it leaves cleanly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/error.h"
#include "base/timefmt.h"

namespace vantel::client_config {
class Config;
}

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::attach_ends {

enum class ExitOutcome : int {
  kDetached = 0,
  kQuit = 1,
  kExited = 2,
  kClosed = 3,
  kLost = 4,
};

enum class ExitRouteKind : int { kNone = 0, kRelay = 1, kSsh = 2, kLocal = 3 };

struct ExitSummaryInput {
  std::string name;  // the session's display name, may be empty
  std::string sid;
  std::string user;  // the box user of the credentials, may be empty
  ExitRouteKind route_kind = ExitRouteKind::kNone;
  std::string route_label;
  std::string relay;     // the relay's address (relay routes)
  std::string host;      // the ssh host, or the gateway's name or key
  std::string box_name;
  std::int64_t attached_at = 0;  // Unix nanoseconds
  std::int64_t created_at = 0;   // Unix seconds, 0 unknown
  std::string size;              // human output size, may be empty
  base::Time now;
  ExitOutcome outcome = ExitOutcome::kDetached;
  std::string client_name;  // the program's name on this channel
  // The session goes when the client leaves (the run command stops its
  // daemon): a detach or quit says so and offers no resume command.
  bool ends_with_run = false;

  std::string Client() const;
  std::string WithUser(std::string_view target) const;
  std::string UserFlag() const;
};

// The outcome for how the attach ended; false when nothing is recorded.
struct ExitOutcomeResult {
  ExitOutcome outcome = ExitOutcome::kDetached;
  bool record = false;
};
ExitOutcomeResult ExitOutcomeFor(const base::Error& result, bool closed, std::string_view reason);

struct ExitRoute {
  ExitRouteKind kind = ExitRouteKind::kNone;
  std::string label;
  std::string relay;
  std::string host;
};
ExitRoute ExitRouteFor(const client_config::Config& cfg);
std::string ExitBoxName(ExitRouteKind kind, std::string_view host, const client_config::Config& cfg);

std::string ExitSummary(const ExitSummaryInput& in);
std::string ExitStatsLine(const ExitSummaryInput& in);
// The command line that attaches the session again; every word that came
// from outside the program is shell-quoted unless it is made only of
// A-Za-z0-9._:@/+=-.
std::string ExitResumeCommand(const ExitSummaryInput& in);
// One word of a resume command, quoted by the rule above.
std::string ResumeWord(std::string_view word);

// Dims every non-empty line when styled.
std::string PaintExitSummary(std::string_view summary, bool styled);

// The session's output size in words: the history size when the daemon
// told it, else the listed record's size, else "".
std::string ExitSize(attach::AttachSession& s);

// Composes and keeps the summary of the attach that just returned result.
void RecordExitSummary(attach::AttachSession& s, const base::Error& result, std::int64_t attached_at_ns);
// Stores a composed summary as the one to print (tests, the attach).
void StoreExitSummary(std::string summary);
// The summary recorded last ("" when none).
std::string RecordedExitSummary();
// Writes the recorded summary to fd, dimmed when styled; errors ignored.
void PrintExitSummaryTo(int fd, bool styled);
// To standard error, styled when it is a terminal.
void PrintExitSummary();

// Duration tags: "%ds", "%dm", "%dh", "%dd", always rounded down.
std::string OneUnit(base::Duration d);
// The age of something created at created_at (Unix seconds); "" when unknown.
std::string UptimeTag(std::int64_t created_at, base::Time now);
// The time from start to end (or now when end <= 0), Unix nanoseconds.
std::string LiveTag(std::int64_t start_ns, std::int64_t end_ns, base::Time now);

}  // namespace vantel::app::attach_ends
