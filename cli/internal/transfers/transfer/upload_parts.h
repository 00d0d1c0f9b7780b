// The records of unfinished uploads: one small JSON file per source in the
// per-user folder's .tmp/uploads/.parts/, naming the destination the upload
// was begun under, so that uploading the same unchanged file again, even
// from a later run, continues it instead of starting over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "cli/internal/transfers/transfer/upload_stream.h"

namespace vantel::transfer {

struct UploadSidecar {
  std::string path;  // the source key
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // Unix nanoseconds
  std::string dest;
  std::string upload_id;
  std::int64_t updated_at = 0;  // Unix seconds
};
VANTEL_JSON(UploadSidecar, (path, "path"), (size, "size"), (mtime, "mtime"), (dest, "dest"),
            (upload_id, "upload_id"), (updated_at, "updated_at"))

// The local path made absolute with links resolved; the absolute path when
// resolving fails; the path as given when even that fails.
std::string uploadSourceKey(std::string_view path);

// <home>/.tmp/uploads/.parts/<32 hex of SHA-256 of key>.json
std::string UploadSidecarPath(std::string_view home, std::string_view key);
base::Result<UploadSidecar> ReadUploadSidecar(std::string_view home, std::string_view key);
// Replaces the record whole (folders 0700, the file 0600), stamped now.
base::Error WriteUploadSidecar(std::string_view home, std::string_view key, std::int64_t size, std::int64_t mtime,
                               std::string_view dest, std::string_view upload_id);
// Removes the record; a missing one is no error.
base::Error ClearUploadSidecar(std::string_view home, std::string_view key);
// The record of this very source at this size and modification time, with a
// destination.
std::optional<UploadSidecar> PriorUpload(std::string_view home, std::string_view key, std::int64_t size,
                                         std::int64_t mtime);

// The folders of a destination before its date folder ("uploads",
// ".tmp/scratch"); without a date folder, its parent folder.
std::string uploadRouteOf(std::string_view dest);
// The destination's last element without a leading "HH-MM-".
std::string uploadNameOf(std::string_view dest);

// The resume records of one parts home (the per-user folder); an empty home
// keeps none.
struct uploadParts {
  std::string home;

  // The destination of an earlier unfinished upload of this unchanged
  // source into the same place (the same uploadRouteOf), else proposed.
  std::string dest(std::string_view key, std::string_view proposed) const;
  // Records the upload of a file (never of an archive); failures are
  // ignored: the upload goes on without a way to resume.
  void record(std::string_view key, std::int64_t size, std::int64_t mtime, const uploadPlan& plan) const;
};

}  // namespace vantel::transfer
