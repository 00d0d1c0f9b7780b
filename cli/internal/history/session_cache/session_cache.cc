/*
 * Stores a session's records in a transcript file and counts them as valid only through a separate
 * watermark file. An append locks the folder, loads the committed state, works out in memory which
 * records are new, writes and flushes them, replaces the watermark, and then applies the size
 * limits. Readers load the same state under a shared lock. Load ignores bytes past the watermark
 * and treats a transcript shorter than it as empty, and the order of writes in WriteRecords and
 * Trim depends on both rules.
 */
#include "cli/internal/history/session_cache/session_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "base/fd.h"
#include "base/files.h"
#include "base/flock.h"
#include "base/format.h"
#include "base/json.h"
#include "cli/internal/config/atomic_file/atomic_file.h"

namespace vantel::session_cache {

// The quoted names are the keys in the watermark file, so a renamed key no longer matches files
// already written.
VANTEL_JSON(Watermark, (first_line, "first_line"), (next_line, "next_line"), (bytes, "bytes"))

const base::Error& kErrNotPathElement = base::Sentinel("session_cache: not a single path element");
const base::Error& kErrNewlineInRecord = base::Sentinel("session_cache: a transcript record holds a newline");

namespace {

namespace fp = base::filepath;

// The discontinuity marker as this cache writes it: with the blank after
// the colon.
constexpr std::string_view kMarker{"\0vantel-transcript-discontinuity: ", 34};
// Part of the stored form: RecordSpan compares whole records with GapRecord's text, so after a
// change here gap records already on disk would count as one line each.
constexpr std::string_view kGapText = " lines of this session were not cached";

constexpr std::string_view kTranscript = "transcript";
constexpr std::string_view kWatermarkFile = "watermark";
constexpr std::string_view kLockFile = "lock";

// One name inside a folder. A NUL would end the name where the system reads
// it, so "a\0b" would be "a": refused like a slash.
bool IsPathElement(std::string_view name) {
  // The explicit length 3 keeps the NUL in the searched set; a view made from the bare literal
  // would stop before it.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

base::Result<std::string> SessionDir(const std::string& root, std::string_view key, std::string_view sid) {
  // Both names are checked before joining, because Remove deletes the resulting folder with all it
  // holds.
  if (!IsPathElement(key) || !IsPathElement(sid)) return kErrNotPathElement;
  return fp::Join(root, key, sid);
}

std::string In(const std::string& dir, std::string_view name) { return fp::Join(dir, name); }

// A missing file reads as no bytes.
base::Result<std::string> ReadIfThere(const std::string& path) {
  base::Result<std::string> bytes = base::ReadFile(path);
  if (!bytes.ok() && base::Is(bytes.error(), base::kNotExist)) return std::string();
  return bytes;
}

// The folder's committed state: the watermark and the valid transcript.
struct Loaded {
  Watermark wm;
  // Exactly wm.bytes long, and either empty or ending in a line feed.
  std::string content;
};

base::Result<Loaded> Load(const std::string& dir) {
  Loaded out;
  if (base::Result<std::string> wm_text = base::ReadFile(In(dir, kWatermarkFile)); wm_text.ok()) {
    VANTEL_TRY(base::json::Unmarshal(*wm_text, out.wm));
  } else if (!base::Is(wm_text.error(), base::kNotExist)) {
    return wm_text.error();
  }
  VANTEL_ASSIGN_OR_RETURN(out.content, ReadIfThere(In(dir, kTranscript)));
  const std::int64_t have = static_cast<std::int64_t>(out.content.size());
  const Watermark& wm = out.wm;
  // An interrupted trim leaves a shorter transcript; a damaged watermark
  // names what is not there. Either reads as empty.
  if (wm.bytes < 0 || have < wm.bytes || (wm.bytes > 0 && out.content[wm.bytes - 1] != '\n')) return Loaded{};
  out.content.resize(static_cast<std::size_t>(wm.bytes));  // past it: an interrupted append
  return out;
}

// Expects content that is empty or ends in a line feed. That last one is removed first so that it
// yields no extra record: "a\n\nb\n" gives "a", "" and "b", and "\n" gives one empty record.
std::vector<std::string> SplitRecords(std::string_view content) {
  std::vector<std::string> out;
  if (content.empty()) return out;
  content.remove_suffix(1);
  for (;;) {
    const std::size_t nl = content.find('\n');
    if (nl == std::string_view::npos) {
      out.emplace_back(content);
      return out;
    }
    out.emplace_back(content.substr(0, nl));
    content.remove_prefix(nl + 1);
  }
}

// The inverse of SplitRecords for the records from index from on; with from at the end it returns
// no bytes.
std::string JoinRecords(const std::vector<std::string>& records, std::size_t from = 0) {
  std::size_t n = 0;
  for (std::size_t i = from; i < records.size(); ++i) n += records[i].size() + 1;
  std::string out;
  out.reserve(n);
  for (std::size_t i = from; i < records.size(); ++i) {
    out += records[i];
    out += '\n';
  }
  return out;
}

struct Plan {
  std::vector<std::string> records;
  // The lines are already the new ones, but bytes is still the loaded count, which WriteRecords
  // uses as its write offset.
  Watermark wm;
};

base::Result<Plan> PlanAppend(const Watermark& loaded, const std::vector<Page>& pages) {
  // Every page is checked before anything is planned, so one bad record refuses the whole append.
  // A line feed inside a record would read back as two records and shift the numbers of all lines
  // after it.
  for (const Page& p : pages) {
    for (const std::string& line : p.lines) {
      if (line.find('\n') != std::string::npos) return kErrNewlineInRecord;
    }
  }
  Plan plan;
  std::int64_t first = loaded.first_line;
  std::int64_t next = loaded.next_line;
  // The whole watermark is compared, not just bytes: a session trimmed down to no records keeps
  // its next_line and goes on numbering from there.
  bool empty = loaded == Watermark{};
  for (const Page& p : pages) {
    if (p.lines.empty()) continue;
    // An empty cache starts at the first page that has lines, so no gap record is made for the
    // lines before it.
    if (empty) first = next = p.first_line;
    std::int64_t start = p.first_line;
    std::size_t skip = 0;
    if (start < next) {
      const std::int64_t end = start + static_cast<std::int64_t>(p.lines.size());
      empty = false;
      if (end <= next) continue;
      skip = static_cast<std::size_t>(next - start);
      start = next;
    }
    if (start > next) plan.records.push_back(GapRecord(start - next));
    plan.records.insert(plan.records.end(), p.lines.begin() + static_cast<std::ptrdiff_t>(skip), p.lines.end());
    empty = false;
    next = start + static_cast<std::int64_t>(p.lines.size() - skip);
  }
  plan.wm = Watermark{.first_line = first, .next_line = next, .bytes = loaded.bytes};
  return plan;
}

// How many session lines a record stands for: a gap record its number,
// written exactly as this cache writes it; anything else one.
std::int64_t RecordSpan(std::string_view record) {
  if (record.size() <= kMarker.size() - 1 || !record.starts_with(kMarker)) return 1;
  const std::string_view rest = record.substr(kMarker.size());
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc() || end == rest.data()) return 1;
  // Rebuilding the record and comparing rejects near copies: a number written "03", or other text
  // after it, counts as one line.
  return record == GapRecord(n) ? n : 1;
}

// The last step of both an append and a trim; until it is done, Load judges the transcript by the
// old watermark.
base::Error Commit(const std::string& dir, const Watermark& wm) {
  VANTEL_ASSIGN_OR_RETURN(std::string text, base::json::Marshal(wm));
  return atomic_file::write(In(dir, kWatermarkFile), text, /*durable=*/true);
}

base::Error WriteAllAt(int fd, std::string_view bytes, off_t offset, const std::string& path) {
  while (!bytes.empty()) {
    // pwrite may take fewer bytes than asked, so the loop moves on by what was written and repeats
    // an interrupted call at the same offset.
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::PathError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return {};
}

// The records after the valid bytes, flushed, then the watermark that
// counts them: a crash between the two leaves the old watermark in force.
base::Result<Watermark> WriteRecords(const std::string& dir, const Plan& plan) {
  const std::string path = In(dir, kTranscript);
  VANTEL_ASSIGN_OR_RETURN(base::Fd fd, base::OpenOrCreate(path, O_RDWR, 0600));
  const off_t offset = static_cast<off_t>(plan.wm.bytes);
  // Drops what an interrupted append left past the valid bytes. When Load read the folder as
  // empty, the offset is 0 and the transcript starts over.
  if (::ftruncate(fd.get(), offset) != 0) return base::PathError("truncate", path, errno);
  const std::string bytes = JoinRecords(plan.records);
  VANTEL_TRY(WriteAllAt(fd.get(), bytes, offset, path));
  if (::fsync(fd.get()) != 0) return base::PathError("sync", path, errno);
  // Close is checked too, so an error reported only there still keeps the new watermark from being
  // committed.
  VANTEL_TRY(fd.Close());
  Watermark wm = plan.wm;
  wm.bytes += static_cast<std::int64_t>(bytes.size());
  VANTEL_TRY(Commit(dir, wm));
  return wm;
}

// Cuts the oldest records until the transcript fits the session's limit.
base::Error Trim(const std::string& dir, const Watermark& committed, std::int64_t limit) {
  VANTEL_ASSIGN_OR_RETURN(Loaded now, Load(dir));
  // Load returns the zero watermark for a transcript it cannot use, so records are cut only from
  // exactly the state that was just committed.
  if (!(now.wm == committed)) return {};
  const std::vector<std::string> records = SplitRecords(now.content);
  std::int64_t size = now.wm.bytes;
  std::int64_t first = now.wm.first_line;
  std::size_t drop = 0;
  // Each record costs its line feed as well: three records of 4 bytes take 15, and a limit of 10
  // drops one. A single record larger than the limit is dropped too, leaving an empty transcript.
  while (drop < records.size() && size > limit) {
    size -= static_cast<std::int64_t>(records[drop].size()) + 1;
    // first_line must move by session lines, not records: dropping a gap record for 5 lines moves
    // it by 5.
    first += RecordSpan(records[drop]);
    ++drop;
  }
  const std::string kept = JoinRecords(records, drop);
  // The transcript goes first: a crash before the commit leaves it shorter than the old watermark,
  // which reads as empty. In the other order, the smaller watermark could cover the oldest records
  // under the newest ones' line numbers.
  VANTEL_TRY(atomic_file::write(In(dir, kTranscript), kept, /*durable=*/true));
  return Commit(dir, Watermark{.first_line = first,
                               .next_line = now.wm.next_line,
                               .bytes = static_cast<std::int64_t>(kept.size())});
}

struct StoredSession {
  std::string dir;
  std::int64_t size = 0;
  // Stays 0 when no time can be read, which sorts the session as the oldest.
  std::int64_t used_at_ns = 0;
};

// The folders directly inside dir; one that cannot be listed has none.
std::vector<std::string> Subdirectories(const std::string& dir) {
  std::vector<std::string> out;
  base::Result<std::vector<std::string>> names = base::Readdir(dir);
  if (!names.ok()) return out;
  for (const std::string& n : *names) {
    const std::string path = fp::Join(dir, n);
    // Lstat does not follow links, so a link to a folder is neither counted nor evicted.
    base::Result<base::FileInfo> info = base::Lstat(path);
    if (info.ok() && info->is_dir) out.push_back(path);
  }
  return out;
}

StoredSession Measure(const std::string& dir) {
  StoredSession s{.dir = dir};
  if (base::Result<std::vector<std::string>> names = base::Readdir(dir); names.ok()) {
    for (const std::string& n : *names) {
      base::Result<base::FileInfo> info = base::Lstat(fp::Join(dir, n));
      if (info.ok() && info->is_reg) s.size += info->size;
    }
  }
  // An append that adds records rewrites the watermark and reading does not, so its time is that
  // of the last write. The folder's own time serves when there is no watermark.
  for (const std::string& path : {In(dir, kWatermarkFile), dir}) {
    base::Result<base::FileInfo> info = base::Stat(path);
    if (info.ok() && info->exists) {
      s.used_at_ns = info->mtime_ns;
      break;
    }
  }
  return s;
}

// Deletes the least recently written sessions of the root, never own_dir,
// until the root fits the store's limit. Reports nothing.
void EvictLeastRecent(const std::string& root, const std::string& own_dir, std::int64_t limit) {
  std::vector<StoredSession> sessions;
  std::int64_t total = 0;
  for (const std::string& store : Subdirectories(root)) {
    for (const std::string& dir : Subdirectories(store)) {
      sessions.push_back(Measure(dir));
      total += sessions.back().size;
    }
  }
  // The total includes own_dir, which the loop skips, so the root can stay above the limit when
  // that session alone exceeds it.
  if (total <= limit) return;
  std::sort(sessions.begin(), sessions.end(),
            [](const StoredSession& a, const StoredSession& b) { return a.used_at_ns < b.used_at_ns; });
  for (const StoredSession& s : sessions) {
    if (total <= limit) return;
    if (s.dir == own_dir) continue;
    // A session that could not be deleted keeps its size in the total, and the next oldest is
    // tried.
    if (base::RemoveAll(s.dir)) continue;
    (void)base::Remove(fp::Dir(s.dir));  // the store goes once it is empty
    total -= s.size;
  }
}

}  // namespace

std::string GapRecord(std::int64_t count) {
  return std::string(kMarker) + std::to_string(count) + std::string(kGapText);
}

base::Result<std::shared_ptr<Cache>> Cache::Open(const std::string& root, std::string_view store_key,
                                                 std::string_view sid, Limits limits) {
  VANTEL_ASSIGN_OR_RETURN(std::string dir, SessionDir(root, store_key, sid));
  return std::make_shared<Cache>(root, std::move(dir), limits);
}

namespace {

// The shared lock of a reader, when the folder is there (a missing folder
// is read as it is, without creating anything).
base::Result<base::FileLock> ReadLock(const std::string& dir) {
  // Without a folder there is no lock file to open, so the empty lock is returned and Load then
  // finds no files.
  VANTEL_ASSIGN_OR_RETURN(base::FileInfo info, base::Stat(dir));
  if (!info.exists) return base::FileLock();
  return base::FileLock::Wait(In(dir, kLockFile), base::FileLock::Mode::kShared);
}

}  // namespace

base::Result<std::vector<std::string>> Cache::Lines() {
  std::lock_guard lk(mu_);
  // The lock is held through its lifetime: it must outlive Load, so that the watermark and the
  // transcript are read from the same commit.
  VANTEL_ASSIGN_OR_RETURN(base::FileLock lock, ReadLock(dir_));
  VANTEL_ASSIGN_OR_RETURN(Loaded loaded, Load(dir_));
  return SplitRecords(loaded.content);
}

base::Result<Watermark> Cache::Watermark() {
  std::lock_guard lk(mu_);
  VANTEL_ASSIGN_OR_RETURN(base::FileLock lock, ReadLock(dir_));
  VANTEL_ASSIGN_OR_RETURN(Loaded loaded, Load(dir_));
  return loaded.wm;
}

base::Error Cache::Append(const std::vector<Page>& pages) {
  std::lock_guard lk(mu_);
  // The lock file lies inside the folder, so the folder has to exist before the lock can be taken.
  VANTEL_TRY(base::MkdirAll(dir_, 0700));
  VANTEL_ASSIGN_OR_RETURN(base::FileLock lock, base::FileLock::Wait(In(dir_, kLockFile), base::FileLock::Mode::kExclusive));
  // Read again under the lock, since another process may have appended after this one last looked.
  VANTEL_ASSIGN_OR_RETURN(Loaded loaded, Load(dir_));
  VANTEL_ASSIGN_OR_RETURN(Plan plan, PlanAppend(loaded.wm, pages));
  if (plan.records.empty()) return {};
  // The type needs its namespace here because inside the class the method Watermark hides it.
  VANTEL_ASSIGN_OR_RETURN(session_cache::Watermark wm, WriteRecords(dir_, plan));
  // The records are committed by now, so an error from trimming does not mean that they were not
  // stored.
  if (wm.bytes > limits_.per_session) VANTEL_TRY(Trim(dir_, wm, limits_.per_session));
  EvictLeastRecent(root_, dir_, limits_.store);
  return {};
}

base::Error Remove(const std::string& root, std::string_view store_key, std::string_view sid) {
  VANTEL_ASSIGN_OR_RETURN(std::string dir, SessionDir(root, store_key, sid));
  VANTEL_TRY(base::RemoveAll(dir));
  (void)base::Remove(fp::Dir(dir));
  return {};
}

base::Error RemoveFromEveryStore(const std::string& root, std::string_view sid) {
  // Checked before the loop so that a bad id is reported even when the root has no stores.
  if (!IsPathElement(sid)) return kErrNotPathElement;
  base::Error first;
  for (const std::string& store : Subdirectories(root)) {
    // A failure in one store does not stop the others; Base turns the listed path back into the
    // store key that Remove expects.
    base::Error err = Remove(root, fp::Base(store), sid);
    if (err && !first) first = std::move(err);
  }
  return first;
}

}  // namespace vantel::session_cache
