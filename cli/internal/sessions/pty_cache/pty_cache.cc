/*
 * Writes a gateway's session list to a JSON file and reads it back. Save and Load both take the
 * file name from Path, the one place where a route key is checked. They share no memory, only the
 * file in the form of CacheFile.
 */
#include "cli/internal/sessions/pty_cache/pty_cache.h"

#include <utility>

#include "base/clock.h"
#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "core/protocol/frame.h"

namespace vantel::pty_cache {

const base::Error& kErrUnsafeKey = base::Sentinel("pty_cache: unsafe route key");

namespace {

struct CacheFile {
  std::vector<protocol::SessionInfo> sessions;
  int64_t cached_at = 0;
};
VANTEL_JSON(CacheFile, (sessions, "sessions"), (cached_at, "cached_at"))

// A list arrived in one frame, so a larger file is not one we wrote.
constexpr std::size_t kMaxFile = protocol::MaxFrame;

}  // namespace

base::Result<std::string> Path(std::string_view key) {
  if (key.empty()) return build_channel::StateFile("pty_cache.json");
  // Must come before the Join, or a key such as "../x" would lead out of the cache folder.
  if (!base::IsSafePathElement(key)) {
    return base::Errorf("%w %q: not one safe file name", kErrUnsafeKey, key);
  }
  return base::filepath::Join(build_channel::UserDir(), build_channel::StateName("pty_cache.d"),
                              std::string(key) + ".json");
}

base::Error Save(std::string_view key, const std::vector<protocol::SessionInfo>& sessions) {
  VANTEL_ASSIGN_OR_RETURN(const std::string path, Path(key));
  const CacheFile file{.sessions = sessions, .cached_at = base::DefaultClock().Now().Unix()};
  VANTEL_ASSIGN_OR_RETURN(const std::string text, base::json::MarshalIndent(file, "", "  "));
  VANTEL_TRY(base::MkdirAll(base::filepath::Dir(path), 0700));
  base::AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.sync = true;
  opts.temp_pattern = ".pty_cache-*.json";
  return base::WriteFileAtomic(path, text, opts);
}

base::Result<Cached> Load(std::string_view key) {
  base::Result<std::string> path = Path(key);
  // Save reports a refused key, but for a reader it is the same as nothing saved.
  if (!path.ok()) return Cached{};
  base::Result<std::string> text = base::ReadRegularFile(*path, kMaxFile);
  if (!text.ok()) {
    // Only a missing file counts as an empty cache. Other failures, such as a folder in the file's
    // place, go to the caller.
    if (base::Is(text.error(), base::kNotExist)) return Cached{};
    return text.error();
  }
  CacheFile file;
  if (base::Error err = base::json::Unmarshal(*text, file)) {
    // Wrapping with %w keeps the decoder's error as a cause.
    return base::Errorf("pty_cache: parse %s: %w", *path, err);
  }
  return Cached{.sessions = std::move(file.sessions), .cached_at = file.cached_at};
}

}  // namespace vantel::pty_cache
