/*
 * Replays one process's configuration changes onto whatever the file holds now, so that concurrent
 * writers merge instead of overwriting each other. UpdateAt diffs the record and hands the
 * operations to applyLocked, which reads, merges, saves and reads again inside withConfigLock.
 * ApplyOps enters at the same point with a ready list, and Reload does the merge with neither lock
 * nor save. The diff needs only the record and is taken before the lock, but the file has to be
 * read after the lock is held.
 */
#include "cli/internal/config/client_config/update.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "base/duration.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/flock.h"
#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/config_internal.h"
#include "cli/internal/config/client_config/save.h"

namespace vantel::client_config {

namespace json = base::json;

// The lock's holder is another run of this program: named by its channel.
const base::Error& kErrConfigLocked = base::Sentinel("config is locked by another " +
                                                      std::string(build_channel::Names().Client) + " process");

// mergeOps returns a record without a base, and DiffConfig needs one to tell unsaved changes from
// what the file already holds.
void ConfigAccess::setLoaded(Config& c, const Config& from) {
  c.base_ = from.base_;  // the revision comes with it
}

void ConfigAccess::applyStaleTransport(Config& c) { c.applyStaleTransport(); }

namespace {

std::string envUser() {
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
}

// The file as it is now; a missing file is the empty record.
base::Result<Config> loadCurrent(const std::string& path, std::string_view env_user) {
  Config c;
  base::Error err = LoadFromWithEnv(path, env_user, c);
  if (err && !base::Is(err, base::kNotExist)) return refuseSave(path, err);
  return c;
}

// Under the lock: replay, save when needed, and re-read.
base::Result<UpdateResult> applyLocked(const std::string& path, std::string_view env_user,
                                       const std::vector<Op>& ops, Config& fresh) {
  UpdateResult result;
  base::Error err = withConfigLock(path, [&]() -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(Config current, loadCurrent(path, env_user));
    // A file that loads as migrated is saved even when there are no operations, so that its new
    // form reaches the disk.
    if (!ops.empty() || current.Migrated()) {
      VANTEL_ASSIGN_OR_RETURN(Config merged, mergeOps(ops, current));
      VANTEL_TRY(saveUnlocked(path, merged));
      // Reading back gives the caller the base and revision of the saved file, which merged lacks.
      VANTEL_ASSIGN_OR_RETURN(current, loadCurrent(path, env_user));
      result.Written = true;
    }
    result.Revision = current.Revision();
    result.Ops = ops;
    fresh = std::move(current);
    return {};
  });
  if (err) return err;
  return result;
}

}  // namespace

base::Error withConfigLock(const std::string& path, const std::function<base::Error()>& action) {
  // The lock file lies beside the configuration, so on a first run the directory has to exist
  // before the lock can be taken.
  VANTEL_TRY(base::MkdirAll(base::filepath::Dir(path), 0700));
  const std::string lockPath = path + ".lock";
  base::Result<base::FileLock> lock =
      base::FileLock::Acquire(lockPath, std::chrono::steady_clock::now() + kConfigLockWait);
  if (!lock.ok()) {
    if (base::Is(lock.error(), base::kTimeout)) {
      return base::Errorf("%w: %s (waited %s)", kErrConfigLocked, lockPath,
                          base::FormatDuration(base::Duration(kConfigLockWait)));
    }
    return lock.error();
  }
  base::Error err = action();
  base::Error unlock = lock->Unlock();
  // The action's error wins; a failed unlock is reported only when the action itself succeeded.
  return err ? err : unlock;
}

base::Result<Config> mergeOps(const std::vector<Op>& ops, const Config& current) {
  VANTEL_ASSIGN_OR_RETURN(std::string encoded, current.MarshalJSON());
  json::Value tree;
  VANTEL_TRY(json::Unmarshal(encoded, tree));
  VANTEL_TRY(applyOps(tree, ops));
  VANTEL_ASSIGN_OR_RETURN(std::string merged, json::Marshal(tree));
  Config out;
  if (base::Error err = out.UnmarshalJSON(merged)) {
    return base::Errorf("config apply: result does not decode: %w", err);
  }
  ConfigAccess::applyStaleTransport(out);
  return out;
}

base::Result<UpdateResult> Update(Config& record) { return UpdateAt(DefaultPath(), envUser(), record); }

base::Result<UpdateResult> UpdateAt(const std::string& path, std::string_view env_user, Config& record) {
  // A record that failed to load does not reflect the file's content, so a diff of it must not be
  // replayed over that file.
  if (record.LoadErr()) return refuseSave(path, record.LoadErr());
  VANTEL_ASSIGN_OR_RETURN(std::vector<Op> ops, DiffConfig(record));
  Config fresh;
  VANTEL_ASSIGN_OR_RETURN(UpdateResult result, applyLocked(path, env_user, ops, fresh));
  record = std::move(fresh);
  return result;
}

base::Result<UpdateResult> ApplyOps(const std::string& path, const std::vector<Op>& ops) {
  Config fresh;
  return applyLocked(path, envUser(), ops, fresh);
}

base::Error Reload(const std::string& path, std::string_view env_user, Config& record) {
  VANTEL_ASSIGN_OR_RETURN(std::vector<Op> ops, DiffConfig(record));
  VANTEL_ASSIGN_OR_RETURN(Config current, loadCurrent(path, env_user));
  VANTEL_ASSIGN_OR_RETURN(Config merged, mergeOps(ops, current));
  ConfigAccess::holdUnsafeEntries(merged, path);
  // The base is the file as read, not the merged result; otherwise the unsaved changes would
  // vanish from the next diff.
  ConfigAccess::setLoaded(merged, current);
  record = std::move(merged);
  return {};
}

}  // namespace vantel::client_config
