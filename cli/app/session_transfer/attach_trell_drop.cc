#include "cli/app/session_transfer/attach_trell_drop.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <thread>
#include <utility>

#include "base/chan.h"
#include "base/files.h"
#include "base/select.h"
#include "base/timefmt.h"
#include "cli/app/attach/attach_keys.h"
#include "cli/app/attach/attach_run.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/attach/composer_status.h"
#include "cli/app/composer/upload_ctl.h"
#include "cli/app/composer/upload_sweep.h"
#include "cli/app/session_transfer/attach_upload.h"
#include "cli/internal/composing/paste_classify/paste_classify.h"
#include "cli/internal/transfers/transfer/transfer_home.h"

namespace vantel::app::session_transfer {

using attach::AttachSession;
using session::CancelSignal;
using session::Pulse;

const base::Error& kErrUploadInProgress = base::Sentinel("upload already in progress — pasted as text");

namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

bool shrinkable(std::string_view ext) { return ext == "png" || ext == "jpg" || ext == "jpeg"; }

// While it lives, the end of the attach cancels the transfer of generation
// gen, so that a drop's upload never outlasts the attach.
class CancelOnDone {
 public:
  CancelOnDone(AttachSession& s, std::uint64_t gen)
      : watch_([&s, gen, stop = stop_] {
          bool ended = false;
          base::Select sel;
          sel.OnRecv(stop);
          sel.OnRecv(s.run.done, [&](std::optional<Pulse>) { ended = true; });
          sel.Wait();
          if (ended) (void)s.upload.ctl.cancelGeneration(gen);
        }) {}
  ~CancelOnDone() {
    stop_.Close();
    watch_.join();
  }
  CancelOnDone(const CancelOnDone&) = delete;
  CancelOnDone& operator=(const CancelOnDone&) = delete;

 private:
  base::Chan<Pulse> stop_{0};
  std::thread watch_;
};

// The terminal stream a drop's blob goes on; checked on the key loop, where
// every transfer of the attach begins, so that none can begin in between.
base::Result<std::shared_ptr<attach::WriteBoundConn>> trellUploadConn(AttachSession& s) {
  if (s.upload.ctl.State() != 0) return kErrUploadInProgress;
  std::lock_guard lk(s.stream.connMu);
  if (!s.stream.connected || !s.stream.pty_conn) return composer::kErrNotConnected;
  return s.stream.pty_conn;
}

// On the drop's thread: the file sent under a fresh name in the box's
// temporary uploads; its destination.
base::Result<std::string> uploadTrellFile(AttachSession& s, const std::shared_ptr<attach::WriteBoundConn>& conn,
                                          const std::string& path, std::uint64_t gen, const CancelSignal& cancel) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::SyscallError("stat " + path, errno);
  base::Result<InlinePayload> payload = trellInlinePayload(path, st.st_size);
  if (!payload.ok()) return payload.error();
  std::string dest = paste_classify::TenantPath(base::Time::Now(), payload->ext, transfer::randHex16());
  const CancelOnDone guard(s, gen);
  base::Error err;
  if (payload->inband) {
    err = composer::sendBlob(dest, payload->bytes, conn, s.out.blob_ack, s.run.done, &s.upload.ctl, cancel);
  } else {
    dest = composer::resumableDest(s, path, dest);
    err = composer::streamUploadCancellable(s, path, dest, cancel);
  }
  if (err) return err;
  return dest;
}

// On the key loop: the remote path typed (or, on failure, the local path as
// it was dropped), then the keys held meanwhile, in order; a failure says why.
void endTrellDrop(AttachSession& s, std::uint64_t gen, const std::string& paste,
                  const base::Result<std::string>& dest) {
  if (gen != 0 && s.upload.ctl.generation() == gen) s.upload.ctl.finish();
  if (dest.ok()) {
    attach::writeStdinKeys(s, std::string(kPasteStart) + s.stream.daemon.UploadPath(*dest) + std::string(kPasteEnd));
  } else {
    attach::writeStdinKeys(s, paste);
  }
  for (std::string held = s.upload.trell_up.take(); !held.empty(); held = s.upload.trell_up.take()) {
    attach::writeStdinKeys(s, held);
  }
  if (!dest.ok()) {
    attach::showStatusOnce(s, "! trell upload not sent to the box (" + dest.error().Text() + "): typed the local path");
  }
}

// On the key loop: the drop's upload begins on a thread of its own, counted
// among the attach's tickers. No spinner: a drop shows no progress.
void startTrellDrop(AttachSession& s, const std::string& path, const std::string& paste) {
  base::Result<std::shared_ptr<attach::WriteBoundConn>> conn = trellUploadConn(s);
  if (!conn.ok()) {
    endTrellDrop(s, 0, paste, conn.error());
    return;
  }
  std::shared_ptr<AttachSession> self = s.dispatch.self.lock();
  if (!self || !s.run.tickers.Add()) {
    endTrellDrop(s, 0, paste, composer::kErrNotConnected);
    return;
  }
  const auto [gen, cancel] = s.upload.ctl.begin();
  attach::GoThread(self, "trell-drop", [self, gen, cancel, conn = *conn, path, paste] {
    struct Leave {
      AttachSession& s;
      ~Leave() { s.run.tickers.Done(); }
    } leave{*self};
    base::Result<std::string> dest = uploadTrellFile(*self, conn, path, gen, cancel);
    bool posted = false;
    {
      attach::UiLoopCall call{[self, gen, paste, dest] { endTrellDrop(*self, gen, paste, dest); },
                              base::Chan<Pulse>(0)};
      base::Select sel;
      sel.OnSend(self->run.ui_calls, std::move(call), [&](bool sent) { posted = sent; });
      sel.OnRecv(self->run.done);
      sel.OnRecv(self->run.key_loop_done);
      sel.Wait();
    }
    // The attach ended first: its held keys go with it.
    if (!posted && self->upload.ctl.generation() == gen) self->upload.ctl.finish();
  });
}

}  // namespace

base::Result<InlinePayload> trellInlinePayload(const std::string& path, std::int64_t size) {
  const std::string ext = paste_classify::ExtFromPath(path);
  if (size > kDropInlineMax && (!shrinkable(ext) || size > kDropShrinkMax)) return InlinePayload{false, {}, ext};
  base::Result<std::string> data = base::ReadRegularFile(path, static_cast<std::size_t>(kDropShrinkMax));
  if (!data.ok()) return data.error();
  paste_classify::Image img = paste_classify::CompressImage(std::move(*data), ext);
  if (static_cast<std::int64_t>(img.bytes.size()) > kDropInlineMax) return InlinePayload{false, {}, ext};
  return InlinePayload{true, std::move(img.bytes), std::move(img.ext)};
}

// The box views of a trell server are not looked up in this build: no view
// has a folder to drop into.
std::string trellViewUploadRoot(std::string_view, const client_config::Config&) { return {}; }

std::optional<std::string> trellUploadPathIn(std::string_view text, std::string_view server,
                                             const client_config::Config& cfg) {
  std::string app_root;
  if (const composer::TrellUploadRootFn& find = composer::trellUploadRoot(); find) {
    if (base::Result<std::string> r = find(); r.ok()) app_root = *r;
  }
  for (const std::string& root : {app_root, trellViewUploadRoot(server, cfg)}) {
    if (root.empty()) continue;
    if (std::optional<std::string> p = paste_classify::TrellUploadPath(text, root)) return p;
  }
  return std::nullopt;
}

bool trellUploadKey(AttachSession& s, std::string_view keys) {
  if (s.upload.trell_up.enqueue(keys)) return true;
  if (!s.trell_mode) return false;
  const std::size_t start = keys.find(kPasteStart);
  if (start == std::string_view::npos) return false;
  const std::size_t from = start + kPasteStart.size();
  const std::size_t end = keys.find(kPasteEnd, from);
  if (end == std::string_view::npos) return false;
  const std::optional<std::string> path =
      trellUploadPathIn(keys.substr(from, end - from), s.upload.trell_server, s.cfg);
  if (!path) return false;
  attach::writeStdinKeys(s, keys.substr(0, start));
  const std::size_t after = end + kPasteEnd.size();
  s.upload.trell_up.hold(keys.substr(after));
  startTrellDrop(s, *path, std::string(keys.substr(start, after - start)));
  return true;
}

}  // namespace vantel::app::session_transfer
