// `/upload <path>` inside an attach: a file up to the async-upload size goes
// in band on the terminal stream as a blob, a larger one over a resumable
// upload stream of its own (an unfinished earlier upload of the same
// unchanged file is continued under the same destination). The transfer runs
// on a thread of its own; its outcome comes back to the key loop as one step
// and lands in the composer: the remote path spliced into the line as a
// reference (or into the saved draft, with a notice for the next opening,
// when the composer is closed) and the feedback "uploaded <size>".
//
// One transfer runs at a time: a second `/upload` while one runs is refused,
// so the running one can still be cancelled and its outcome is never lost.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/timefmt.h"
#include "cli/app/session/upload_state.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::session_transfer {

// The outcome of a finished transfer.
struct UploadDone {
  std::string line;  // "[<size>] <display path>"
  std::string path;  // the remote display path spliced into the composer; empty: nothing to splice
  std::string size;  // the size in words ("1.50KB")
  std::string note;  // shown in place of "uploaded <size>" when set
  bool operator==(const UploadDone&) const = default;
};

// The outcome of an upload of size bytes to dest under the daemon's root.
UploadDone newUploadDone(std::int64_t size, std::string_view root, std::string_view dest);

// The composer line with a reference to path ("[file: …]", "[dir: …]" for a
// path ending in "/") on a line of its own, and the caret: where it was, or
// after the reference when the line was empty.
struct Spliced {
  std::string line;
  int caret = 0;
  bool operator==(const Spliced&) const = default;
};
Spliced uploadTokenSplice(std::string_view line, int caret, std::string_view path);

// The destination of a file or folder named base uploaded now to this
// attach's daemon.
std::string uploadDestFor(attach::AttachSession& s, std::string_view base, bool folder);

// "upload: a transfer is already running".
extern const base::Error& kErrTransferRunning;

// The composer's `/upload`: the empty text when a transfer started, else the
// feedback.
std::string startUpload(const std::shared_ptr<attach::AttachSession>& s, std::string_view arg);

// From a transfer's thread: posts its outcome to the key loop; when the
// attach ended first the control is only finished.
void postTransferOutcome(const std::shared_ptr<attach::AttachSession>& s, std::uint64_t gen, base::Error err,
                         std::string text, UploadDone done);

// On the key loop: an outcome of the transfer of generation gen; a stale one
// does nothing.
void finishTransfer(attach::AttachSession& s, std::uint64_t gen, const base::Error& err, const std::string& text,
                    const UploadDone& done);

// The cancel key (Ctrl+C) while a transfer of the composer runs and the
// composer is open: cancels it. Returns the bytes taken (0: not taken).
std::size_t TransferCancelKey(attach::AttachSession& s, std::string_view keys);

// Fills the composer's `/upload` and `/download` for every attach of the
// process.
void InstallSessionTransfer();

}  // namespace vantel::app::session_transfer
