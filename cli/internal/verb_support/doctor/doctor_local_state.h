// The doctor's last check: the local session store's root, and the records
// of the run's gateway against the sessions the box just listed. With fix it
// creates a missing root and, after consent, removes orphaned records.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantel::doctor {

// Prints one "local state" row at once: passed or failed, label, detail.
using RowPrinter = std::function<void(bool passed, const std::string& label, const std::string& detail)>;
// Asks the operator; true for yes.
using ConfirmFn = std::function<bool(const std::string& question)>;

struct RootCheck {
  bool stop = false;   // false only for a writable folder
  base::Error repair;  // a failed creation under fix
};
RootCheck CheckLocalStateRoot(const RowPrinter& row, bool fix, const std::string& root);

// The sessions the box listed as `user`; none when the listing failed or did
// not run.
struct LiveSessions {
  std::set<std::string> ids;
  std::string user;
};

// Only records of the listed user can be orphans: the box lists that user's
// sessions alone, so another user's record is never judged by it. Returns
// the repair failure (a failed creation or removal), else none.
base::Error CheckLocalState(const RowPrinter& row, const ConfirmFn& confirm, bool fix,
                            const std::optional<LiveSessions>& live, std::string_view gateway);

// The removal of one record (local_session::Remove in the program).
using RemoveRecordFn = std::function<base::Error(std::string_view bucket, std::string_view local_id)>;
RemoveRecordFn& RemoveRecordStep();
class ScopedRemoveRecord {
 public:
  explicit ScopedRemoveRecord(RemoveRecordFn fn);
  ~ScopedRemoveRecord();
  ScopedRemoveRecord(const ScopedRemoveRecord&) = delete;
  ScopedRemoveRecord& operator=(const ScopedRemoveRecord&) = delete;

 private:
  RemoveRecordFn saved_;
};

}  // namespace vantel::doctor
