/*
 * Saves the configuration record without losing the earlier state of the file. saveUnlocked drives
 * it: it refuses a record whose load failed, decodes the file now on disk, prunes and encodes the
 * record, makes the backups that a change calls for, and replaces the file last. A failure before
 * that last step returns with the file's content unchanged. Refusals and skipped entries are
 * reported through one process-wide reporter, whose state is shared under a single mutex and can
 * be swapped for a scope.
 */
#include "cli/internal/config/client_config/save.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/files.h"
#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/config_internal.h"
#include "cli/internal/screen_text/display_text/display_text.h"

namespace vantel::client_config {

const base::Error& kErrConfigUnreadable = base::Sentinel("config exists but cannot be read; not saving over it");

namespace {

std::mutex& reporterMu() {
  static std::mutex mu;
  return mu;
}
RefusalReporter& reporter() {
  static RefusalReporter fn = [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); };
  return fn;
}
bool reported = false;  // guarded by reporterMu
// The skipped-entry reports already made, one per distinct line.
std::set<std::string>& skipReports() {  // guarded by reporterMu
  static std::set<std::string> lines;
  return lines;
}

// One report line: the program's name, then text made safe for a terminal
// (paths and entry names come from the user's files).
std::string reportLine(std::string_view text) {
  return std::string(build_channel::Names().Client) + ": " + display_text::Clean(text) + "\n";
}

// The file's current content: nullopt when there is none.
base::Result<std::optional<std::string>> readSavedConfig(const std::string& path, Config& decoded) {
  base::Result<std::string> data = readConfigFile(path);
  if (!data.ok()) {
    // Only a missing file counts as no saved config; any other read or decode failure refuses the
    // save.
    if (base::Is(data.error(), base::kNotExist)) return std::optional<std::string>();
    return refuseSave(path, data.error());
  }
  if (base::Error err = decoded.UnmarshalJSON(*data)) return refuseSave(path, err);
  return std::optional<std::string>(std::move(data).value());
}

base::Error keepDatedBackup(const std::string& path, std::string_view old) {
  const std::string dated = path + "." + base::DefaultClock().Now().Local().FormatDate();
  // Lstat, so even a dangling link with the dated name counts as taken and is not written through.
  VANTEL_ASSIGN_OR_RETURN(base::FileInfo st, base::Lstat(dated));
  if (st.exists) return {};
  return writeAtomic(dated, old);
}

base::Error rotateBackups(const std::string& path, std::string_view old) {
  // Oldest first: .2 becomes .3 before .1 becomes .2, or .1 would overwrite .2 before it had moved
  // on. The old .3 is replaced.
  for (int i = 2; i >= 1; --i) {
    base::Error err = base::Rename(base::Sprintf("%s.%d", path, i), base::Sprintf("%s.%d", path, i + 1));
    if (err && !base::Is(err, base::kNotExist)) return err;
  }
  // Written as a copy, so path itself stays in place until the final replace.
  return writeAtomic(path + ".1", old);
}

}  // namespace

base::Error refuseSave(const std::string& path, const base::Error& cause) {
  // %w keeps the sentinel in the chain so callers can test for it with base::Is; the cause is
  // carried as text.
  base::Error err = base::Errorf("%w: %v", kErrConfigUnreadable, cause);
  std::lock_guard<std::mutex> lock(reporterMu());
  if (!reported) {
    reported = true;
    // Called with the mutex held: a reporter that itself calls refuseSave or reportSkippedEntry
    // would deadlock.
    reporter()(reportLine(base::Sprintf("%s not saved: %v", path, err)));
  }
  return err;
}

void reportSkippedEntry(const std::string& path, std::string_view what, const base::Error& why) {
  const std::string line = reportLine(base::Sprintf("%s: %s ignored until it is fixed by hand: %v", path, what, why));
  std::lock_guard<std::mutex> lock(reporterMu());
  if (skipReports().insert(line).second) reporter()(line);
}

ScopedRefusalReporter::ScopedRefusalReporter(RefusalReporter fn) {
  std::lock_guard<std::mutex> lock(reporterMu());
  old_ = std::exchange(reporter(), std::move(fn));
  oldReported_ = std::exchange(reported, false);
  oldSkipReports_ = std::exchange(skipReports(), {});
}

ScopedRefusalReporter::~ScopedRefusalReporter() {
  std::lock_guard<std::mutex> lock(reporterMu());
  reporter() = std::move(old_);
  reported = oldReported_;
  skipReports() = std::move(oldSkipReports_);
}

// The prefixes keep the kinds apart, and the box id in a user or host key means that moving one to
// another box counts as a removal: user:1/ann becomes user:2/ann.
std::set<std::string> identityKeys(const Config& c) {
  std::set<std::string> keys;
  for (const auto& [route, entry] : c.Gateways) keys.insert("gateway:" + route);
  for (const auto& [id, box] : c.BoxSet) {
    keys.insert("box:" + id);
    for (const UserPref& u : box.Users) keys.insert("user:" + id + "/" + u.Name);
    for (const std::string& h : box.SSHHosts) keys.insert("host:" + id + "/" + h);
  }
  return keys;
}

bool removesAnything(const Config& before, const Config& after) {
  const std::set<std::string> kept = identityKeys(after);
  for (const std::string& key : identityKeys(before)) {
    if (!kept.contains(key)) return true;
  }
  return false;
}

base::Error writeAtomic(const std::string& path, std::string_view bytes) {
  VANTEL_TRY(base::MkdirAll(base::filepath::Dir(path), 0700));
  base::AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.temp_pattern = ".config-*.json";
  // A configuration linked in from elsewhere (a dotfiles checkout) stays
  // linked: the file the link names is replaced.
  opts.through_links = true;
  return base::WriteFileAtomic(path, bytes, opts);
}

base::Error saveUnlocked(const std::string& path, Config& record) {
  if (record.LoadErr()) return refuseSave(path, record.LoadErr());
  Config saved;
  VANTEL_ASSIGN_OR_RETURN(std::optional<std::string> old, readSavedConfig(path, saved));
  // Pruning precedes encoding and comparison, so a box dropped as empty also counts as vanished
  // and can trigger the dated copy.
  record.PruneBoxes();
  VANTEL_ASSIGN_OR_RETURN(std::string bytes, record.MarshalJSON());
  // Equal bytes make no backup, so repeated saves do not push real versions out; the file is still
  // rewritten below.
  if (old && *old != bytes) {
    if (removesAnything(saved, record)) VANTEL_TRY(keepDatedBackup(path, *old));
    VANTEL_TRY(rotateBackups(path, *old));
  }
  return writeAtomic(path, bytes);
}

}  // namespace vantel::client_config
