// Transfer frames: what upload and download streams carry after their init
// line. Each is one base frame whose first payload byte names the step; the
// rest is the step's body. DownloadID names partial downloads on disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/conn.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/result.h"

namespace vantel::protocol {

namespace transfer {
inline constexpr std::uint8_t kUploadInit = 1;     // client: JSON UploadInit
inline constexpr std::uint8_t kUploadOffset = 2;   // daemon: 8-byte resume offset
inline constexpr std::uint8_t kData = 3;           // sender: file bytes
inline constexpr std::uint8_t kEnd = 4;            // sender: end of data
inline constexpr std::uint8_t kUploadAck = 5;      // daemon: {ok, error}
inline constexpr std::uint8_t kDownloadInit = 16;  // client: JSON DownloadInit
inline constexpr std::uint8_t kDownloadMeta = 17;  // daemon: JSON DownloadMeta
inline constexpr std::uint8_t kDownloadFrom = 18;  // client: 8-byte offset
inline constexpr std::uint8_t kCancel = 19;        // client: empty
inline constexpr std::uint8_t kDownloadAck = 20;   // daemon: {ok, error, skipped}
}  // namespace transfer

// "protocol: invalid transfer frame"
extern const base::Error& kErrInvalidTransferFrame;

struct TransferFrame {
  std::uint8_t sub = 0;
  std::string body;
};

// One base frame holding the sub-type byte and the body (at most MaxFrame - 1
// bytes).
base::Error WriteTransfer(base::Writer& w, std::uint8_t sub, std::string_view body);
// The same on a connection: a large body goes out in one gathered write
// behind its header, never copied.
base::Error WriteTransfer(base::Conn& c, std::uint8_t sub, std::string_view body);
// Reads one base frame (cap MaxFrame) and splits it; an empty frame fails.
base::Result<TransferFrame> ReadTransferFrame(base::Reader& r);

// A frame read in place: body points into the buffer it was read into and
// lives until that buffer is read into again.
struct TransferFrameView {
  std::uint8_t sub = 0;
  std::string_view body;
};
// As ReadTransferFrame, into buf, whose storage is kept from frame to frame:
// a stream of 1 MiB data frames is read with no allocation and no copy.
base::Result<TransferFrameView> ReadTransferFrameInto(base::Reader& r, std::string& buf);

struct UploadInit {
  std::string upload_id;
  std::string dest;
  std::int64_t total_size = 0;
  bool archive = false;
  std::string sid;
  bool resume = false;
};
VANTEL_JSON(UploadInit, (upload_id, "upload_id"), (dest, "dest"), (total_size, "total_size"),
            (archive, "archive", base::json::omitempty), (sid, "sid", base::json::omitempty),
            (resume, "resume", base::json::omitempty))

base::Error WriteUploadInit(base::Writer& w, const UploadInit& init);
base::Error WriteOffset(base::Writer& w, std::uint8_t sub, std::int64_t offset);

// Exactly 8 bytes with the top bit clear.
base::Result<std::int64_t> DecodeUploadOffset(std::string_view body);

struct UploadAck {
  bool ok = false;
  std::string error;
};
VANTEL_JSON(UploadAck, (ok, "ok"), (error, "error", base::json::omitempty))
base::Result<UploadAck> DecodeUploadAck(std::string_view body);

struct DownloadInit {
  std::string path;
  std::string sid;
};
VANTEL_JSON(DownloadInit, (path, "path"), (sid, "sid", base::json::omitempty))
base::Error WriteDownloadInit(base::Writer& w, std::string_view path, std::string_view sid);

struct DownloadMeta {
  std::string kind;  // file or dir
  std::string name;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  int entries = 0;
  std::string error;
};
VANTEL_JSON(DownloadMeta, (kind, "kind"), (name, "name"), (size, "size"), (mtime, "mtime"),
            (entries, "entries", base::json::omitempty), (error, "error", base::json::omitempty))
base::Result<DownloadMeta> DecodeDownloadMeta(std::string_view body);

struct DownloadAck {
  bool ok = false;
  std::string error;
  int skipped = 0;
};
VANTEL_JSON(DownloadAck, (ok, "ok"), (error, "error", base::json::omitempty),
            (skipped, "skipped", base::json::omitempty))
base::Result<DownloadAck> DecodeDownloadAck(std::string_view body);

// The first 32 lower-case hex digits of SHA-256 over the remote path, a NUL,
// the size in decimal, a NUL and the modification time in decimal: a partial
// download is reused only for the same path, size and modification time.
std::string DownloadID(std::string_view path, std::int64_t size, std::int64_t mtime);

}  // namespace vantel::protocol
