#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>

#include "base/files.h"
#include "base/format.h"
#include "cli/internal/sessions/attach_handle/attach_handle.h"
#include "core/protocol/control.h"
#include "core/protocol/session.h"

namespace vantel::attach_handle {
namespace {

constexpr auto kReplyWait = std::chrono::seconds(10);
constexpr auto kReplyGrace = std::chrono::seconds(2);

// The answer of a request refused as a whole: {"error"} alone.
struct ErrorResponse {
  std::string error;
};
VANTEL_JSON(ErrorResponse, (error, "error"))

template <class T>
base::Error Reply(base::Conn& conn, std::string_view verb, std::uint64_t id, const T& payload) {
  conn.SetWriteDeadline(std::chrono::steady_clock::now() + kReplyWait);
  return protocol::WriteControl(conn, verb, id, payload);
}

base::Error ServeInput(base::Conn& conn, const protocol::ControlFrame& req, const Handler& handler) {
  protocol::SessionInputRequest in;
  if (req.payload.empty() || req.Decode(in)) {
    return Reply(conn, req.verb, req.id, ErrorResponse{.error = "bad session.input payload"});
  }
  if (base::Error err = handler.input ? handler.input(in.bytes) : base::Error::New("no input on this handle")) {
    return Reply(conn, req.verb, req.id, ErrorResponse{.error = err.Text()});
  }
  return Reply(conn, req.verb, req.id, protocol::AckResponse{.ok = true});
}

base::Error ServeFollow(base::Conn& conn, const protocol::ControlFrame& req, const Handler& handler) {
  protocol::SessionFollowRequest in;
  if (base::Error err = req.Decode(in)) {
    return Reply(conn, req.verb, req.id,
                 protocol::SessionFollowChunk{.end = true, .error = "bad session.follow payload: " + err.Text()});
  }
  if (in.follow) {
    return Reply(conn, req.verb, req.id,
                 protocol::SessionFollowChunk{.end = true,
                                              .error = "the handle serves session.follow with follow:false only"});
  }
  base::Result<ReadResult> got = handler.read ? handler.read(in.tail) : base::Result<ReadResult>(kErrBacklog);
  if (!got.ok()) {
    return Reply(conn, req.verb, req.id, protocol::SessionFollowChunk{.end = true, .error = got.error().Text()});
  }
  if (!got->text.empty()) {
    VANTEL_TRY(Reply(conn, req.verb, req.id, protocol::SessionFollowChunk{.offset = got->offset, .text = got->text}));
  }
  return Reply(conn, req.verb, req.id, protocol::SessionFollowChunk{.offset = got->offset, .end = true});
}

}  // namespace

void ServeConn(std::shared_ptr<base::Conn> conn, std::shared_ptr<const Handler> handler,
               const std::atomic<bool>* stopping) {
  for (;;) {
    if (stopping != nullptr && stopping->load()) break;
    conn->SetReadDeadline(std::chrono::steady_clock::now() + CurrentTiming().request_gap);
    base::Result<protocol::ControlFrame> req = protocol::ReadControl(*conn);
    if (!req.ok()) break;
    base::Error err;
    if (req->verb == protocol::kVerbSessionInput) {
      err = ServeInput(*conn, *req, *handler);
    } else if (req->verb == protocol::kVerbSessionFollow) {
      err = ServeFollow(*conn, *req, *handler);
    } else {
      err = Reply(*conn, req->verb, req->id, ErrorResponse{.error = "unsupported on the attach handle: " + req->verb});
    }
    if (err) break;
  }
  (void)conn->Close();
}

Server::Server(std::string path, std::unique_ptr<base::Listener> listener, std::shared_ptr<const Handler> handler)
    : path_(std::move(path)), listener_(std::move(listener)), handler_(std::move(handler)) {
  accepting_ = std::thread([this] { AcceptLoop(); });
}

Server::~Server() { Close(); }

void Server::Close() {
  std::call_once(closed_, [this] {
    stopping_ = true;
    (void)listener_->Close();
    if (accepting_.joinable()) accepting_.join();
    // A request being served when the attach ends (the input that ended the
    // session, say) still gets its answer.
    serving_.CloseAfter(kReplyGrace);
  });
}

void Server::AcceptLoop() {
  const uid_t self = ::getuid();
  for (;;) {
    base::Result<std::shared_ptr<base::Conn>> conn = listener_->Accept();
    if (!conn.ok()) {
      if (base::Is(conn.error(), base::kClosed)) return;
      continue;
    }
    // The folder keeps others out already; a peer of another user that got
    // in anyway (root, a shared folder handed to us) is not served.
    base::Result<base::PeerCredentials> peer = base::PeerCred(**conn);
    if (!peer.ok() || peer->uid != self) {
      (void)(*conn)->Close();
      continue;
    }
    serving_.Go(std::move(*conn), [this, handler = handler_](std::shared_ptr<base::Conn> c) {
      ServeConn(std::move(c), handler, &stopping_);
    });
  }
}

base::Result<std::unique_ptr<Server>> Listen(const std::string& path, Handler handler) {
  base::Result<MadeSocket> made = CreateSocket(path);
  if (!made.ok()) {
    if (base::Is(made.error(), kErrSocketHeld)) return base::Errorf("%w (use --handle for a second one)", made.error());
    return made.error();
  }
  auto shared = std::make_shared<const Handler>(std::move(handler));
  return std::unique_ptr<Server>(new Server(made->path, std::move(made->listener), std::move(shared)));
}

}  // namespace vantel::attach_handle
