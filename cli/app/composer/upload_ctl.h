// The attach's one visible transfer: its control (running or idle, the
// cancel signal, the generation that tells a current outcome from a stale
// one), the transfer shown on the composer's status, the in-band blob sent on
// the terminal stream, the resumable upload stream, and the runner that takes
// a paste upload off the key loop and settles its outcome back on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/chan.h"
#include "base/conn.h"
#include "base/duration.h"
#include "base/result.h"
#include "base/error.h"
#include "cli/app/session/upload_state.h"
#include "cli/app/attach/attach_run.h"
#include "cli/internal/composing/paste_rules/paste_resolve.h"
#include "cli/internal/transfers/transfer/size_words.h"
#include "cli/internal/transfers/transfer/transfer_errors.h"

namespace vantel::write_bound {
class WriteBoundConn;
}

namespace vantel::app::attach {
struct AttachSession;
struct AckResult;
using write_bound::WriteBoundConn;
}

namespace vantel::app::composer {

// "cancelled": the error a cancelled transfer ends with.
using transfer::kErrCancelled;
using paste_rules::kErrUploadBusy;
using paste_rules::kErrNotConnected;
using paste_rules::kBlobMax;
inline constexpr std::size_t kBlobChunk = 64 * 1024;
// "0B", "512B", "1.5K", "4M", "1.2G": units of 1,024.
using transfer::formatSize;
using paste_rules::transferProgressTag;
using paste_rules::pasteUploadFailFeedback;

// The shown transfer and the attach's spinner state.
void startTransferSpin(attach::AttachSession& s, int dir, std::uint64_t owner);
void stopTransferSpin(attach::AttachSession& s);
// Sets the shown transfer's text when it still belongs to owner.
bool setTransferProgress(attach::AttachSession& s, std::uint64_t owner, std::string text);
// The composer's status: the reconnect status while disconnected, else the
// shown transfer ("uploading…" until its first progress), else the role.
std::string composerStatusNow(attach::AttachSession& s);
// A notice of work that ran apart from the keys (a route switch): the open
// composer's feedback line beside its current status, else the composer's
// notice for its next opening.
void showComposerNotice(attach::AttachSession& s, const std::string& notice);

// Sends data in band on the terminal stream as a blob named name and waits
// up to 30 s for the daemon's acknowledgement. A cancel or a failed write
// closes the connection.
base::Error sendBlob(std::string_view name, std::string_view data, const std::shared_ptr<attach::WriteBoundConn>& conn,
                     const base::Chan<attach::AckResult>& acks, const base::Chan<session::Pulse>& done,
                     session::UploadCtl* ctl, const session::CancelSignal& cancel);

// Uploads a local file to dest (relative to the upload root) over an upload
// stream of its own, resuming where the daemon says, showing progress on
// the composer, retried on a dropped stream; kErrCancelled once cancel fires.
// A folder archive (archive) is sent whole on every attempt, for the daemon
// to unpack at a folder destination. A file's upload keeps a record of its
// destination (resumableDest) until it succeeds.
base::Error streamUploadCancellable(attach::AttachSession& s, const std::string& path, const std::string& dest,
                                    const session::CancelSignal& cancel, bool archive = false);

// The same with its own progress report (bytes done, total), for uploads
// whose progress shows elsewhere (the UI socket's upload).
using UploadProgress = std::function<void(std::int64_t done, std::int64_t total)>;
base::Error streamUploadWith(attach::AttachSession& s, const std::string& path, const std::string& dest,
                             const session::CancelSignal& cancel, const UploadProgress& progress,
                             bool archive = false);

// The destination of an earlier unfinished upload of the same unchanged
// file into the same place, else dest.
std::string resumableDest(attach::AttachSession& s, const std::string& path, const std::string& dest);
// The same, but the earlier destination only when it names the file as dest
// does (its time prefix aside).
std::string resumableNamedDest(attach::AttachSession& s, const std::string& path, const std::string& dest);

// While it lives, a fired cancel closes conn, so that no read or write of
// a transfer's stream waits on.
class CloseOnCancel {
 public:
  CloseOnCancel(std::shared_ptr<base::Conn> conn, session::CancelSignal cancel);
  ~CloseOnCancel();
  CloseOnCancel(const CloseOnCancel&) = delete;
  CloseOnCancel& operator=(const CloseOnCancel&) = delete;

 private:
  base::Chan<session::Pulse> over_{0};
  std::thread watch_;
};

// From a transfer's thread: hands step to the key loop; when the attach
// ended first, only finishes the control.
void postTransferStep(const std::shared_ptr<attach::AttachSession>& s, std::function<void()> step);

// A paste upload's job, run off the key loop.
using PasteJob = std::function<base::Error()>;
// Runs the job, then settles its outcome on the key loop; when the attach
// ended first, only finishes the control.
void runPasteUploadAsync(const std::shared_ptr<attach::AttachSession>& s, std::uint64_t gen, PasteJob job);
// On the key loop: settles a paste upload's outcome; true when a line held
// by Enter was submitted.
bool applyPasteUploadOutcome(attach::AttachSession& s, std::uint64_t gen, const base::Error& err);
// Cuts start..start+len out of line, clamped to the line.
std::string cutPlaceholder(std::string_view line, int start, int len, int* cut_at = nullptr);

// Replaceable steps of the upload stream, for tests.
struct UploadStreamSteps {
  // Opens an authenticated upload stream with its init line written.
  std::function<base::Result<std::shared_ptr<base::Conn>>(attach::AttachSession& s)> open;
  // The wait before attempt n + 1.
  std::function<base::Duration(int n)> backoff;
};
UploadStreamSteps& ActiveUploadStreamSteps();

}  // namespace vantel::app::composer
