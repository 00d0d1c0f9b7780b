// A file dropped into trell reaches the attach as a bracketed paste of its
// local path, in trell's upload folder or in the upload folder of the box's
// trell view. The attach uploads the file to the box and types the remote
// path in place of the paste; the keys typed meanwhile are held back and
// follow the path in order. A drop that cannot be uploaded (a transfer
// already running, no connection, an unreadable file, the daemon's refusal)
// types the local path as it was dropped and says why on the status line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace vantel::client_config {
class Config;
}
namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::session_transfer {

// "upload already in progress — pasted as text": a drop while a transfer
// runs.
extern const base::Error& kErrUploadInProgress;

// What a dropped file sends in band on the terminal stream.
struct InlinePayload {
  bool inband = false;  // false: the file goes over the upload stream, unread here
  std::string bytes;    // when inband
  std::string ext;      // the extension the remote file is named with
  bool operator==(const InlinePayload&) const = default;
};

// Up to 10 MiB travels in band; a PNG or JPEG of up to 64 MiB is read and
// shrunk first and travels in band when the result fits, under the
// extension the shrinking gave. Everything else streams under its own
// extension without being read.
inline constexpr std::int64_t kDropInlineMax = 10 * 1024 * 1024;
inline constexpr std::int64_t kDropShrinkMax = 64 * 1024 * 1024;
base::Result<InlinePayload> trellInlinePayload(const std::string& path, std::int64_t size);

// The upload folder of the box view that runs on server; empty when there
// is none.
std::string trellViewUploadRoot(std::string_view server, const client_config::Config& cfg);

// The regular file strictly inside trell's upload folder, else the view's
// on server, that a pasted text names.
std::optional<std::string> trellUploadPathIn(std::string_view text, std::string_view server,
                                             const client_config::Config& cfg);

// The key loop's offer of keys bound for the remote: taken while a drop is
// being uploaded (held for after it) and when the keys carry a drop, whole
// between its paste markers in this one chunk (the keys before it are
// written at once). False: the caller writes them.
bool trellUploadKey(attach::AttachSession& s, std::string_view keys);

}  // namespace vantel::app::session_transfer
