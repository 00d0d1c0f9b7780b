// The compose process's pastes: a pasted file path becomes a tag in the
// line and the attach uploads the file over its UI socket; the attach's
// answer fills the tag, a failure or a cancel takes it out again.
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "base/format.h"
#include "base/files.h"
#include "base/select.h"
#include "cli/verbs/ctl/ctl_compose_internal.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/composing/paste_classify/paste_classify.h"
#include "cli/internal/composing/paste_rules/paste_resolve.h"
#include "cli/internal/composing/paste_rules/paste_stage.h"
#include "cli/internal/transfers/transfer/transfer_errors.h"
#include "cli/internal/transfers/transfer/transfer_home.h"

namespace vantel::verbs::ctl {

namespace {

// Posts ev unless the run gave the upload up.
void composePost(const base::Chan<ComposeUploadEvent>& q, const ComposeUploadEvent& ev) {
  base::Select sel;
  sel.OnSend(q, ev, [](bool) {});
  sel.OnRecv(ev.up->abandon, [](std::optional<std::monostate>) {});
  sel.Wait();
}

}  // namespace

void Composer::paste(const key_filter::Event& ev) {
  const std::int64_t start = std::max<std::int64_t>(ev.Cur - static_cast<std::int64_t>(ev.Paste.size()), 0);
  const std::string before = ev.Line.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(start, ev.Line.size())));
  if (paste_classify::PathCommandContext(before)) {
    pastePath(start, ev);
    return;
  }
  auto [file, res] = resolveComposePaste(ev);
  setLine(res.line, res.caret);
  hist_idx_ = -1;
  hist_draft_ = line_;
  feedback_ = res.feedback;
  saveDraft(line_);
  if (!file.empty() && !res.tag.empty()) startUpload(file, res);
  draw();
}

void Composer::pastePath(std::int64_t start, const key_filter::Event& ev) {
  paste_classify::Classified c = paste_classify::Classify(ev.Paste, paste_rules::clientFileExists);
  const std::string inserted = c.kind == paste_classify::PasteFile ? c.path : ev.Paste;
  const std::size_t s = static_cast<std::size_t>(std::min<std::int64_t>(start, ev.Line.size()));
  const std::size_t cur = static_cast<std::size_t>(std::clamp<std::int64_t>(ev.Cur, 0, ev.Line.size()));
  const std::string line = ev.Line.substr(0, s) + inserted + ev.Line.substr(cur);
  setLine(line, static_cast<std::int64_t>(s + inserted.size()));
  hist_idx_ = -1;
  hist_draft_ = line;
  saveDraft(line);
  draw();
}

// The shared paste rules over operations that send nothing: they only note
// which local file the attach is to upload, and refuse when it could not.
std::pair<std::string, ComposePasteResolution> Composer::resolveComposePaste(const key_filter::Event& ev) {
  const bool busy = up_ != nullptr;
  const bool offline = have_info_ && !info_.connected;
  std::string sized, staged, send;
  auto canUpload = [&]() -> base::Error {
    if (offline) return paste_rules::kErrNotConnected;
    if (busy) return paste_rules::kErrUploadBusy;
    return {};
  };
  paste_rules::PasteIO io;
  io.now = d_.now ? d_.now : std::function<base::Time()>([] { return base::Time::Now(); });
  io.hash16 = transfer::randHex16;
  io.exists = paste_rules::clientFileExists;
  io.readFile = [](const std::string& p) { return base::ReadFile(p); };
  io.size = [&](const std::string& p) {
    sized = p;
    return paste_rules::clientFileSize(p);
  };
  io.stage = [&](std::string_view text, base::Time t, std::string_view id) -> base::Result<std::string> {
    if (busy) return paste_rules::kErrUploadBusy;
    VANTEL_ASSIGN_OR_RETURN(std::string path, paste_rules::stageClientPasteFile(text, t, id));
    staged = path;
    return path;
  };
  io.upload = [&](const std::string&, std::string) -> base::Error {
    send = !staged.empty() ? staged : sized;
    return canUpload();
  };
  io.uploadStream = [&](const std::string& path, const std::string&) -> base::Error {
    send = path;
    return canUpload();
  };
  io.asyncMax = -1;
  paste_rules::PasteResolution r = paste_rules::resolvePaste(io, ev.Line, static_cast<int>(ev.Cur), ev.Paste);
  ComposePasteResolution out{.line = r.line,
                             .caret = r.cur,
                             .feedback = r.feedback,
                             .tag = r.tag,
                             .tag_start = r.tag_start,
                             .tag_len = r.tag_len};
  return {r.tag.empty() ? std::string() : send, out};
}

void Composer::startUpload(const std::string& file, const ComposePasteResolution& res) {
  auto up = std::make_shared<ComposeUpload>();
  up->ref = res.tag;
  up->tag = res.tag.substr(1, res.tag.find(':') - 1);
  up->start = res.tag_start;
  base::Result<std::shared_ptr<base::Conn>> c = d_.dial(path_);
  if (!c.ok()) {
    up->done.Close();
    dropPlaceholder(*up, kErrAttachGone);
    return;
  }
  up->conn = *c;
  up_ = up;
  status_ = "uploading…";
  f_.SetLockReason(key_filter::LockUpload);
  const base::Duration idle = d_.upload_idle;
  base::Chan<ComposeUploadEvent> q = up_events_;
  std::thread([up, file, idle, q] {
    base::Result<std::string> ref =
        attach_ui::UploadUI(*up->conn, file, "", idle, [&](std::int64_t sent, std::int64_t total) {
          composePost(q, ComposeUploadEvent{.up = up, .progress = attach_ui::UIProgress{sent, total}});
        });
    (void)up->conn->Close();
    ComposeUploadEvent fin{.up = up};
    if (ref.ok()) {
      fin.ref = *ref;
    } else {
      fin.err = ref.error();
    }
    composePost(q, fin);
    up->done.Close();
  }).detach();
}

ComposeStop Composer::onUpload(const ComposeUploadEvent& ev) {
  if (!ev.up || ev.up != up_) return {};
  if (ev.progress) {
    status_ = paste_rules::transferProgressTag("uploading…", ev.progress->sent, ev.progress->total);
    ++spin_;
    draw();
    return {};
  }
  std::shared_ptr<ComposeUpload> up = std::move(up_);
  up_.reset();
  status_.clear();
  const bool held = f_.TakeHeldSend();
  f_.SetLockReason(key_filter::LockNone);
  base::Error err = up->cancelled ? transfer::kErrCancelled : ev.err;
  if (!err && ev.ref.empty()) err = kErrAttachGone;
  if (err) {
    dropPlaceholder(*up, err);
    return {exit_now_, 0};
  }
  fillPlaceholder(*up, ev.ref);
  if (held) return enter(line_);
  draw();
  return {};
}

void Composer::relocatePlaceholder(const std::string& line) {
  if (!up_) return;
  if (std::size_t at = line.find(up_->ref); at != std::string::npos) up_->start = static_cast<std::int64_t>(at);
}

// The tag goes only where it still stands: a tag the user deleted or edited
// leaves the line alone.
void Composer::dropPlaceholder(ComposeUpload& up, const base::Error& err) {
  if (std::size_t at = line_.find(up.ref); at != std::string::npos) {
    const std::string line = line_.substr(0, at) + line_.substr(at + up.ref.size());
    setLine(line, static_cast<std::int64_t>(at));
    saveDraft(line);
  }
  if (err.Text() == attach_ui::kErrLocked.Text()) {
    exit_now_ = true;
    return;
  }
  feedback_ = paste_rules::pasteUploadFailFeedback(err);
  draw();
}

void Composer::fillPlaceholder(ComposeUpload& up, const std::string& answered) {
  std::string ref = answered;
  if (ref.starts_with("[file: ")) ref = ref.substr(7);
  if (ref.ends_with("]")) ref.pop_back();
  ref = display_text::Clean(ref);
  const std::string tag = "[" + up.tag + ": " + ref + "]";
  const std::size_t at = line_.find(up.ref);
  if (at == std::string::npos) return;
  const std::string line = line_.substr(0, at) + tag + line_.substr(at + up.ref.size());
  std::int64_t caret = cur_;
  if (caret >= static_cast<std::int64_t>(at + up.ref.size())) {
    caret += static_cast<std::int64_t>(tag.size()) - static_cast<std::int64_t>(up.ref.size());
  }
  setLine(line, caret);
  saveDraft(line);
}

void Composer::cancelUpload() {
  if (!up_) return;
  up_->cancelled = true;
  if (up_->conn) (void)up_->conn->Close();
}

void Composer::abandonUpload() {
  if (!up_) return;
  std::shared_ptr<ComposeUpload> up = std::move(up_);
  up_.reset();
  up->abandon.Close();
  if (up->conn) (void)up->conn->Close();
  (void)up->done.Recv();
}

}  // namespace vantel::verbs::ctl
