// The alerts of an attached session's spawned sessions. Every new activity
// table is compared with the last: a spawned session that newly finished,
// failed or blocks for its user raises an alert, the latest one is the
// notice the composer shows, and Esc dismisses the alerts until a new one
// comes. The notice's rows and the address check of the session it opens
// are here too; what draws them and opens the session is the attach's.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/protocol/activity.h"

namespace vantel::chain_alert {

// What the composer shows of the newest alert.
struct Notice {
  std::string Kind;               // "done", "error", or a blocked session's kind ("blocked" without one)
  std::vector<std::string> Path;  // display names from the first spawned session down to the alerting one
  int More = 0;                   // the other alerts pending
  protocol::ActivitySession Sess;  // the session the notice opens
  friend bool operator==(const Notice&, const Notice&) = default;
};

// The notice kind of a record; empty when it does not alert.
std::string AlertKind(const protocol::ActivityRecord& rec);
// The display names of a path's hops: the names map's name of each hop's
// path so far, else the hop's first 8 bytes, cleaned.
std::vector<std::string> ChainPath(std::string_view path, const std::map<std::string, std::string>& names);
// Whether a session can be opened from a notice: a 32-digit lowercase hex
// sid, a gateway fingerprint of 16 lowercase hex digits or none, and a user
// that needs no cleaning and holds no slash.
bool AddressValid(const protocol::ActivitySession& sess);

// One attach's watch over its session's activity tables. Thread-safe.
class Watch {
 public:
  // popup false: tables are followed, no notice is ever current.
  explicit Watch(bool popup) : popup_(popup) {}

  void Update(const std::vector<protocol::ActivityRecord>& records);
  void Dismiss();
  // The notice shown now, when there is one.
  bool Current(Notice* out) const;
  // The last table received, in the daemon's order.
  std::vector<protocol::ActivityRecord> Records() const;
  // Whether a notice is current and what it holds: a change of it asks
  // for a repaint.
  std::string Signature() const;

 private:
  struct Alert {
    std::string path;
    Notice notice;
  };
  bool CurrentLocked(Notice* out) const;

  mutable std::mutex mu_;
  const bool popup_;
  std::vector<Alert> alerts_;                 // guarded by mu_: oldest first
  bool dismissed_ = false;                    // guarded by mu_
  std::vector<protocol::ActivityRecord> records_;  // guarded by mu_
  // Guarded by mu_: the table before records_ (its storage reused for the
  // next), and each table's records by path, the last of a path winning,
  // viewing the paths of its table.
  std::vector<protocol::ActivityRecord> last_;
  std::unordered_map<std::string_view, const protocol::ActivityRecord*> by_path_, last_by_path_;
};

// The notice's composer rows at a terminal width: two below 60 columns,
// one from 60; each exactly the width.
std::vector<std::string> Rows(const Notice& n, int width, std::string_view icon);
// The one-row and the two-row forms.
std::string WideRow(const Notice& n, int width, std::string_view icon);
std::vector<std::string> NarrowRows(const Notice& n, int width, std::string_view icon);

}  // namespace vantel::chain_alert
