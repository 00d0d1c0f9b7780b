// The UI socket's server: one thread accepts, one thread serves each
// connection; every request is answered through the attach's UIHandler.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "base/conn_group.h"
#include "base/files.h"
#include "base/format.h"
#include "base/unix_socket.h"
#include "cli/internal/sessions/attach_ui/attach_ui.h"
#include "core/protocol/control.h"

namespace vantel::attach_ui {

namespace {

// Serves UI requests from accept to answer. ListenUI's thread hands each connection to the
// ConnGroup, where serveUI checks the peer, then reads frames one by one and lets answerUI call
// the handler. Handler errors travel inside the answer record and leave the connection open; an
// error returned by answerUI, from a failed write or after an upload, ends it.
base::Error reply(base::Conn& c, const protocol::ControlFrame& req, const auto& record) {
  return protocol::WriteControl(c, req.verb, req.id, record);
}

// The answer of a request that failed as a whole: {"error"} alone.
struct ErrorResponse {
  std::string error;
};
VANTEL_JSON(ErrorResponse, (error, "error"))

UIAck ackOf(const base::Error& err) {
  if (!err) return UIAck{.ok = true};
  return UIAck{.ok = false, .locked = base::Is(err, kErrLocked), .error = err.Text()};
}

// A connection's peer must be this very user.
bool peerIsUs(base::Conn& c) {
  base::Result<base::PeerCredentials> cred = base::PeerCred(c);
  // Credentials that cannot be read count as a foreign peer.
  return cred.ok() && cred->uid == ::getuid();
}

// Runs the upload on this thread while a second one watches the connection for the client leaving.
// A bad payload returns only the result of the write, so the connection can still carry another
// request; once Upload has run, it cannot.
base::Error answerUpload(const std::shared_ptr<base::Conn>& conn, const protocol::ControlFrame& req,
                         UIHandler& h) {
  UIUploadRequest in;
  if (req.payload.empty() || req.Decode(in) || in.path.empty()) {
    return reply(*conn, req, UIUploadEvent{.error = "bad ui.upload payload: a path is required"});
  }
  // The client sends nothing after its request: any byte, its close or a
  // broken connection means it went away.
  conn->SetReadDeadline({});
  base::Chan<std::monostate> gone(0);
  // Without the deadline reset above, serveUI's request_gap would still apply to this Read and a
  // long upload would look abandoned.
  std::thread watch([conn, gone] {
    char b;
    (void)conn->Read(&b, 1);
    gone.Close();
  });
  base::Result<std::string> ref = h.Upload(in.path, in.dest, gone, [&](UIProgress p) {
    (void)reply(*conn, req, UIUploadEvent{.progress = p});
  });
  // A deadline of now makes the watcher's Read return. A client waiting for its answer sends
  // nothing, so without this the join would hang and the last event would never go out.
  conn->SetReadDeadline(std::chrono::steady_clock::now());
  watch.join();
  if (!ref.ok()) {
    (void)reply(*conn, req,
                UIUploadEvent{.locked = base::Is(ref.error(), kErrLocked), .error = ref.error().Text()});
  } else {
    (void)reply(*conn, req, UIUploadEvent{.done = true, .ref = *ref});
  }
  // Returned after success and failure alike, to make serveUI close the connection.
  return kErrOneUpload;
}

// The result tells whether the answer was written, not whether the request succeeded, except after
// an upload.
base::Error answerUI(const std::shared_ptr<base::Conn>& conn, const protocol::ControlFrame& req, UIHandler& h) {
  base::Conn& c = *conn;
  const std::string& v = req.verb;
  if (v == "ui.info") {
    base::Result<UIInfo> info = h.Info();
    // UIInfo writes fields such as sid even when empty, so a failure goes out as the bare error
    // record instead.
    if (!info.ok()) return reply(c, req, ErrorResponse{.error = info.error().Text()});
    return reply(c, req, *info);
  }
  if (v == "ui.lock") return reply(c, req, ackOf(h.Lock()));
  if (v == "ui.ping") return reply(c, req, ackOf(h.Ping()));
  if (v == "ui.compose") return reply(c, req, ackOf(h.Compose()));
  if (v == "ui.compose_closed" || v == "ui.submit" || v == "ui.draft") {
    if (v == "ui.compose_closed") {
      UILayerRequest in;
      if (req.payload.empty() || req.Decode(in)) return reply(c, req, UIAck{.error = "bad " + v + " payload"});
      return reply(c, req, ackOf(h.ComposeClosed(in.layer_id)));
    }
    UITextRequest in;
    if (req.payload.empty() || req.Decode(in)) return reply(c, req, UIAck{.error = "bad " + v + " payload"});
    return reply(c, req, ackOf(v == "ui.submit" ? h.Submit(in.text) : h.Draft(in.text)));
  }
  if (v == "ui.copy_join") {
    base::Result<std::string> out = h.CopyJoin();
    if (!out.ok()) {
      return reply(c, req, UICopyJoinResponse{.locked = base::Is(out.error(), kErrLocked), .error = out.error().Text()});
    }
    return reply(c, req, UICopyJoinResponse{.outcome = *out});
  }
  if (v == "ui.run") {
    UIRunRequest in;
    if (req.payload.empty() || req.Decode(in)) return reply(c, req, UIRunResponse{.error = "bad ui.run payload"});
    base::Result<UIRunResponse> out = h.Run(in.line);
    if (!out.ok()) {
      return reply(c, req, UIRunResponse{.locked = base::Is(out.error(), kErrLocked), .error = out.error().Text()});
    }
    UIRunResponse r = *out;
    // Run can succeed as a call and still carry the lock error as text in its record. No error
    // object is left for base::Is there, so the text is compared.
    if (r.error == kErrLocked.Text()) r.locked = true;
    return reply(c, req, r);
  }
  if (v == "ui.upload") return answerUpload(conn, req, h);
  return reply(c, req, ErrorResponse{.error = "unsupported on the attach ui socket: " + v});
}

void serveUI(std::shared_ptr<base::Conn> conn, std::shared_ptr<UIHandler> h) {
  if (!peerIsUs(*conn)) {
    (void)conn->Close();
    return;
  }
  for (;;) {
    // Set anew before each read, so it limits the wait for the next request and not the time the
    // handler takes.
    conn->SetReadDeadline(std::chrono::steady_clock::now() + attach_handle::CurrentTiming().request_gap);
    base::Result<protocol::ControlFrame> req = protocol::ReadControl(*conn);
    // A timeout, a closed connection and an unreadable frame all end here, without an answer.
    if (!req.ok()) break;
    if (answerUI(conn, *req, *h)) break;
  }
  (void)conn->Close();
}

}  // namespace

struct Server::State {
  std::unique_ptr<base::Listener> ln;
  std::thread accept;
  base::ConnGroup serving;  // joined by Close: no request outlives the server
  std::once_flag closed;
  // Kept so that later calls to Close return the first call's result.
  base::Error close_err;
};

base::Result<std::unique_ptr<Server>> ListenUI(const std::string& path, std::shared_ptr<UIHandler> handler) {
  VANTEL_ASSIGN_OR_RETURN(attach_handle::MadeSocket made, attach_handle::CreateSocket(path));
  std::unique_ptr<base::Listener> ln = std::move(made.listener);
  // The path CreateSocket reports has its folder's links resolved: asked for link/x.sock where
  // link points to real, Path() gives real/x.sock.
  const std::string p = std::move(made.path);
  std::unique_ptr<Server> srv(new Server());
  srv->path_ = p;
  srv->st_ = std::make_shared<Server::State>();
  srv->st_->ln = std::move(ln);
  // The accept thread holds bare pointers into State, so State must live until Close has joined
  // that thread.
  base::Listener* lp = srv->st_->ln.get();
  base::ConnGroup* serving = &srv->st_->serving;
  srv->st_->accept = std::thread([lp, serving, handler] {
    for (;;) {
      base::Result<std::shared_ptr<base::Conn>> c = lp->Accept();
      // Close ends this loop by closing the listener, which makes Accept fail.
      if (!c.ok()) return;
      serving->Go(std::move(*c), [handler](std::shared_ptr<base::Conn> conn) { serveUI(std::move(conn), handler); });
    }
  });
  return srv;
}

// The order matters: closing the listener releases the accept thread, and joining that thread
// before serving.Close() means no connection is added to the group afterwards. Concurrent callers
// wait in call_once until the first has finished.
base::Error Server::Close() {
  if (!st_) return {};
  std::call_once(st_->closed, [&] {
    st_->close_err = st_->ln->Close();
    if (st_->accept.joinable()) st_->accept.join();
    st_->serving.Close();
  });
  return st_->close_err;
}

// Destroying a std::thread that is still joinable terminates the process, so the join in Close has
// to come before State goes.
Server::~Server() { (void)Close(); }

}  // namespace vantel::attach_ui
