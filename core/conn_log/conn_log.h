// The connection event log: one JSON object a line in per-user files named by
// the UTC date (conn-YYYY-MM-DD.log), moved aside at 10 MiB. It is written on
// a best-effort basis: the first failure switches the log off for the rest of
// the process, and no error ever reaches the session that reported the event.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/files.h"
#include "base/io.h"
#include "base/json.h"
#include "base/result.h"

namespace vantel::conn_log {

inline constexpr std::int64_t kMaxFileBytes = 10 * 1024 * 1024;
inline constexpr std::string_view kPrefix = "conn";

// One line of the log. Members are written in this order.
struct Entry {
  std::string ts;     // stamped by Writer::Write
  std::string comp;   // the writing component
  std::string trace;  // the client leaves it empty
  std::string sid;
  std::string event;  // drop, attempt, dial, attach, closed, picker
  std::string cause;
  std::int64_t idle_ms = 0;
  std::string daemon_ver;
  std::string watchdog;  // "armed" or "off"
  int n = 0;
  std::int64_t waited_ms = 0;
  // The wait an attempt was planned to follow (the reconnect box's "retry"
  // time); waited_ms is how long it really took.
  std::int64_t planned_ms = 0;
  bool fresh_carrier = false;
  std::int64_t open_ms = 0;
  std::int64_t auth_ms = 0;
  std::int64_t init_ms = 0;
  bool ok = false;
  std::int64_t total_ms = 0;
  std::string plan;
  std::int64_t replay_bytes = 0;
  std::int64_t first_frame_ms = 0;
  std::int64_t from_offset = 0;
  std::int64_t serve_ms = 0;
  std::int64_t reattach_info_ms = 0;
  std::int64_t role_ms = 0;
  std::int64_t replay_read_ms = 0;
  std::int64_t replay_rendered_ms = 0;
};
VANTEL_JSON(Entry, (ts, "ts"), (comp, "comp"), (trace, "trace", base::json::omitempty),
            (sid, "sid", base::json::omitempty), (event, "event"), (cause, "cause", base::json::omitempty),
            (idle_ms, "idle_ms"), (daemon_ver, "daemon_ver", base::json::omitempty),
            (watchdog, "watchdog", base::json::omitempty), (n, "n"), (waited_ms, "waited_ms"),
            (planned_ms, "planned_ms", base::json::omitempty), (fresh_carrier, "fresh_carrier"),
            (open_ms, "open_ms"), (auth_ms, "auth_ms"), (init_ms, "init_ms"), (ok, "ok"), (total_ms, "total_ms"),
            (plan, "plan", base::json::omitempty),
            (replay_bytes, "replay_bytes"), (first_frame_ms, "first_frame_ms"), (from_offset, "from_offset"),
            (serve_ms, "serve_ms"), (reattach_info_ms, "reattach_info_ms", base::json::omitempty),
            (role_ms, "role_ms", base::json::omitempty), (replay_read_ms, "replay_read_ms", base::json::omitempty),
            (replay_rendered_ms, "replay_rendered_ms", base::json::omitempty))

// Whole milliseconds of a span, truncated toward zero.
inline std::int64_t Millis(base::Duration d) { return d.count() / 1'000'000; }

// The log folder: $VANTEL_STATE_DIR/logs when that is set and not empty,
// else `fallback` (the channel's "logs" state file).
std::string DirFromEnv(std::string_view fallback);

// The day's file behind a Writer: "<prefix>-YYYY-MM-DD.log" by the UTC date
// of each write, moved aside to "<name>.<unix nanoseconds>" once it holds
// max_bytes, before the next line. Never deletes anything.
class DatedFile : public base::Writer {
 public:
  DatedFile(std::string dir, std::string prefix, std::int64_t max_bytes, base::Clock& clock);
  ~DatedFile() override;
  // Opens today's file (replacing the one open before).
  base::Error OpenToday();
  // Appends data in one write; a failure disables the file for good, after
  // which every write reports success and does nothing.
  base::Error Write(std::string_view data) override;
  bool disabled();
  // The file written last (for tests and the drops verb).
  std::string path();

 private:
  std::string PathFor(const std::string& day) const;
  base::Error OpenLocked(const std::string& day);
  base::Error RotateLocked();

  const std::string dir_;
  const std::string prefix_;
  const std::int64_t max_bytes_;
  base::Clock& clock_;
  std::mutex mu_;
  base::AppendFile f_;
  std::string day_;
  std::int64_t size_ = 0;
  bool disabled_ = false;
};

// Creates the folder (0700, with parents) and opens today's file.
base::Result<std::unique_ptr<DatedFile>> OpenDir(const std::string& dir, std::string_view prefix,
                                                 std::int64_t max_bytes, base::Clock& clock = base::DefaultClock());

// Stamps and appends entries, one line per write, in order across threads.
class Writer {
 public:
  // A null destination starts disabled.
  explicit Writer(std::shared_ptr<base::Writer> dest, base::Clock& clock = base::DefaultClock());
  // Sets ts to the clock's UTC time and appends the line. Errors switch the
  // writer off; nothing is reported.
  void Write(Entry e);
  bool Disabled();

 private:
  std::shared_ptr<base::Writer> dest_;
  base::Clock& clock_;
  std::mutex mu_;
  bool disabled_ = false;
};

}  // namespace vantel::conn_log
