// The file-system side of downloads: the part file and resume record of a
// file download in the per-user folder's .tmp/downloads/.parts/, the resume
// offset, the dated folder finished downloads land in, a landing name that is
// safe and free, the commit that never replaces a file, the byte caps of the
// received chunks and the unpacking of a downloaded folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "core/protocol/transfer_frame.h"

namespace vantel::transfer {

struct DownloadSidecar {
  std::string path;  // the remote path as typed
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::string name;
  std::int64_t received = 0;
  std::int64_t updated_at = 0;  // Unix seconds
};
VANTEL_JSON(DownloadSidecar, (path, "path"), (size, "size"), (mtime, "mtime"), (name, "name"),
            (received, "received"), (updated_at, "updated_at"))

// <home>/.tmp/downloads/.parts/<id>.part and <id>.json.
struct DownloadPaths {
  std::string part;
  std::string sidecar;
};
DownloadPaths DownloadPartPath(std::string_view home, std::string_view id);
// Stamps updated_at and replaces the record whole (0600).
base::Error WriteDownloadSidecar(std::string_view home, std::string_view id, DownloadSidecar rec);
base::Result<DownloadSidecar> ReadDownloadSidecar(std::string_view home, std::string_view id);
// Removes the part and its record; missing files are no error.
base::Error ClearDownloadPart(std::string_view home, std::string_view id);

// The id of this remote file and the bytes already held of it: the part's
// length when its record names the same size and stamp; else 0, a stale
// part and record removed.
struct ResumePoint {
  std::string id;
  std::int64_t offset = 0;
};
base::Result<ResumePoint> DownloadResumeOffset(std::string_view home, std::string_view remote,
                                               const protocol::DownloadMeta& meta);

// <home>/downloads/<date of t in its zone>.
std::string DownloadDateDir(std::string_view home, base::Time t);

// The name, else "<stem> (1)<ext>", "<stem> (2)<ext>", … : the first that is
// not in dir.
base::Result<std::string> UniqueName(std::string_view dir, std::string_view name);

// A name from the daemon made a safe single path element: control
// characters (C0, DEL, C1) and bidirectional controls become "_", since the
// name becomes a local file and is spliced into a line typed to the remote;
// an empty name, "." and "..", and names with a slash or backslash are
// refused.
base::Result<std::string> SanitizeBase(std::string_view name);

// The name cut in its stem (extension kept, UTF-8 kept whole) so that it and
// reserve more bytes fit a file name of 255 bytes.
std::string FitName(std::string_view name, std::size_t reserve);

// Moves from into dir under the first free one of name, "<stem> (1)<ext>", …
// without ever replacing what is there, even when a name is taken between
// the probe and the move. Returns the full path it landed at.
base::Result<std::string> CommitNoReplace(const std::string& from, std::string_view dir, std::string_view name);

// "download: received exceeds meta size"
extern const base::Error& kErrReceivedExceedsMeta;

// One data frame of a download written to w, refused when the bytes held
// (offset + received, received counting this chunk) pass the meta's size of
// a file or the cap (above 0).
base::Error writeDownloadChunk(base::Writer& w, std::string_view chunk, std::int64_t received, std::int64_t offset,
                               std::int64_t cap, const protocol::DownloadMeta& meta);

// Unpacks a folder archive under dest (folders 0700, files 0600, modes of
// the members not applied), at most cap bytes unpacked (0: no cap); returns
// the files written.
base::Result<int> untarInto(base::Reader& in, const std::string& dest, std::int64_t cap);

}  // namespace vantel::transfer
