#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>

#include "base/files.h"
#include "base/format.h"
#include "cli/internal/attach_handle/attach_handle.h"
#include "core/protocol/control.h"
#include "core/protocol/session.h"

namespace vantel::attach_handle {
namespace {

constexpr auto kRequestWait = std::chrono::seconds(10);
constexpr auto kReplyWait = std::chrono::seconds(10);
constexpr auto kHeldProbe = std::chrono::milliseconds(200);
constexpr auto kReplyGrace = std::chrono::seconds(2);

template <class T>
base::Error Reply(base::Conn& conn, std::string_view verb, std::uint64_t id, const T& payload) {
  conn.SetWriteDeadline(std::chrono::steady_clock::now() + kReplyWait);
  return protocol::WriteControl(conn, verb, id, payload);
}

base::Error ServeInput(base::Conn& conn, const protocol::ControlFrame& req, const Handler& handler) {
  protocol::SessionInputRequest in;
  protocol::AckResponse ack;
  if (base::Error err = req.Decode(in)) {
    ack.error = err.Text();
  } else if (base::Error err = handler.input ? handler.input(in.bytes) : base::Error::New("no input on this handle")) {
    ack.error = err.Text();
  } else {
    ack.ok = true;
  }
  return Reply(conn, req.verb, req.id, ack);
}

base::Error ServeFollow(base::Conn& conn, const protocol::ControlFrame& req, const Handler& handler) {
  protocol::SessionFollowRequest in;
  if (base::Error err = req.Decode(in)) {
    return Reply(conn, req.verb, req.id, protocol::SessionFollowChunk{.end = true, .error = err.Text()});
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
    conn->SetReadDeadline(std::chrono::steady_clock::now() + kRequestWait);
    base::Result<protocol::ControlFrame> req = protocol::ReadControl(*conn);
    if (!req.ok()) break;
    base::Error err;
    if (req->verb == protocol::kVerbSessionInput) {
      err = ServeInput(*conn, *req, *handler);
    } else if (req->verb == protocol::kVerbSessionFollow) {
      err = ServeFollow(*conn, *req, *handler);
    } else {
      err = Reply(*conn, req->verb, req->id,
                  protocol::AckResponse{.ok = false, .error = "unsupported on the attach handle: " + req->verb});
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
  const std::string folder = base::filepath::Dir(path);
  base::Result<base::FileInfo> fi = base::Lstat(folder);
  if (!fi.ok()) return base::Errorf("attach_handle: %v", fi.error());
  if (!fi->exists) {
    if (base::Error err = base::MkdirAll(folder, 0700)) return base::Errorf("attach_handle: %v", err);
  }
  if (base::Error err = CheckSocketFolder(folder)) {
    return base::Errorf("attach_handle: refusing the socket folder: %v", err);
  }
  if (base::Result<std::shared_ptr<base::Conn>> held = Dial(path, kHeldProbe); held.ok()) {
    (void)(*held)->Close();
    return base::Errorf("attach_handle: %s is held by a running attach (use --handle for a second one)", path);
  }
  base::Result<base::FileInfo> old = base::Lstat(path);
  if (!old.ok()) return base::Errorf("attach_handle: %v", old.error());
  if (old->exists) {
    // Only a socket of ours nobody answers on is stale; anything else stays.
    if (!old->is_socket || old->uid != ::getuid()) {
      return base::Errorf("attach_handle: %s is in the way (not a socket of ours)", path);
    }
    if (base::Error err = base::Remove(path)) return base::Errorf("attach_handle: %v", err);
  }
  base::Result<std::unique_ptr<base::Listener>> listener = base::ListenUnix(path, 0600);
  if (!listener.ok()) return base::Errorf("attach_handle: %v", listener.error());
  auto shared = std::make_shared<const Handler>(std::move(handler));
  return std::unique_ptr<Server>(new Server(path, std::move(*listener), std::move(shared)));
}

}  // namespace vantel::attach_handle
