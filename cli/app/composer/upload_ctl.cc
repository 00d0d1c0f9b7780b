#include "cli/app/composer/upload_ctl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "base/fd.h"
#include "base/format.h"
#include "base/select.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "core/protocol/pty_frame.h"
#include "cli/internal/transfers/transfer/idle_conn.h"
#include "cli/internal/transfers/transfer/transfer_home.h"
#include "cli/internal/transfers/transfer/upload_parts.h"
#include "cli/internal/transfers/transfer/upload_stream.h"

namespace vantel::app::composer {

using attach::AttachSession;
using session::CancelSignal;
using session::Pulse;
using session::TransferShow;

namespace {

constexpr base::Duration kBlobAckWait = std::chrono::seconds(30);
constexpr base::Duration kStreamIdle = std::chrono::seconds(60);
constexpr base::Duration kAckIdle = std::chrono::seconds(30);
constexpr int kUploadAttempts = 5;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

}  // namespace

// --- texts ----------------------------------------------------------------------

// --- the shown transfer -------------------------------------------------------------

void startTransferSpin(AttachSession& s, int dir, std::uint64_t owner) {
  s.upload.transfer.store(std::make_shared<const TransferShow>(TransferShow{owner, dir, {}}));
  std::int32_t idle = attach::kSpinNone;
  if (!s.spin_state.compare_exchange_strong(idle, dir)) {
    std::int32_t cur = s.spin_state.load();
    while ((cur == attach::kSpinUpload || cur == attach::kSpinDownload) &&
           !s.spin_state.compare_exchange_weak(cur, dir)) {
    }
  }
}

void stopTransferSpin(AttachSession& s) {
  s.upload.transfer.store(nullptr);
  std::int32_t up = attach::kSpinUpload;
  (void)s.spin_state.compare_exchange_strong(up, attach::kSpinNone);
  std::int32_t down = attach::kSpinDownload;
  (void)s.spin_state.compare_exchange_strong(down, attach::kSpinNone);
}

bool setTransferProgress(AttachSession& s, std::uint64_t owner, std::string text) {
  for (;;) {
    std::shared_ptr<const TransferShow> cur = s.upload.transfer.load();
    if (!cur || cur->owner != owner) return false;
    auto next = std::make_shared<const TransferShow>(TransferShow{cur->owner, cur->dir, text});
    if (s.upload.transfer.compare_exchange_weak(cur, next)) return true;
  }
}

std::string composerStatusNow(AttachSession& s) { return transferOrRoleStatus(s); }

void showComposerNotice(AttachSession& s, const std::string& notice) {
  const bool painted = paintOpenComposer(s, [&](std::string_view line, int caret) {
    drawBoxFeedback(s, line, caret, composerStatusNow(s), notice);
  });
  if (!painted) setComposerNotice(s, notice);
}

// --- the blob -------------------------------------------------------------------------

base::Error sendBlob(std::string_view name, std::string_view data, const std::shared_ptr<attach::WriteBoundConn>& conn,
                     const base::Chan<attach::AckResult>& acks, const base::Chan<Pulse>& done, session::UploadCtl* ctl,
                     const CancelSignal& cancel) {
  if (data.size() > kBlobMax) {
    return base::Errorf("%q is %d bytes, over the %d limit", name, data.size(), kBlobMax);
  }
  if (!conn) return kErrNotConnected;
  (void)acks.TryRecv();
  auto fail = [&](base::Error err) {
    (void)conn->Close();
    return err;
  };
  if (base::Error err = protocol::WriteBlobHeader(*conn, name, static_cast<std::uint32_t>(data.size()))) {
    return fail(err);
  }
  for (std::size_t at = 0; at < data.size(); at += kBlobChunk) {
    if (ctl != nullptr && session::UploadCtl::gate(cancel)) return fail(kErrCancelled);
    if (base::Error err = protocol::WriteBlobChunk(*conn, data.substr(at, kBlobChunk))) return fail(err);
  }
  if (base::Error err = protocol::WriteBlobEnd(*conn)) return fail(err);

  base::Error out;
  base::Select sel;
  sel.OnRecv(acks, [&](std::optional<attach::AckResult> a) {
    if (!a) {
      out = base::Errorf("interrupted by reconnect");
    } else if (!a->ok) {
      out = base::Errorf("rejected: %s", a->err_msg);
    }
  });
  if (ctl != nullptr && !cancel.IsNil()) {
    sel.OnRecv(cancel, [&](std::optional<Pulse>) { out = fail(kErrCancelled); });
  }
  sel.OnRecv(done, [&](std::optional<Pulse>) { out = base::Errorf("interrupted by reconnect"); });
  sel.OnTimeout(kBlobAckWait, [&] { out = base::Errorf("timed out waiting for the daemon"); });
  sel.Wait();
  return out;
}

// --- the upload stream ------------------------------------------------------------------

namespace {

base::Result<std::shared_ptr<base::Conn>> defaultOpenUpload(AttachSession& s) {
  std::shared_ptr<const client_auth::AuthState> a = CurrentAuth(s);
  const client_auth::AuthState auth = a ? *a : s.args.auth;
  return route::openUploadStream(s.args.socket,
                                 route::AuthState{.user = auth.user, .signers = auth.signers, .origin = auth.origin});
}

// One attempt over a fresh stream whose every read and write carries a
// deadline; a cancel closes the stream so that no read or write waits on.
// A daemon that cannot be reached at all ends the upload at once; one lost
// in the middle of the retries is tried again.
base::Error uploadAttempt(AttachSession& s, transfer::FileSource& src, const transfer::uploadPlan& params, int attempt,
                          const CancelSignal& cancel) {
  base::Result<std::shared_ptr<base::Conn>> opened = ActiveUploadStreamSteps().open(s);
  if (!opened.ok()) return attempt > 1 ? transfer::Broken(opened.error()) : transfer::Final(opened.error());
  std::shared_ptr<base::Conn> conn = *opened;
  base::Error err;
  {
    const CloseOnCancel guard(conn, cancel);
    transfer::IdleConn io(conn, "upload", kStreamIdle, kAckIdle);
    err = transfer::streamUploadPlan(io, io, src, params);
  }
  (void)conn->Close();
  if (session::UploadCtl::gate(cancel)) return kErrCancelled;
  return err;
}

}  // namespace

UploadStreamSteps& ActiveUploadStreamSteps() {
  static UploadStreamSteps steps{defaultOpenUpload, transfer::Backoff};
  return steps;
}

base::Error streamUploadWith(AttachSession& s, const std::string& path, const std::string& dest,
                             const CancelSignal& cancel, const UploadProgress& progress, bool archive) {
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return base::Errorf("open %s: %s", path, std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::Errorf("stat %s: %s", path, std::strerror(errno));
  const std::int64_t size = st.st_size;
  transfer::FileSource src(fd.get());
  const transfer::uploadPlan params{.uploadID = transfer::uploadID(dest, size),
                                  .dest = dest,
                                  .sid = s.args.sid,
                                  .size = size,
                                  .archive = archive,
                                  .resume = !archive,
                                  .progress = progress,
                                  .gate = [cancel] { return session::UploadCtl::gate(cancel); }};
  const transfer::Retry retry{.Attempts = kUploadAttempts,
                              .Backoff = ActiveUploadStreamSteps().backoff,
                              .CancelSignal = cancel,
                              .Cancelled = kErrCancelled};
  // The record names the destination until the upload succeeds, so that a
  // cancelled or lost upload of this unchanged file is continued there.
  const base::Result<std::string> home = transfer::vantelHome();
  const transfer::uploadParts parts{home.ok() ? *home : std::string()};
  const std::string key = transfer::uploadSourceKey(path);
  const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  parts.record(key, size, mtime, params);
  base::Error err = retry.Do([&](int attempt) { return uploadAttempt(s, src, params, attempt, cancel); });
  if (!err && !parts.home.empty() && !archive) (void)transfer::ClearUploadSidecar(parts.home, key);
  return err;
}

base::Error streamUploadCancellable(AttachSession& s, const std::string& path, const std::string& dest,
                                    const CancelSignal& cancel, bool archive) {
  // The progress belongs to the transfer begun for this upload; a report
  // that comes after another began shows nowhere.
  const std::uint64_t owner = s.upload.ctl.generation();
  std::chrono::steady_clock::time_point last{};
  bool shown = false;
  return streamUploadWith(s, path, dest, cancel, [&](std::int64_t done, std::int64_t size) {
    const auto now = std::chrono::steady_clock::now();
    if (shown && done < size && now - last < kProgressEvery) return;
    if (s.suppress.load()) return;
    const std::string tag = transferProgressTag("uploading…", done, size);
    if (!setTransferProgress(s, owner, tag)) return;
    // Only a report that reached the screen starts the pause: one that came
    // before the transfer showed, or while the box was closed, leaves the
    // next report free to paint, though the stream may stall soon after.
    if (paintOpenComposer(s, [&](std::string_view line, int caret) { drawBox(s, line, caret, tag); })) {
      shown = true;
      last = now;
    }
  }, archive);
}

std::string resumableDest(AttachSession&, const std::string& path, const std::string& dest) {
  const base::Result<std::string> home = transfer::vantelHome();
  if (!home.ok()) return dest;
  return transfer::uploadParts{*home}.dest(transfer::uploadSourceKey(path), dest);
}

std::string resumableNamedDest(AttachSession& s, const std::string& path, const std::string& dest) {
  // A prior upload of this file under another name is not continued under
  // the name asked for now.
  std::string prior = resumableDest(s, path, dest);
  return transfer::uploadNameOf(prior) == transfer::uploadNameOf(dest) ? prior : dest;
}

// --- the paste upload's outcome -------------------------------------------------------------

CloseOnCancel::CloseOnCancel(std::shared_ptr<base::Conn> conn, CancelSignal cancel)
    : watch_([conn = std::move(conn), cancel = std::move(cancel), over = over_] {
        base::Select sel;
        if (!cancel.IsNil()) sel.OnRecv(cancel, [&](std::optional<Pulse>) { (void)conn->Close(); });
        sel.OnRecv(over);
        sel.Wait();
      }) {}

CloseOnCancel::~CloseOnCancel() {
  over_.Close();
  watch_.join();
}

void postTransferStep(const std::shared_ptr<AttachSession>& s, std::function<void()> step) {
  attach::UiLoopCall call{std::move(step), base::Chan<Pulse>(0)};
  bool posted = false;
  base::Select sel;
  sel.OnSend(s->run.ui_calls, std::move(call), [&](bool sent) { posted = sent; });
  sel.OnRecv(s->run.done);
  sel.OnRecv(s->run.key_loop_done);
  sel.Wait();
  if (!posted) s->upload.ctl.finish();
}

void runPasteUploadAsync(const std::shared_ptr<AttachSession>& s, std::uint64_t gen, PasteJob job) {
  base::Error err = job ? job() : base::Error();
  postTransferStep(s, [s, gen, err] { (void)applyPasteUploadOutcome(*s, gen, err); });
}

std::string cutPlaceholder(std::string_view line, int start, int len, int* cut_at) {
  const int n = static_cast<int>(line.size());
  const bool within = start >= 0 && start < n;
  start = std::clamp(start, 0, n);
  const int cut = within ? std::clamp(len, 0, n - start) : 0;
  if (cut_at != nullptr) *cut_at = start;
  return std::string(line.substr(0, static_cast<std::size_t>(start))) +
         std::string(line.substr(static_cast<std::size_t>(start + cut)));
}

namespace {

// Cuts the tag only where it still stands as it was put there: a tag the
// user deleted or edited leaves the text alone.
std::string cutTagIfStanding(std::string_view line, int start, int len, std::string_view ref, int* cut_at) {
  if (cut_at != nullptr) *cut_at = std::clamp(start, 0, static_cast<int>(line.size()));
  if (len <= 0 || start < 0 || static_cast<std::size_t>(start) + static_cast<std::size_t>(len) > line.size() ||
      line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(len)) != ref) {
    return std::string(line);
  }
  return cutPlaceholder(line, start, len, cut_at);
}

void deliverPasteUploadFailure(AttachSession& s, const base::Error& err, int start, int len, const std::string& ref) {
  const std::string feedback = pasteUploadFailFeedback(err);
  const bool painted = paintOpenComposer(s, [&](std::string_view line, int caret) {
    int at = caret;
    std::string cut = cutTagIfStanding(line, start, len, ref, &at);
    if (cut == line) at = caret;
    {
      std::lock_guard lk(s.keys.filterMu);
      if (s.keys.filter.InComposer()) {
        s.keys.filter.SetLine(cut);
        s.keys.filter.SetCursor(at);
      }
    }
    (void)saveDraft(s, cut);
    setComposer(s, true, cut, at);
    drawBoxFeedback(s, cut, at, composerStatusNow(s), feedback);
  });
  if (painted) return;
  if (s.args.ls) {
    if (base::Result<std::string> draft = s.args.ls->Draft(); draft.ok()) {
      std::string cut = cutTagIfStanding(*draft, start, len, ref, nullptr);
      if (cut != *draft) (void)s.args.ls->SaveDraft(cut);
    }
  }
  setComposerNotice(s, feedback);
}

}  // namespace

bool applyPasteUploadOutcome(AttachSession& s, std::uint64_t gen, const base::Error& err) {
  if (gen != s.upload.ctl.generation()) return false;
  s.upload.ctl.finish();
  stopTransferSpin(s);
  bool held = false;
  {
    std::lock_guard lk(s.keys.filterMu);
    held = s.keys.filter.TakeHeldSend();
    s.keys.filter.SetLockReason(key_filter::LockNone);
  }
  const int start = std::exchange(s.upload.placeholder_start, 0);
  const int len = std::exchange(s.upload.placeholder_len, 0);
  const std::string ref = std::exchange(s.upload.ref, std::string());
  if (s.nested_active.load() || s.suppress.load()) return false;
  if (err) {
    deliverPasteUploadFailure(s, err, start, len, ref);
    return false;
  }
  const attach::ComposerState st = composerState(s);
  if (held && st.open) {
    {
      std::lock_guard lk(s.keys.filterMu);
      s.keys.filter.CloseComposer();
    }
    runCommandLine(s, st.line);
    return true;
  }
  if (st.open) drawComposerLine(s, st.line);
  return false;
}

}  // namespace vantel::app::composer
