/*
 * Keeps one JSON record per local source, so that a later run can go on with an upload under the
 * destination it was begun with. The source key is hashed into the record's file name and also
 * stored inside, where PriorUpload checks it along with size and modification time.
 * uploadParts::dest consults the record and uploadParts::record writes it; with an empty home
 * neither touches the disk. Keeping the old destination matters because the upload id is made from
 * destination and size: a new dated folder would name a different upload.
 */
#include "cli/internal/transfers/transfer/upload_parts.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "base/fd.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/timefmt.h"

namespace vantel::transfer {
namespace {

std::string partsDir(std::string_view home) { return base::filepath::Join(home, ".tmp", "uploads", ".parts"); }

// Accepts YYYY-MM-DD only when it names a real day: 2024-02-29 passes (29 <= 28 + 1), 2023-02-29
// does not.
bool validDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  const int y = std::atoi(std::string(s.substr(0, 4)).c_str());
  const int m = std::atoi(std::string(s.substr(5, 2)).c_str());
  const int d = std::atoi(std::string(s.substr(8, 2)).c_str());
  // The month must be checked before it indexes kDays.
  if (m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

}  // namespace

std::string uploadSourceKey(std::string_view path) {
  base::Result<std::string> abs = base::filepath::Abs(path);
  if (!abs.ok()) return std::string(path);
  // realpath allocates the result, which must go back through free; it is null when, for example,
  // the file does not exist.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(abs->c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : *abs;
}

std::string UploadSidecarPath(std::string_view home, std::string_view key) {
  return base::filepath::Join(partsDir(home), sha256Hex32(key) + ".json");
}

base::Result<UploadSidecar> ReadUploadSidecar(std::string_view home, std::string_view key) {
  VANTEL_ASSIGN_OR_RETURN(std::string data, base::ReadRegularFile(UploadSidecarPath(home, key), 1 << 20));
  UploadSidecar rec;
  VANTEL_TRY(base::json::Unmarshal(data, rec));
  return rec;
}

base::Error WriteUploadSidecar(std::string_view home, std::string_view key, std::int64_t size, std::int64_t mtime,
                               std::string_view dest, std::string_view upload_id) {
  VANTEL_TRY(base::MkdirAll(partsDir(home), 0700));
  const UploadSidecar rec{.path = std::string(key),
                          .size = size,
                          .mtime = mtime,
                          .dest = std::string(dest),
                          .upload_id = std::string(upload_id),
                          .updated_at = base::Time::Now().Unix()};
  VANTEL_ASSIGN_OR_RETURN(std::string data, base::json::Marshal(rec));
  return base::WriteFileAtomic(UploadSidecarPath(home, key), data,
                               base::AtomicWriteOptions{.mode = 0600, .temp_pattern = ".sidecar-*"});
}

base::Error ClearUploadSidecar(std::string_view home, std::string_view key) {
  base::Error err = base::Remove(UploadSidecarPath(home, key));
  if (err && base::Is(err, base::kNotExist)) return {};
  return err;
}

std::optional<UploadSidecar> PriorUpload(std::string_view home, std::string_view key, std::int64_t size,
                                         std::int64_t mtime) {
  base::Result<UploadSidecar> rec = ReadUploadSidecar(home, key);
  // The path is compared too, because the file name holds only a shortened hash of the key.
  if (!rec.ok() || rec->path != key || rec->size != size || rec->mtime != mtime || rec->dest.empty()) {
    return std::nullopt;
  }
  return *rec;
}

// The first valid date ends the route: "uploads/2025-03-04/10-15-a.txt" gives "uploads".
std::string uploadRouteOf(std::string_view dest) {
  const std::vector<std::string> parts = base::strings::Split(dest, "/");
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (validDate(parts[i])) {
      return base::strings::Join(std::vector<std::string>(parts.begin(), parts.begin() + static_cast<long>(i)),
                                 "/");
    }
  }
  return base::filepath::Dir(dest);
}

// The same destination gives "a.txt". Only the digit pattern is tested, not the range, so a file
// called "99-99-x" becomes "x".
std::string uploadNameOf(std::string_view dest) {
  std::string name = base::filepath::Base(dest);
  auto digit = [&](std::size_t i) { return name[i] >= '0' && name[i] <= '9'; };
  if (name.size() >= 6 && digit(0) && digit(1) && name[2] == '-' && digit(3) && digit(4) && name[5] == '-') {
    name.erase(0, 6);
  }
  return name;
}

std::string uploadParts::dest(std::string_view key, std::string_view proposed) const {
  if (home.empty()) return std::string(proposed);
  struct stat st {};
  if (::stat(std::string(key).c_str(), &st) != 0) return std::string(proposed);
  // Nanoseconds, the unit the record holds; PriorUpload compares for equality, so a coarser value
  // would match no record.
  const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  std::optional<UploadSidecar> prior = PriorUpload(home, key, st.st_size, mtime);
  // Routes are compared instead of whole destinations, since the proposed one may carry a later
  // date or time than the recorded one.
  if (!prior || uploadRouteOf(prior->dest) != uploadRouteOf(proposed)) return std::string(proposed);
  return prior->dest;
}

void uploadParts::record(std::string_view key, std::int64_t size, std::int64_t mtime, const uploadPlan& plan) const {
  if (home.empty() || plan.archive) return;
  (void)WriteUploadSidecar(home, key, size, mtime, plan.dest, plan.uploadID);
}

}  // namespace vantel::transfer
