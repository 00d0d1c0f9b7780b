#include "cli/app/composer/composer_paste.h"

#include <algorithm>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/composer/paste_stage.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/keys/key_filter/key_filter.h"
#include "cli/internal/composing/paste_classify/paste_classify.h"

namespace vantel::app::composer {
using attach::AttachSession;

PasteIO newPasteIO(const std::shared_ptr<AttachSession>& s, bool connected, bool busy,
                   const std::shared_ptr<PendingPaste>& slot, const client_config::Config& cfg) {
  PasteIO io;
  io.now = [] { return base::Time::Now(); };
  io.hash16 = randHex16;
  io.exists = clientFileExists;
  io.readFile = [](const std::string& p) { return base::ReadRegularFile(p, kBlobMax); };
  io.size = clientFileSize;
  io.asyncMax = asyncMaxFor(cfg);
  std::weak_ptr<AttachSession> weak = s;
  io.uploadPath = [weak](const std::string& rel) {
    std::shared_ptr<AttachSession> sp = weak.lock();
    return sp ? sp->stream.daemon.UploadPath(rel) : "~/.vantel/" + rel;
  };
  io.resumeDest = [weak](const std::string& path, const std::string& dest) {
    std::shared_ptr<AttachSession> sp = weak.lock();
    return sp ? resumableDest(*sp, path, dest) : dest;
  };
  io.stage = [busy](std::string_view text, base::Time t, std::string_view id) -> base::Result<std::string> {
    if (busy) return kErrUploadBusy;
    return stageClientPasteFile(text, t, id);
  };
  io.upload = [weak, connected, busy, slot](const std::string& dest, std::string data) -> base::Error {
    if (!connected) return kErrNotConnected;
    if (busy) return kErrUploadBusy;
    auto shared = std::make_shared<const std::string>(std::move(data));
    slot->job = [weak, dest, shared](const session::CancelSignal& cancel) -> base::Error {
      std::shared_ptr<AttachSession> sp = weak.lock();
      if (!sp) return kErrNotConnected;
      std::shared_ptr<attach::WriteBoundConn> conn;
      bool up = false;
      {
        std::lock_guard lk(sp->stream.connMu);
        conn = sp->stream.pty_conn;
        up = sp->stream.connected;
      }
      if (!up || !conn) return kErrNotConnected;
      return sendBlob(dest, *shared, conn, sp->out.blob_ack, sp->run.done, &sp->upload.ctl, cancel);
    };
    return {};
  };
  io.uploadStream = [weak, connected, busy, slot](const std::string& path, const std::string& dest) -> base::Error {
    if (!connected) return kErrNotConnected;
    if (busy) return kErrUploadBusy;
    slot->job = [weak, path, dest](const session::CancelSignal& cancel) -> base::Error {
      std::shared_ptr<AttachSession> sp = weak.lock();
      if (!sp || !attach::IsConnected(*sp)) return kErrNotConnected;
      return streamUploadCancellable(*sp, path, dest, cancel);
    };
    return {};
  };
  return io;
}

namespace {

void storeLine(AttachSession& s, const std::string& line, int caret) {
  {
    std::lock_guard lk(s.keys.filterMu);
    if (s.keys.filter.InComposer()) {
      s.keys.filter.SetLine(line);
      s.keys.filter.SetCursor(std::clamp(caret, 0, static_cast<int>(line.size())));
    }
  }
  (void)saveDraft(s, line);
  s.history.hist_idx = -1;
  s.history.hist_in_progress = line;
  setComposer(s, true, line, caret);
}

}  // namespace

void insertPathPaste(AttachSession& s, int start, const key_filter::Event& e) {
  const std::string_view line = e.Line;
  const int cur = std::clamp(static_cast<int>(e.Cur), 0, static_cast<int>(line.size()));
  start = std::clamp(start, 0, cur);
  const paste_classify::Classified c = paste_classify::Classify(e.Paste, clientFileExists);
  const std::string inserted = c.kind == paste_classify::PasteFile ? c.path : e.Paste;
  const std::string before(line.substr(0, static_cast<std::size_t>(start)));
  const std::string next = before + inserted + std::string(line.substr(static_cast<std::size_t>(cur)));
  storeLine(s, next, static_cast<int>(before.size() + inserted.size()));
  drawComposerLine(s, next);
}

void handlePasteComplete(AttachSession& s, const key_filter::Event& e) {
  const int cur = std::clamp(static_cast<int>(e.Cur), 0, static_cast<int>(e.Line.size()));
  const int start = std::max(cur - static_cast<int>(e.Paste.size()), 0);
  if (paste_classify::PathCommandContext(std::string_view(e.Line).substr(0, static_cast<std::size_t>(start)))) {
    insertPathPaste(s, start, e);
    return;
  }
  client_config::Config cfg;
  (void)client_config::Load(cfg);
  const bool connected = IsConnected(s);
  const bool busy = s.upload.ctl.State() != 0;
  auto slot = std::make_shared<PendingPaste>();
  std::shared_ptr<AttachSession> self = s.dispatch.self.lock();
  if (!self) {
    applyComposerEdit(s, e.Line, cur);
    return;
  }
  const PasteIO io = newPasteIO(self, connected, busy, slot, cfg);
  const PasteResolution r = resolvePaste(io, e.Line, cur, e.Paste);
  const int caret = std::clamp(r.cur, 0, static_cast<int>(r.line.size()));
  storeLine(s, r.line, caret);
  if (slot->job && !r.tag.empty()) {
    startPasteUpload(s, slot->job, caret, r.line, r.tag, r.tag_start, r.tag_len);
  } else if (!r.feedback.empty()) {
    drawBoxFeedback(s, r.line, caret, connected ? std::string() : transferOrRoleStatus(s), r.feedback);
  } else {
    drawComposerLine(s, r.line);
  }
}

void startPasteUpload(AttachSession& s, BoundPasteJob job, int caret, const std::string& line,
                      const std::string& tag, int start, int len) {
  s.upload.placeholder_start = start;
  s.upload.placeholder_len = len;
  s.upload.ref = tag;
  auto [gen, cancel] = s.upload.ctl.begin();
  {
    std::lock_guard lk(s.keys.filterMu);
    s.keys.filter.SetLockReason(key_filter::LockUpload);
  }
  startTransferSpin(s, session::kTransferUpload, gen);
  drawBox(s, line, caret, composerStatusNow(s));
  std::shared_ptr<AttachSession> self = s.dispatch.self.lock();
  if (!self) return;
  std::thread([self, gen = gen, cancel = cancel, job = std::move(job)] {
    runPasteUploadAsync(self, gen, [&] { return job(cancel); });
  }).detach();
}

void relocatePlaceholder(AttachSession& s, std::string_view line) {
  if (s.upload.placeholder_len == 0 || s.upload.ref.empty()) return;
  const std::size_t at = line.find(s.upload.ref);
  if (at != std::string_view::npos) s.upload.placeholder_start = static_cast<int>(at);
}

}  // namespace vantel::app::composer
