/*
 * Fetches a remote file or folder on a thread of its own, over several tries when streams break,
 * and hands the outcome to the key loop. startDownload claims the attach's transfer control and
 * starts the thread, where downloadInto prepares the landing folder once and runs the tries. A try
 * opens a stream and lets the protocol write into a new PartSink; then Commit moves the bytes to
 * their landing name, or Discard decides what stays on disk for the next try. The generation taken
 * at the start travels with the progress and the outcome, tying both to this transfer.
 */
#include "cli/app/session_transfer/attach_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "base/select.h"
#include "base/strings.h"
#include "cli/app/attach/attach_run.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/app/composer/upload_ctl.h"
#include "cli/app/session_transfer/attach_upload.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/transfers/transfer/download_parts.h"
#include "cli/internal/transfers/transfer/idle_conn.h"
#include "cli/internal/transfers/transfer/transfer_errors.h"
#include "cli/internal/transfers/transfer/transfer_home.h"
#include "cli/internal/transfers/transfer/upload_dest.h"
#include "cli/internal/transfers/transfer/upload_stream.h"
#include "cli/internal/transfers/transfer_paths/transfer_paths.h"
#include "core/protocol/transfer_run.h"

namespace vantel::app::session_transfer {

using attach::AttachSession;
using session::CancelSignal;
using session::Pulse;

namespace {

constexpr base::Duration kDownloadIdle = std::chrono::seconds(60);
constexpr int kDownloadAttempts = 5;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
constexpr auto kSidecarEvery = std::chrono::milliseconds(500);
// "HH-MM-" in front, " (n)" for a taken name, ".partial" for a folder's
// staging: what a landing name must leave room for within 255 bytes.
constexpr std::size_t kNameReserve = 6 + 6 + 8;

// What the first successful preparation fixes for every try.
struct Prepared {
  std::int64_t cap = 0;
  std::string home;
  base::Time start;
  std::string dated;
};

base::Result<Prepared> prepareDownloadDir() {
  // A failed load is not an error here: the cap is then read from cfg as Load left it.
  client_config::Config cfg;
  (void)client_config::Load(cfg);
  Prepared p;
  p.cap = cfg.MaxDownload();
  VANTEL_ASSIGN_OR_RETURN(p.home, transfer::vantelHome());
  // The dated folder and the name's "HH-MM-" prefix both come from this one reading. A download
  // started at 23:59 that ends after midnight still lands in the first day's folder, as
  // "23-59-name".
  p.start = base::Time::Now().Local();
  p.dated = transfer::DownloadDateDir(p.home, p.start);
  VANTEL_TRY(base::MkdirAll(p.dated, 0700));
  return p;
}

// The reserve adds up to 20 bytes, which leaves 235 of the 255 for the base name.
std::string landingName(const base::Time& start, std::string_view base) {
  return base::Sprintf("%02d-%02d-", start.Hour(), start.Minute()) + transfer::FitName(base, kNameReserve);
}

// Where one try's bytes go: a file's part in the parts folder (appended,
// resumed), a folder's archive beside its landing place (started over).
class PartSink final : public protocol::DownloadSink {
 public:
  PartSink(AttachSession& s, const Prepared& p, std::string remote, std::uint64_t owner)
      : s_(s), p_(p), remote_(std::move(remote)), owner_(owner) {}

  // The returned offset is where the stream is to start: what an earlier try left of a file, or 0
  // for anything else. An error ends the try before a byte is written.
  base::Result<std::int64_t> Begin(const protocol::DownloadMeta& meta) override {
    meta_ = meta;
    // The name comes from the other end and becomes part of local paths, so it is sanitised before
    // any path is built from it.
    VANTEL_ASSIGN_OR_RETURN(base_, transfer::SanitizeBase(meta.name));
    if (meta.kind == "file") {
      VANTEL_ASSIGN_OR_RETURN(transfer::ResumePoint rp, transfer::DownloadResumeOffset(p_.home, remote_, meta));
      id_ = rp.id;
      offset_ = rp.offset;
      part_ = transfer::DownloadPartPath(p_.home, id_).part;
      VANTEL_TRY(base::MkdirAll(base::filepath::Dir(part_), 0700));
      // Appending without O_TRUNC keeps the bytes of the earlier try and puts the new ones behind
      // them. O_NOFOLLOW makes the open fail when the part's own name is a symbolic link.
      fd_ = base::Fd(::open(part_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (!fd_.valid()) return base::SyscallError("open " + part_, errno);
      (void)transfer::WriteDownloadSidecar(
          p_.home, id_, {.path = remote_, .size = meta.size, .mtime = meta.mtime, .name = base_, .received = offset_});
      return offset_;
    }
    part_ = base::filepath::Join(p_.dated, base_ + ".part");
    // An archive is not resumed, so O_TRUNC drops what an earlier try left under the same name.
    // The part lies in the dated folder, beside the staging name it may be renamed to.
    fd_ = base::Fd(::open(part_.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_.valid()) return base::SyscallError("open " + part_, errno);
    return 0;
  }

  base::Error Write(std::string_view data) override {
    // Counted before the write, so that writeDownloadChunk judges the total including this chunk
    // against the cap and the announced size.
    received_ += static_cast<std::int64_t>(data.size());
    transfer::FdWriter w(fd_.get());
    VANTEL_TRY(transfer::writeDownloadChunk(w, data, received_, offset_, p_.cap, meta_));
    progress();
    return {};
  }

  // Flushed to stable storage first, so that a resume never counts bytes
  // that were not stored.
  base::Error Close() override {
    if (!fd_.valid()) return {};
    // Released before the system calls, so that the Close inside Discard finds no descriptor after
    // an earlier Close and does nothing.
    const int fd = fd_.Release();
    const int sync = ::fsync(fd) == 0 ? 0 : errno;
    // Closed even when fsync failed, so the descriptor does not leak; fsync's error is the one
    // reported, as it means the bytes may not be stored.
    const int close = ::close(fd) == 0 ? 0 : errno;
    if (sync != 0) return base::SyscallError("fsync " + part_, sync);
    if (close != 0) return base::SyscallError("close " + part_, close);
    return {};
  }

  // After a good end: the part moved to its landing name.
  base::Result<UploadDone> Commit(int skipped) {
    if (meta_.kind == "file") return commitFile();
    return commitDir(skipped);
  }

  // After a failure: a folder's part goes; a file's part stays for the next
  // try unless it holds more than the file has.
  void Discard(const base::Error& err) {
    (void)Close();
    // Begin can fail before it has named a part, for instance on a refused name; there is nothing
    // to remove then.
    if (part_.empty()) return;
    if (meta_.kind != "file") {
      (void)base::Remove(part_);
    } else if (base::Is(err, transfer::kErrReceivedExceedsMeta)) {
      (void)transfer::ClearDownloadPart(p_.home, id_);
    }
  }

 private:
  base::Result<UploadDone> commitFile() {
    struct stat st {};
    if (::stat(part_.c_str(), &st) != 0) return base::SyscallError("stat " + part_, errno);
    // Measured on disk, so the bytes of earlier tries count as well. A part of the wrong size is
    // removed together with its record, or the next download of this file would resume from it.
    if (st.st_size != meta_.size) {
      (void)transfer::ClearDownloadPart(p_.home, id_);
      return base::Errorf("download: size mismatch — got %d bytes, expected %d (daemon ignored resume offset?)",
                          static_cast<std::int64_t>(st.st_size), meta_.size);
    }
    // A failed commit returns here, ahead of the clearing below, so the bytes already fetched are
    // not thrown away by this function.
    VANTEL_ASSIGN_OR_RETURN(std::string final_path,
                            transfer::CommitNoReplace(part_, p_.dated, landingName(p_.start, base_)));
    (void)transfer::ClearDownloadPart(p_.home, id_);
    const std::string shown = transfer_paths::TildePath(final_path);
    const std::string line = "downloaded → " + shown;
    return UploadDone{line, shown, "", line};
  }

  base::Result<UploadDone> commitDir(int skipped) {
    // Removes the archive on whichever return is taken. After the rename below the name no longer
    // exists and the failed removal is ignored.
    struct RemovePart {
      const std::string& part;
      ~RemovePart() { (void)base::Remove(part); }
    } remove_part{part_};
    const std::string name = landingName(p_.start, base_);
    VANTEL_ASSIGN_OR_RETURN(std::string free, transfer::UniqueName(p_.dated, name));
    // The content is built under ".partial" and takes its landing name once it is whole, so an
    // interrupted unpacking does not look like a finished folder.
    const std::string staging = base::filepath::Join(p_.dated, free) + ".partial";
    int files = 0;
    if (meta_.kind == "dir") {
      base::Fd in(::open(part_.c_str(), O_RDONLY | O_CLOEXEC));
      if (!in.valid()) return base::SyscallError("open " + part_, errno);
      transfer::FileSource r(in.get());
      base::Result<int> n = transfer::untarInto(r, staging, p_.cap);
      if (!n.ok()) {
        (void)base::RemoveAll(staging);
        return n.error();
      }
      files = *n;
    } else {
      // Any kind other than "file" and "dir" is not an archive to unpack: the received bytes
      // themselves become the staging entry, and the file count stays 0.
      if (::rename(part_.c_str(), staging.c_str()) != 0) return base::SyscallError("rename " + part_, errno);
    }
    // The free name was chosen before the unpacking and may have been taken since, so this move
    // too must not replace anything.
    base::Result<std::string> final_path = transfer::CommitNoReplace(staging, p_.dated, free);
    if (!final_path.ok()) {
      (void)base::RemoveAll(staging);
      return final_path.error();
    }
    const std::string shown = transfer_paths::TildePath(*final_path);
    const std::string line = base::Sprintf("downloaded → %s — %d files, %d skipped", shown, files, skipped);
    return UploadDone{line, shown + "/", "", line};
  }

  void progress() {
    const auto now = std::chrono::steady_clock::now();
    const bool last = meta_.size > 0 && received_ >= meta_.size;
    if (!last && shown_ && now - shown_at_ < kProgressEvery) return;
    // Only a file's part has an id, so a folder writes no record. The stored record is read back
    // and changed in its count alone, which keeps the path, size and time that a resume is matched
    // by.
    if (!id_.empty() && now - sidecar_at_ >= kSidecarEvery) {
      sidecar_at_ = now;
      if (base::Result<transfer::DownloadSidecar> side = transfer::ReadDownloadSidecar(p_.home, id_); side.ok()) {
        side->received = offset_ + received_;
        (void)transfer::WriteDownloadSidecar(p_.home, id_, *side);
      }
    }
    // Comes after the record's update, so that the count on disk moves on even while drawing is
    // suppressed.
    if (s_.suppress.load()) return;
    const char* label = offset_ >= 1 && meta_.size >= 1 ? "resuming…" : "downloading…";
    const std::string tag = composer::transferProgressTag(label, offset_ + received_, meta_.size);
    if (!composer::setTransferProgress(s_, owner_, tag)) return;
    // Only a report that reached the screen starts the pause, as for uploads.
    if (attach::paintOpenComposer(s_, [&](std::string_view line, int caret) { attach::drawBox(s_, line, caret, tag); })) {
      shown_ = true;
      shown_at_ = now;
    }
  }

  AttachSession& s_;
  // A reference: the Prepared must outlive the sink. downloadInto keeps it outside the retry loop
  // for that.
  const Prepared& p_;
  std::string remote_;
  std::uint64_t owner_;
  protocol::DownloadMeta meta_;
  std::string base_;
  std::string id_;
  std::string part_;
  base::Fd fd_;
  std::int64_t offset_ = 0;
  // Bytes of this try's stream alone; the total is offset_ + received_. A try resumed at 5242880
  // that has read 65536 bytes stands at 5308416.
  std::int64_t received_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point shown_at_{};
  std::chrono::steady_clock::time_point sidecar_at_{};
};

base::Result<std::shared_ptr<base::Conn>> openDownload(AttachSession& s) {
  // Looked up anew for each try, so a retry uses the credentials current at that moment; those the
  // attach was started with serve when there are none.
  std::shared_ptr<const client_auth::AuthState> a = attach::CurrentAuth(s);
  const client_auth::AuthState auth = a ? *a : s.args.auth;
  return route::openDownloadStream(s.args.socket,
                                   route::AuthState{.user = auth.user, .signers = auth.signers, .origin = auth.origin});
}

// One try over a fresh stream; a cancel closes the stream so that no read
// waits on.
base::Result<UploadDone> downloadAttempt(AttachSession& s, const Prepared& p, const std::string& remote,
                                         std::uint64_t owner, int attempt, const CancelSignal& cancel) {
  base::Result<std::shared_ptr<base::Conn>> opened = openDownload(s);
  // A stream that cannot be opened on the first try is marked final, since nothing has worked yet.
  // From the second try on the same failure is marked broken, like a connection lost midway.
  if (!opened.ok()) return attempt > 1 ? transfer::Broken(opened.error()) : transfer::Final(opened.error());
  std::shared_ptr<base::Conn> conn = *opened;
  PartSink sink(s, p, remote, owner);
  // The inner scope ends the cancel guard and the idle limit with the exchange, before the commit
  // starts on local files.
  base::Result<protocol::DownloadResult> r = [&] {
    const composer::CloseOnCancel guard(conn, cancel);
    transfer::IdleConn io(conn, "download", kDownloadIdle);
    return protocol::RunDownload(io, io, remote, s.args.sid, sink);
  }();
  // Discard follows a failed exchange only; a failed Commit does its own clearing, which differs
  // by kind.
  base::Result<UploadDone> out = r.ok() ? sink.Commit(r->skipped) : base::Result<UploadDone>(r.error());
  if (!r.ok()) sink.Discard(r.error());
  (void)conn->Close();
  // A cancel closes the stream, so the exchange ends with some read error. The signal is asked
  // last and replaces that error, which is how the user gets "download: cancelled".
  if (session::UploadCtl::gate(cancel)) return composer::kErrCancelled;
  return out;
}

base::Result<UploadDone> downloadInto(AttachSession& s, const std::string& remote, std::uint64_t owner,
                                      const CancelSignal& cancel) {
  std::optional<Prepared> prepared;
  UploadDone done;
  const transfer::Retry retry{.Attempts = kDownloadAttempts,
                              .Backoff = composer::ActiveUploadStreamSteps().backoff,
                              .CancelSignal = cancel,
                              .Cancelled = composer::kErrCancelled};
  base::Error err = retry.Do([&](int attempt) -> base::Error {
    if (!prepared) {
      base::Result<Prepared> p = prepareDownloadDir();
      if (!p.ok()) return p.error();
      prepared = std::move(*p);
    }
    base::Result<UploadDone> r = downloadAttempt(s, *prepared, remote, owner, attempt, cancel);
    if (!r.ok()) return r.error();
    done = std::move(*r);
    return {};
  });
  if (err) return err;
  return done;
}

}  // namespace

std::string startDownload(const std::shared_ptr<AttachSession>& s, std::string_view arg) {
  const std::string remote = base::strings::TrimSpace(arg);
  if (remote.empty()) return "usage: /download <remote path>";
  if (!attach::IsConnected(*s)) return "download: not connected";
  if (s->upload.ctl.State() != 0) return "download: a transfer is already running";
  const auto [gen, cancel] = s->upload.ctl.begin();
  composer::startTransferSpin(*s, session::kTransferDownload, gen);
  // The thread holds the session by shared pointer and its own copy of the path, since arg is a
  // view that may not outlive this call.
  attach::GoThread(s, "download", [s, gen, cancel, remote] {
    base::Result<UploadDone> r = downloadInto(*s, remote, gen, cancel);
    const base::Error err = r.ok() ? base::Error() : r.error();
    const UploadDone done = r.ok() ? *r : UploadDone{};
    postTransferOutcome(s, gen, err, r.ok() ? done.line : base::Sprintf("download: %v", err), done);
  });
  return {};
}

}  // namespace vantel::app::session_transfer
