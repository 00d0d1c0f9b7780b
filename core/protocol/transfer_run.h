// The client's side of an upload or a download stream, step by step, after
// the init line was written. Sources, sinks, resume files and retries belong
// to the caller; these only keep the frames in order and name what went wrong.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "core/protocol/transfer_frame.h"

namespace vantel::protocol {

// A refusal by the daemon; Text() is the daemon's reason unchanged.
struct TransferRejected {
  std::string reason;
};

// "download: cancelled by user"
extern const base::Error& kErrDownloadCancelled;

// What an upload reads from: a reader that can start at an offset.
class UploadSource : public base::Reader {
 public:
  virtual base::Error Seek(std::int64_t offset) = 0;
};

// What the caller hooks into an upload, each optional: a gate asked before
// every data frame (an error it gives ends the upload before that frame is
// sent: the caller's own cancelled error), the progress (bytes the daemon
// holds, total), reported once at a non-zero resume offset before anything
// is sent and then after every frame, and a step run after the end frame,
// just before the final answer is read (where the caller's stream switches
// to its acknowledgement bound).
struct UploadHooks {
  std::function<base::Error()> gate;
  std::function<void(std::int64_t done, std::int64_t total)> progress;
  std::function<void()> before_ack;
};

// The data frames of an upload: 1 MiB each.
inline constexpr std::size_t kUploadChunk = 1024 * 1024;

struct UploadResult {
  std::int64_t offset = 0;  // where the daemon asked us to resume
  std::int64_t sent = 0;    // data bytes sent on this stream
};

// Sends sub-type 1, takes the daemon's resume offset, sends the rest of the
// source in data frames of at most `chunk` bytes, then the end, and reads the
// ack. A refusal is an error carrying TransferRejected: an ack in place of
// the offset, whatever its ok says, or a final ack that is not ok.
base::Result<UploadResult> RunUpload(base::Reader& in, base::Writer& out, const UploadInit& init,
                                     UploadSource& source, std::size_t chunk = kUploadChunk,
                                     const UploadHooks& hooks = {});

// Where a download goes. Begin sees the meta and answers the offset already
// held locally (0, or the size of a matching partial file); an error cancels
// the download (kErrDownloadCancelled when the user declined).
class DownloadSink {
 public:
  virtual ~DownloadSink() = default;
  virtual base::Result<std::int64_t> Begin(const DownloadMeta& meta) = 0;
  virtual base::Error Write(std::string_view data) = 0;
  // Called once when the data are over (at the end frame, else at a good
  // final answer) or when the download fails after Begin; its error fails the
  // download. The default does nothing.
  virtual base::Error Close() { return {}; }
};

struct DownloadResult {
  DownloadMeta meta;
  std::int64_t offset = 0;    // offset asked for
  std::int64_t received = 0;  // data bytes received on this stream
  int skipped = 0;            // entries the daemon could not send
};

// A negative offset from Begin is refused; the sink is closed exactly once
// from Begin on, however the download ends.
base::Result<DownloadResult> RunDownload(base::Reader& in, base::Writer& out, std::string_view path,
                                         std::string_view sid, DownloadSink& sink);

}  // namespace vantel::protocol
