// What a bracketed paste into a composer becomes once it ends: a pasted
// local file goes to the box and its text is replaced by a "[file: …]" tag
// naming the remote copy; a long text (over 4,096 bytes or 64 lines) is
// staged locally, sent, and replaced by a "[text: …]" tag; anything else
// stays as typed.
//
// The resolution is pure over its operations (PasteIO), so the attach and
// the compose process share it; the attach's operations only register the
// upload, which starts on a thread of its own after the line was drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/timefmt.h"

namespace vantel::client_config {
class Config;
}

namespace vantel::paste_rules {

// A paste longer than this many bytes, or of more lines, is sent as a file.
inline constexpr std::size_t kPasteTextMaxBytes = 4096;
inline constexpr std::int64_t kPasteTextMaxLines = 64;
// Files up to this size are sent whole in band unless the configuration says
// otherwise; bigger ones are streamed.
inline constexpr std::int64_t kAsyncUploadDefault = 8 * 1024 * 1024;
// The biggest blob sent in band on the terminal stream: 10 MiB.
inline constexpr std::size_t kBlobMax = 10 * 1024 * 1024;

// "upload already in progress": a paste or drop that needs an upload while
// one runs.
extern const base::Error& kErrUploadBusy;
// "not connected": a paste upload while the terminal stream is down.
extern const base::Error& kErrNotConnected;

struct PasteIO {
  std::function<base::Time()> now;
  std::function<std::string()> hash16;
  std::function<bool(const std::string& path)> exists;
  std::function<base::Result<std::string>(const std::string& path)> readFile;
  std::function<base::Result<std::int64_t>(const std::string& path)> size;
  std::function<base::Result<std::string>(std::string_view text, base::Time t, std::string_view id)> stage;
  std::function<base::Error(const std::string& dest, std::string data)> upload;
  std::function<base::Error(const std::string& path, const std::string& dest)> uploadStream;
  std::function<std::string(const std::string& rel)> uploadPath;  // unset: "~/.vantel/" + rel
  std::function<std::string(const std::string& path, const std::string& dest)> resumeDest;  // unset: dest
  std::int64_t asyncMax = kAsyncUploadDefault;
};

struct PasteResolution {
  std::string line;
  int cur = 0;
  std::string feedback;  // empty unless something failed
  std::string tag;       // empty unless an upload was registered
  int tag_start = 0;
  int tag_len = 0;
};

PasteResolution resolvePaste(const PasteIO& io, std::string_view line, int cur, std::string_view paste);

// The tag "[<kind>: <ref>]" between before and after, each side kept apart
// from it by a newline unless one already stands there.
PasteResolution refSplice(std::string_view before, std::string_view after, std::string_view kind,
                          std::string_view ref);

// "upload already in progress — pasted as text", or "paste <what> failed: <err>".
std::string pasteFailFeedback(std::string_view what, const base::Error& err);

// The async-upload limit of a configuration: its async_upload_bytes above 0,
// else 8 MiB, never above the 10 MiB blob limit.
std::int64_t asyncMaxFor(const client_config::Config& cfg);

// "<label> <pct>% (<done>/<total>)", or "<label> <done>" without a total.
std::string transferProgressTag(std::string_view label, std::int64_t done, std::int64_t total);
// "upload cancelled" for a cancel, else "paste upload: <err>".
std::string pasteUploadFailFeedback(const base::Error& err);

}  // namespace vantel::paste_rules
