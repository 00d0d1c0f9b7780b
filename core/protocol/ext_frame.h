// Extension frames: what an ext stream carries after its init line. The
// daemon answers the init line with one reply; after an accepted call it
// sends the action's output as call frames, ending with the exit frame.
// Each frame is one JSON object in one base frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/result.h"

namespace vantel::protocol {

// "protocol: invalid ext frame"
extern const base::Error& kErrInvalidExtFrame;

inline constexpr std::uint32_t kMaxExtReplyFrame = 12352;
inline constexpr std::size_t kMaxExtReplyText = 1024;
inline constexpr std::uint32_t kMaxExtCallFrame = 131328;
inline constexpr std::size_t kMaxExtCallData = 65536;
inline constexpr std::int64_t kMaxExtExitCode = 255;

// The answer to an ext init line. A refusal names its reason; error is
// optional detail.
struct ExtReply {
  bool ok = false;
  std::string reason;
  std::string error;
  base::Error Validate() const;
};
VANTEL_JSON(ExtReply, (ok, "ok"), (reason, "reason", base::json::omitempty),
            (error, "error", base::json::omitempty))

// One step of a call's output: stdout or stderr data, or the exit code.
struct ExtCallFrame {
  std::string kind;  // stdout, stderr or exit
  base::json::Bytes data;
  std::int64_t code = 0;
  base::Error Validate() const;
};
VANTEL_JSON(ExtCallFrame, (kind, "kind"), (data, "data", base::json::omitempty),
            (code, "code", base::json::omitempty))

// Reads one reply (cap kMaxExtReplyFrame) and validates it. A frame over the
// cap fails with kErrFrameTooLarge; a broken or invalid reply wraps
// kErrInvalidExtFrame. A valid refusal is a success with ok false.
base::Result<ExtReply> ReadExtReply(base::Reader& r);

// Reads one call frame (cap kMaxExtCallFrame) and validates it.
base::Result<ExtCallFrame> ReadExtCall(base::Reader& r);

// Validate, then write as one base frame; nothing is written when invalid.
base::Error WriteExtReply(base::Writer& w, const ExtReply& reply);
base::Error WriteExtCall(base::Writer& w, const ExtCallFrame& frame);

}  // namespace vantel::protocol
