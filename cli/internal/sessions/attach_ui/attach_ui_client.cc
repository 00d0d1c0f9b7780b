// The clients of the UI socket: dial (our own uid only), one request and
// its answer, and the upload's event stream.
#include <unistd.h>

#include <chrono>

#include "base/format.h"
#include "base/unix_socket.h"
#include "cli/internal/sessions/attach_ui/attach_ui.h"
#include "core/protocol/control.h"

namespace vantel::attach_ui {

base::Result<std::shared_ptr<base::Conn>> DialUI(const std::string& path, base::Duration timeout) {
  base::Result<std::shared_ptr<base::Conn>> c = base::DialUnix(path, timeout);
  if (!c.ok()) return base::Errorf("%w: %v", kErrNoRunningAttach, c.error());
  // Drafts, lines and local paths go over this socket: only a process of
  // this user may be at its other end.
  base::Result<base::PeerCredentials> cred = base::PeerCred(**c);
  if (!cred.ok()) {
    (void)(*c)->Close();
    return base::Errorf("%w: %v", kErrNoRunningAttach, cred.error());
  }
  if (cred->uid != ::getuid()) {
    (void)(*c)->Close();
    return base::Errorf("%w: %s is served by uid %d, not ours", kErrNoRunningAttach, path, cred->uid);
  }
  return c;
}

base::Result<std::string> CallUIRaw(base::Conn& c, std::string_view verb, const base::json::Raw& payload) {
  VANTEL_TRY(protocol::WriteControl(c, verb, 1, payload));
  VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame f, protocol::ReadControl(c));
  return std::string(f.payload);
}

base::Error DecodeUIError(std::string_view payload) {
  std::string text = protocol::ReplyError(payload);
  if (!text.empty()) return base::MakeError(std::move(text));
  return {};
}

base::Result<std::string> UploadUI(base::Conn& c, const std::string& path, const std::string& dest,
                                   base::Duration read_timeout,
                                   const std::function<void(std::int64_t, std::int64_t)>& progress) {
  VANTEL_TRY(protocol::WriteControl(c, "ui.upload", 1, UIUploadRequest{.path = path, .dest = dest}));
  for (;;) {
    if (read_timeout > base::Duration::zero()) c.SetReadDeadline(std::chrono::steady_clock::now() + read_timeout);
    VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame f, protocol::ReadControl(c));
    UIUploadEvent ev;
    VANTEL_TRY(DecodeUI(f.payload, ev));
    if (ev.done) return ev.ref;
    if (ev.progress && progress) progress(ev.progress->sent, ev.progress->total);
  }
}

}  // namespace vantel::attach_ui
