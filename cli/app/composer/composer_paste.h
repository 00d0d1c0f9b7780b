// What a bracketed paste into the composer becomes once it ends: a file path
// after /upload or /download stays a plain path; a pasted local file goes to
// the box and its text is replaced by a "[file: …]" tag naming the remote
// copy; a long text (over 4,096 bytes or 64 lines) is staged locally, sent,
// and replaced by a "[text: …]" tag; anything else stays as typed.
//
// The resolution is pure over its operations (PasteIO), so the attach and
// the compose process share it; the attach's operations only register the
// upload, which starts on a thread of its own after the line was drawn.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "cli/app/composer/upload_ctl.h"

namespace vantel::key_filter {
struct Event;
}
namespace vantel::client_config {
struct Config;
}

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::composer {

// A paste longer than this many bytes, or of more lines, is sent as a file.
inline constexpr std::size_t kPasteTextMaxBytes = 4096;
inline constexpr std::int64_t kPasteTextMaxLines = 64;
// Files up to this size are sent whole in band unless the configuration says
// otherwise; bigger ones are streamed.
inline constexpr std::int64_t kAsyncUploadDefault = 8 * 1024 * 1024;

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

// A job's cancel signal is bound when the upload starts.
using BoundPasteJob = std::function<base::Error(const session::CancelSignal& cancel)>;
struct PendingPaste {
  BoundPasteJob job;
};

// The attach's operations: the uploads refuse while disconnected or busy,
// and otherwise fill the slot.
PasteIO newPasteIO(const std::shared_ptr<attach::AttachSession>& s, bool connected, bool busy,
                   const std::shared_ptr<PendingPaste>& slot, const client_config::Config& cfg);

// On the key loop: the key filter's paste-complete event.
void handlePasteComplete(attach::AttachSession& s, const key_filter::Event& e);
// After /upload or /download: the paste replaced by the plain path it names.
void insertPathPaste(attach::AttachSession& s, int start, const key_filter::Event& e);
// Records the tag, locks sending, shows the transfer, and runs the job.
void startPasteUpload(attach::AttachSession& s, BoundPasteJob job, int caret, const std::string& line,
                      const std::string& tag, int start, int len);
// After an edit while an upload runs: the tag is followed to where it now
// stands; a deleted tag leaves the old start.
void relocatePlaceholder(attach::AttachSession& s, std::string_view line);

}  // namespace vantel::app::composer
