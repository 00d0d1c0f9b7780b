/*
 * Turns connection events into JSON lines and appends them to a file chosen by the UTC day. A
 * Writer stamps and serialises an entry, then hands the whole line to its destination, usually a
 * DatedFile from OpenDir, which opens, switches or rotates its file before it appends. Each class
 * has its own mutex and its own off switch; the Writer's lock is taken first and held during the
 * destination's write. The methods ending in Locked expect the caller to hold mu_.
 */
#include "core/conn_log/conn_log.h"

#include <cstdlib>

#include "base/format.h"
#include "base/timefmt.h"

namespace vantel::conn_log {

std::string DirFromEnv(std::string_view fallback) {
  const char* v = std::getenv("VANTEL_STATE_DIR");
  if (v != nullptr && *v != '\0') return base::filepath::Join(std::string_view(v), "logs");
  return std::string(fallback);
}

DatedFile::DatedFile(std::string dir, std::string prefix, std::int64_t max_bytes, base::Clock& clock)
    : dir_(std::move(dir)), prefix_(std::move(prefix)), max_bytes_(max_bytes), clock_(clock) {}

DatedFile::~DatedFile() = default;

std::string DatedFile::PathFor(const std::string& day) const {
  return base::filepath::Join(dir_, base::Sprintf("%s-%s.log", prefix_, day));
}

base::Error DatedFile::OpenLocked(const std::string& day) {
  const std::string path = PathFor(day);
  base::Result<base::AppendFile> f = base::AppendFile::Open(path, 0600);
  if (!f.ok()) return base::Errorf("conn_log: open %s: %w", path, f.error());
  // The old file is closed only after the new one has opened, so a failed open leaves f_, day_ and
  // size_ as they were.
  if (f_.valid()) (void)f_.Close();
  f_ = std::move(*f);
  day_ = day;
  base::Result<base::FileInfo> st = base::Stat(path);
  // Bytes left by an earlier run count toward the limit; if the size cannot be read, counting
  // starts at 0.
  size_ = st.ok() ? st->size : 0;
  return {};
}

base::Error DatedFile::OpenToday() {
  std::lock_guard lock(mu_);
  return OpenLocked(clock_.Now().UTC().FormatDate());
}

base::Error DatedFile::RotateLocked() {
  const std::string path = PathFor(day_);
  (void)f_.Close();
  // The nanosecond time keeps the names apart when one day's file is moved aside more than once.
  const std::string aside = base::Sprintf("%s.%d", path, clock_.Now().UnixNano());
  if (base::Error err = base::Rename(path, aside)) return base::Errorf("conn_log: rotate %s: %w", path, err);
  base::Result<base::AppendFile> f = base::AppendFile::Open(path, 0600);
  if (!f.ok()) return base::Errorf("conn_log: reopen %s: %w", path, f.error());
  f_ = std::move(*f);
  size_ = 0;
  return {};
}

base::Error DatedFile::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  if (disabled_) return {};
  const std::string today = clock_.Now().UTC().FormatDate();
  base::Error err;
  // A new day is tested before the size, so yesterday's full file is left under its own name and
  // not moved aside.
  if (today != day_ || !f_.valid()) {
    err = OpenLocked(today);
  } else if (size_ >= max_bytes_) {
    err = RotateLocked();
  }
  if (!err) err = f_.Write(data);
  if (err) {
    // The error is returned this once; later calls return success, so a caller has to act on the
    // first failure.
    disabled_ = true;
    return err;
  }
  size_ += static_cast<std::int64_t>(data.size());
  return {};
}

bool DatedFile::disabled() {
  std::lock_guard lock(mu_);
  return disabled_;
}

std::string DatedFile::path() {
  std::lock_guard lock(mu_);
  return PathFor(day_);
}

base::Result<std::unique_ptr<DatedFile>> OpenDir(const std::string& dir, std::string_view prefix,
                                                 std::int64_t max_bytes, base::Clock& clock) {
  if (base::Error err = base::MkdirAll(dir, 0700)) return base::Errorf("conn_log: mkdir %s: %w", dir, err);
  auto f = std::make_unique<DatedFile>(dir, std::string(prefix), max_bytes, clock);
  // Opening now lets the caller see a bad folder at start, since a Writer reports no errors later.
  VANTEL_TRY(f->OpenToday());
  return f;
}

Writer::Writer(std::shared_ptr<base::Writer> dest, base::Clock& clock)
    : dest_(std::move(dest)), clock_(clock), disabled_(dest_ == nullptr) {}

void Writer::Write(Entry e) {
  std::lock_guard lock(mu_);
  if (disabled_) return;
  // The time is read under the lock, so stamps follow the order of the lines; e is a copy, so the
  // caller's entry keeps its own ts.
  e.ts = clock_.Now().UTC().FormatRFC3339Nano();
  base::Result<std::string> line = base::json::Marshal(e);
  if (!line.ok()) {
    disabled_ = true;
    return;
  }
  line->push_back('\n');
  if (dest_->Write(*line)) disabled_ = true;
}

bool Writer::Disabled() {
  std::lock_guard lock(mu_);
  return disabled_;
}

}  // namespace vantel::conn_log
