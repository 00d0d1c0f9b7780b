#include "cli/internal/verb_support/doctor/doctor_local_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/sessions/local_session/local_session.h"

namespace vantel::doctor {
namespace {

constexpr std::string_view kLabel = "local state";

std::string StoreProgram() { return std::string(build_channel::Names().Client); }

}  // namespace

RemoveRecordFn& RemoveRecordStep() {
  static RemoveRecordFn fn = [](std::string_view bucket, std::string_view id) {
    return local_session::Remove(bucket, id);
  };
  return fn;
}

ScopedRemoveRecord::ScopedRemoveRecord(RemoveRecordFn fn) : saved_(std::move(RemoveRecordStep())) {
  RemoveRecordStep() = std::move(fn);
}
ScopedRemoveRecord::~ScopedRemoveRecord() { RemoveRecordStep() = std::move(saved_); }

RootCheck CheckLocalStateRoot(const RowPrinter& row, bool fix, const std::string& root) {
  const std::string label(kLabel);
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) {
    const int e = errno;
    base::Error err = base::PathError("stat", root, e);
    if (e != ENOENT) {
      row(false, label, err.Text());
      return {true, {}};
    }
    if (!fix) {
      row(false, label, root + " missing — " + StoreProgram() + " doctor --fix creates it (0700)");
      return {true, {}};
    }
    if (base::Error mk = base::MkdirAll(root, 0700)) {
      row(false, label, base::Sprintf("create %s: %v", root, mk));
      return {true, base::Errorf("create %s: %w", root, mk)};
    }
    row(true, label, root + " created (0700)");
    return {true, {}};
  }
  if (!S_ISDIR(st.st_mode)) {
    row(false, label, root + " is not a directory");
    return {true, {}};
  }
  if ((st.st_mode & S_IWUSR) == 0) {
    row(false, label, base::Sprintf("%s not writable (%v)", root, base::PermString(st.st_mode)));
    return {true, {}};
  }
  return {false, {}};
}

base::Error CheckLocalState(const RowPrinter& row, const ConfirmFn& confirm, bool fix,
                            const std::optional<LiveSessions>& live, std::string_view gateway) {
  const std::string label(kLabel);
  const std::string root = local_session::Root();
  RootCheck rc = CheckLocalStateRoot(row, fix, root);
  if (rc.stop) return rc.repair;

  const std::string bucket = local_session::sessionStoreKey(gateway);
  base::Result<local_session::Listing> listing = local_session::List(bucket);
  if (!listing.ok()) {
    row(false, label, base::Sprintf("list local sessions: %v", listing.error()));
    return {};
  }
  if (!listing->bad.empty()) {
    row(false, label,
        base::Sprintf("%d unreadable local session(s) skipped: %s", int(listing->bad.size()),
                      base::strings::Join(listing->bad, ", ")));
  }
  const int count = int(listing->records.size());
  if (!live) {
    row(true, label,
        base::Sprintf("%s ok — %d local session(s); orphan scan skipped (no live session list)", root, count));
    return {};
  }
  std::vector<const local_session::Meta*> orphans;
  for (const local_session::Meta& m : listing->records) {
    if (m.PtySid.empty() || m.User != live->user || live->user.empty()) continue;
    if (live->ids.count(m.PtySid) == 0) orphans.push_back(&m);
  }
  if (orphans.empty()) {
    row(true, label, base::Sprintf("%s ok — %d local session(s), no orphans", root, count));
    return {};
  }
  const int n = int(orphans.size());
  if (fix && confirm(base::Sprintf("prune %d orphaned local session(s)", n))) {
    for (const local_session::Meta* m : orphans) {
      base::Error err = RemoveRecordStep()(bucket, m->LocalID);
      if (err && !base::Is(err, base::kNotExist)) {
        row(false, label, base::Sprintf("prune %s: %v", m->LocalID, err));
        return base::Errorf("prune %s: %w", m->LocalID, err);
      }
    }
    row(true, label, base::Sprintf("pruned %d orphaned local session(s)", n));
    return {};
  }
  row(false, label,
      base::Sprintf("%d orphaned local session(s) (bound pty gone) — %s doctor --fix prunes them", n, StoreProgram()));
  return {};
}

}  // namespace vantel::doctor
