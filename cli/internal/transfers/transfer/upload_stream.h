// The resumable upload stream: the client names an upload by an id made of
// its destination and size, the daemon answers the offset it already holds,
// and only the rest is sent. Every attempt of one upload uses the same
// destination and id, which is what lets a later stream, or a later run,
// continue an earlier one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "core/protocol/transfer_run.h"

namespace vantel::transfer {

// The first 32 lower-case hex digits of the SHA-256 digest of in.
std::string sha256Hex32(std::string_view in);

// The first 32 lower-case hex digits of SHA-256 over dest, a NUL and the
// size in decimal.
std::string uploadID(std::string_view dest, std::int64_t size);

// One upload stream.
struct uploadPlan {
  std::string uploadID;
  std::string dest;  // relative to the daemon's upload root; a folder ends in "/"
  std::string sid;   // the session the upload belongs to; may be empty
  std::int64_t size = 0;
  std::size_t chunk = protocol::kUploadChunk;
  bool archive = false;  // the body is a folder archive
  bool resume = false;   // the daemon may answer a non-zero offset
  std::function<void(std::int64_t done, std::int64_t total)> progress;
  std::function<bool()> gate;  // true: stop before the next data frame
};

// The upload sequence over a stream whose upload init line was written: the
// init, the daemon's offset, the rest of src in data frames, the end, the
// final answer. A gate that says stop ends it with kErrCancelled; a refusal
// is a RejectedError of the verb "upload"; when in is an IdleConn, the final
// answer is awaited under its acknowledgement bound.
base::Error streamUploadPlan(base::Reader& in, base::Writer& out, protocol::UploadSource& src,
                             const uploadPlan& plan);

// A local file read from the daemon's offset, a whole chunk at a time. With
// a limit of 0 or more only that many bytes from the start are read (a file
// that grows meanwhile is still sent at its size); with none, to its end.
class FileSource final : public protocol::UploadSource {
 public:
  explicit FileSource(int fd, std::int64_t limit = -1) : fd_(fd), limit_(limit) {}
  base::Error Seek(std::int64_t offset) override;
  base::Result<std::size_t> Read(char* buf, std::size_t n) override;

 private:
  int fd_;
  std::int64_t limit_;
  std::int64_t pos_ = 0;
};

}  // namespace vantel::transfer
