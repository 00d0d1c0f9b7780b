#include "cli/app/session_transfer/attach_upload.h"

#include "cli/app/session_transfer/attach_download.h"

#include <sys/stat.h>

#include <utility>

#include "base/fd.h"
#include <fcntl.h>
#include <unistd.h>
#include "base/files.h"
#include "base/format.h"
#include "base/select.h"
#include "base/strings.h"
#include "cli/app/attach/attach_keys.h"
#include "cli/app/attach/attach_run.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/composer/composer_paste.h"
#include "cli/app/composer/upload_ctl.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "core/archive/archive.h"
#include "cli/internal/transfers/transfer/size_words.h"
#include "cli/internal/transfers/transfer/transfer_errors.h"
#include "cli/internal/transfers/transfer/transfer_home.h"
#include "cli/internal/transfers/transfer/upload_dest.h"

namespace vantel::app::session_transfer {

using attach::AttachSession;
using session::CancelSignal;
using session::Pulse;

const base::Error& kErrTransferRunning = base::Sentinel("upload: a transfer is already running");

UploadDone newUploadDone(std::int64_t size, std::string_view root, std::string_view dest) {
  UploadDone d;
  d.path = transfer::remoteUploadDisplayPath(root, dest);
  d.size = transfer::formatUploadSize(size);
  d.line = base::Sprintf("[%s] %s", d.size, d.path);
  return d;
}

Spliced uploadTokenSplice(std::string_view line, int caret, std::string_view path) {
  const std::string_view kind = path.ends_with('/') ? "dir" : "file";
  std::string before(line);
  if (!before.empty() && before.ends_with('\n') && caret == static_cast<int>(before.size())) before += "\n";
  const composer::PasteResolution r = composer::refSplice(before, "", kind, path);
  return {r.line, line.empty() ? r.cur : caret};
}

std::string uploadDestFor(AttachSession& s, std::string_view base, bool folder) {
  return transfer::uploadDestAt(base::Time::Now(), base, folder, s.stream.daemon.Version());
}

namespace {

std::string feedbackOf(const UploadDone& done) { return done.note.empty() ? "uploaded " + done.size : done.note; }

// The composer is closed: the reference goes into the saved draft and the
// feedback waits for the composer's next opening.
void parkUploadOutcome(AttachSession& s, const base::Error& err, const std::string& text, const UploadDone& done) {
  std::string notice = text;
  if (!err && !done.path.empty() && s.args.ls) {
    if (base::Result<std::string> draft = s.args.ls->Draft(); draft.ok()) {
      const Spliced sp = uploadTokenSplice(*draft, static_cast<int>(draft->size()), done.path);
      (void)composer::saveDraft(s, sp.line);
      notice = feedbackOf(done);
    }
  }
  attach::setComposerNotice(s, notice);
}

void deliverUploadOutcome(AttachSession& s, const base::Error& err, const std::string& text, const UploadDone& done) {
  const bool painted = attach::paintOpenComposer(s, [&](std::string_view line, int caret) {
    std::string feedback = text;
    std::string out(line);
    int at = caret;
    if (!err && !done.path.empty()) {
      const Spliced sp = uploadTokenSplice(line, caret, done.path);
      out = sp.line;
      at = std::clamp(sp.caret, 0, static_cast<int>(out.size()));
      {
        std::lock_guard lk(s.keys.filterMu);
        if (s.keys.filter.InComposer()) {
          s.keys.filter.SetLine(out);
          s.keys.filter.SetCursor(at);
        }
      }
      (void)composer::saveDraft(s, out);
      s.history.hist_idx = -1;
      s.history.hist_in_progress = out;
      attach::setComposer(s, true, out, at);
      feedback = feedbackOf(done);
    }
    attach::drawBoxFeedback(s, out, at, composer::composerStatusNow(s), feedback);
  });
  if (!painted) parkUploadOutcome(s, err, text, done);
}

std::string uploadOutcomeText(const base::Error& err, const UploadDone& done) {
  if (!err) return done.line;
  if (base::Is(err, composer::kErrCancelled)) return "upload cancelled";
  return base::Sprintf("upload: %v", err);
}

// The in-band job: the whole file read, sent as one blob.
base::Error sendFileBlob(AttachSession& s, const std::string& path, const std::string& dest,
                         const CancelSignal& cancel) {
  base::Result<std::string> data = base::ReadFile(path);
  if (!data.ok()) return data.error();
  if (data->size() > composer::kBlobMax) {
    return base::Errorf("%q is %d bytes, over the %d limit", path, data->size(), composer::kBlobMax);
  }
  return composer::sendBlob(dest, *data, attach::CurrentConn(s), s.out.blob_ack, s.run.done, &s.upload.ctl, cancel);
}

// The folder job: packed into a temporary archive (0600, removed on every
// way out) through a writer capped at max, then sent for the daemon to
// unpack at dest. The archive's size comes back in size.
base::Error sendFolder(AttachSession& s, const std::string& path, const std::string& archive,
                       const std::string& dest, std::int64_t max, const CancelSignal& cancel, std::int64_t* size) {
  struct Remove {
    const std::string& path;
    ~Remove() { (void)::unlink(path.c_str()); }
  } remove{archive};
  {
    base::Fd fd(::open(archive.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return base::SyscallError("open " + archive, errno);
    transfer::FdWriter out(fd.get());
    transfer::cappedWriter capped(out, max, cancel);
    if (base::Error err = archive::Pack(capped, path)) {
      if (base::Is(err, composer::kErrCancelled)) return composer::kErrCancelled;
      if (base::Is(err, transfer::kErrUploadPackExceedsMax)) {
        return base::Errorf("%q packs over the limit %s — raise it with /settings max-upload", path,
                            transfer::formatSize(max));
      }
      return base::Errorf("pack failed: %v", err);
    }
    *size = capped.written();
  }
  base::Error err = composer::streamUploadCancellable(s, archive, dest, cancel, /*archive=*/true);
  if (err && err.Text().find("rejected dest") != std::string::npos) {
    return base::Errorf("folder upload not supported by this daemon — run `%s update`",
                        build_channel::Names().Client);
  }
  return err;
}

std::string startUploadDir(const std::shared_ptr<AttachSession>& s, const std::string& path) {
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
  const std::string base_name = base::filepath::Base(std::string(trimmed));
  const std::string archive = transfer::clientTmpArchivePath(base_name);
  if (archive.empty()) return "upload: could not create temp dir under ~/.vantel/.tmp";
  client_config::Config cfg;
  (void)client_config::Load(cfg);
  const std::int64_t max = cfg.MaxUpload();
  const std::string dest = uploadDestFor(*s, base_name, true);
  const auto [gen, cancel] = s->upload.ctl.begin();
  composer::startTransferSpin(*s, session::kTransferUpload, gen);
  const std::shared_ptr<const session::DaemonHello> hello = s->stream.daemon.Hello();
  const std::string root = hello ? hello->upload_root : std::string();
  attach::GoThread(s, "upload-dir", [s, gen, cancel, path, archive, dest, max, root] {
    std::int64_t size = 0;
    base::Error err = sendFolder(*s, path, archive, dest, max, cancel, &size);
    const UploadDone done = err ? UploadDone{} : newUploadDone(size, root, dest);
    postTransferOutcome(s, gen, err, uploadOutcomeText(err, done), done);
  });
  return {};
}

}  // namespace

// Posts the outcome step to the key loop; when the attach ended first the
// control is only finished.
void postTransferOutcome(const std::shared_ptr<AttachSession>& s, std::uint64_t gen, base::Error err,
                         std::string text, UploadDone done) {
  composer::postTransferStep(s, [s, gen, err, text, done] { finishTransfer(*s, gen, err, text, done); });
}

void finishTransfer(AttachSession& s, std::uint64_t gen, const base::Error& err, const std::string& text,
                    const UploadDone& done) {
  if (gen != s.upload.ctl.generation()) return;
  s.upload.ctl.finish();
  composer::stopTransferSpin(s);
  // Under a nested client or the lock screen the outcome waits in the draft
  // and the notice, so that neither a failure nor the landed path is lost.
  if (s.nested_active.load() || s.suppress.load()) {
    parkUploadOutcome(s, err, text, done);
    return;
  }
  deliverUploadOutcome(s, err, text, done);
}

std::string startUpload(const std::shared_ptr<AttachSession>& s, std::string_view arg) {
  const std::string path = base::strings::TrimSpace(arg);
  if (path.empty()) return "upload: usage /upload <path>";
  if (!attach::IsConnected(*s)) return "upload: not connected";
  // A second transfer would leave the first one uncancellable, its outcome
  // dropped, and two blobs sharing one acknowledgement queue.
  if (s->upload.ctl.State() != 0) return kErrTransferRunning.Text();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Sprintf("upload: %v", base::SyscallError("stat " + path, errno));
  if (S_ISDIR(st.st_mode)) return startUploadDir(s, path);
  client_config::Config cfg;
  (void)client_config::Load(cfg);
  const std::int64_t max = cfg.MaxUpload();
  const std::int64_t async = cfg.AsyncUpload();
  const std::int64_t size = st.st_size;
  if (size > max) {
    return base::Sprintf("upload: %q is %d bytes, over the limit %s — raise it with /settings max-upload", path, size,
                         transfer::formatSize(max));
  }
  const std::string base_name = base::filepath::Base(path);
  const bool streamed = size > async;
  std::string dest = uploadDestFor(*s, base_name, false);
  if (streamed) dest = composer::resumableNamedDest(*s, path, dest);
  const auto [gen, cancel] = s->upload.ctl.begin();
  composer::startTransferSpin(*s, session::kTransferUpload, gen);
  const std::shared_ptr<const session::DaemonHello> hello = s->stream.daemon.Hello();
  const std::string root = hello ? hello->upload_root : std::string();
  attach::GoThread(s, "upload", [s, gen, cancel, path, dest, size, streamed, root] {
    base::Error err =
        streamed ? composer::streamUploadCancellable(*s, path, dest, cancel) : sendFileBlob(*s, path, dest, cancel);
    const UploadDone done = err ? UploadDone{} : newUploadDone(size, root, dest);
    postTransferOutcome(s, gen, err, uploadOutcomeText(err, done), done);
  });
  return {};
}

std::size_t TransferCancelKey(AttachSession& s, std::string_view keys) {
  if (s.upload.ctl.State() == 0 || !s.upload.transfer.load()) return 0;
  const attach::CtrlCScan c = attach::scanCtrlC(keys);
  if (!c.isCtrlC || !attach::composerState(s).open) return 0;
  // The outcome ("upload cancelled") settles on the key loop when the
  // transfer's thread has stopped.
  (void)s.upload.ctl.cancel();
  return c.length;
}

void InstallSessionTransfer() {
  composer::ProcessComposedHooks()[session::kActionUpload] = [](AttachSession& s, const std::string& arg) {
    std::shared_ptr<AttachSession> self = s.dispatch.self.lock();
    if (!self) return session::Composed{session::kActionNone, "upload: not connected"};
    return session::Composed{session::kActionNone, startUpload(self, arg)};
  };
  composer::ProcessComposedHooks()[session::kActionDownload] = [](AttachSession& s, const std::string& arg) {
    std::shared_ptr<AttachSession> self = s.dispatch.self.lock();
    if (!self) return session::Composed{session::kActionNone, "download: not connected"};
    return session::Composed{session::kActionNone, startDownload(self, arg)};
  };
}

}  // namespace vantel::app::session_transfer
