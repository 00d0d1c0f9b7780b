// Saving the configuration: Update replays this process's changes (the diff
// of the record against what it loaded) onto the file's current content,
// holding the lock file P.lock, so no process undoes another's saved
// changes. On success the caller's record becomes the file as it now is; on
// failure it is left alone, so the same changes can be saved again.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/diff.h"

namespace vantel::client_config {


// "config is locked by another <program> process", the program named by the
// build channel
extern const base::Error& kErrConfigLocked;

// How long an update waits for the lock.
inline constexpr std::chrono::seconds kConfigLockWait{5};

struct UpdateResult {
  std::string Revision;  // of the file after the save, or of the unchanged file
  bool Written = false;  // there were operations, or the file needed a migration
  std::vector<Op> Ops;   // the operations replayed
};

// UpdateAt(DefaultPath(), $USER, record).
base::Result<UpdateResult> Update(Config& record);
base::Result<UpdateResult> UpdateAt(const std::string& path, std::string_view env_user, Config& record);
// Replays a given list under the lock ($USER for the migrations).
base::Result<UpdateResult> ApplyOps(const std::string& path, const std::vector<Op>& ops);
// Brings record up to date with the file without saving and without the
// lock; this process's unsaved changes stay on top.
base::Error Reload(const std::string& path, std::string_view env_user, Config& record);

// Runs action holding the exclusive lock on path + ".lock" (waiting up to
// kConfigLockWait); the lock's error or the action's.
base::Error withConfigLock(const std::string& path, const std::function<base::Error()>& action);

// ops replayed onto current's JSON, decoded into a new record (no base,
// revision or load facts).
base::Result<Config> mergeOps(const std::vector<Op>& ops, const Config& current);

}  // namespace vantel::client_config
