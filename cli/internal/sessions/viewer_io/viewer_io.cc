#include "cli/internal/sessions/viewer_io/viewer_io.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "base/select.h"
#include "cli/internal/routes/client_auth/sshkey.h"
#include "cli/internal/history/history_cache/history_cache.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/boxes/devices/devices.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/sessions/take_io/take_io.h"
#include "core/protocol/control.h"

namespace vantel::viewer_io {
namespace {

// How long the watch acknowledgement and the chat history may take.
constexpr auto kExchangeWait = std::chrono::seconds(5);

// What a stream's reader and its close operation share. The close
// operation raises the stop signal before it closes the connection, so a
// reader waiting for queue room ends as surely as one blocked in a read.
struct Shared {
  explicit Shared(std::shared_ptr<base::Conn> c) : conn(std::move(c)) {}
  std::shared_ptr<base::Conn> conn;
  base::Chan<int> stop{0};
  std::atomic<bool> closed{false};
};

std::function<void()> CloseOnce(const std::shared_ptr<Shared>& s) {
  return [s] {
    if (s->closed.exchange(true)) return;
    s->stop.Close();
    (void)s->conn->Close();
  };
}

// Puts v on the queue, waiting for room until the stop signal; whether it
// went on.
template <class T>
bool Deliver(const base::Chan<T>& queue, T v, const base::Chan<int>& stop) {
  if (stop.Closed()) return false;
  bool sent = false;
  base::Select sel;
  sel.OnSend(queue, std::move(v), [&](bool ok) { sent = ok; });
  sel.OnRecv(stop);
  (void)sel.Wait();
  return sent;
}

// Starts read(conn, queue, stop) on a task of its own; the queue is closed
// when it returns. The task holds only what it shares with the close
// operation, never its caller.
template <class T, class Read>
Stream<T> StartStream(std::shared_ptr<base::Conn> conn, std::size_t capacity, Read read) {
  auto shared = std::make_shared<Shared>(std::move(conn));
  base::Chan<T> queue(capacity);
  std::thread([shared, queue, read = std::move(read)] {
    read(*shared->conn, queue, shared->stop);
    queue.Close();
  }).detach();
  return Stream<T>{.queue = queue, .close = CloseOnce(shared)};
}

// Dials, writes one request (id 1) and clears the deadline: the stream's
// connection, or the error with the connection closed.
template <class Req>
base::Result<std::shared_ptr<base::Conn>> OpenStream(const Dial& dial, std::string_view verb, const Req& request) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, dial());
  conn->SetDeadline(base::Deadline{});
  if (base::Error err = protocol::WriteControl(*conn, verb, 1, request)) {
    (void)conn->Close();
    return err;
  }
  return conn;
}

void ReadScreen(base::Conn& conn, const base::Chan<protocol::SessionScreenChunk>& queue,
                const base::Chan<int>& stop) {
  for (;;) {
    base::Result<protocol::ControlFrame> f = protocol::ReadControl(conn);
    if (!f.ok()) return;
    protocol::SessionScreenChunk chunk;
    if (f->verb == protocol::kVerbSessionScreen && f->Decode(chunk).ok()) {
      // A chunk with an error is the daemon refusing or stopping: the
      // stream is over, and the chunk says so.
      if (!chunk.error.empty()) chunk.end = true;
      const bool last = chunk.end;
      if (!Deliver(queue, std::move(chunk), stop) || last) return;
      continue;
    }
    protocol::AckResponse ack;
    if (!f->Decode(ack).ok() || ack.error.empty()) continue;
    (void)Deliver(queue, protocol::SessionScreenChunk{.end = true, .error = ack.error}, stop);
    return;
  }
}

void ReadFollow(base::Conn& conn, const base::Chan<protocol::SessionFollowChunk>& queue,
                const base::Chan<int>& stop) {
  for (;;) {
    base::Result<protocol::ControlFrame> f = protocol::ReadControl(conn);
    if (!f.ok()) return;
    protocol::SessionFollowChunk chunk;
    if (!f->Decode(chunk).ok()) return;
    const bool last = chunk.end;
    if (!Deliver(queue, std::move(chunk), stop) || last) return;
  }
}

void ReadWatch(base::Conn& conn, const base::Chan<protocol::SessionEvent>& queue, const base::Chan<int>& stop) {
  for (;;) {
    base::Result<protocol::ControlFrame> f = protocol::ReadControl(conn);
    if (!f.ok()) return;
    protocol::SessionEvent event;
    if (f->verb != protocol::kVerbSessionEvent || !f->Decode(event).ok()) continue;
    if (!Deliver(queue, std::move(event), stop)) return;
  }
}

void ReadSync(base::Conn& conn, const base::Chan<protocol::SessionSyncChunk>& queue, const base::Chan<int>& stop) {
  for (;;) {
    base::Result<protocol::ControlFrame> f = protocol::ReadControl(conn);
    if (!f.ok()) return;
    protocol::SessionSyncChunk chunk;
    if (f->verb != protocol::kVerbSessionSync || !f->Decode(chunk).ok()) continue;
    // A refusal of the verb comes as an error without a kind.
    chunk.kind = std::string(protocol::EffectiveKind(chunk));
    const bool last = chunk.kind == protocol::kSyncEnd || chunk.kind == protocol::kSyncError;
    if (!Deliver(queue, std::move(chunk), stop) || last) return;
  }
}

// The history reply as sent: an absent list and an empty one differ.
struct HistoryWire {
  std::optional<std::vector<protocol::ChatMessage>> messages;
};
VANTEL_JSON(HistoryWire, (messages, "messages", base::json::omitempty))

}  // namespace

Dial SocketDial(std::string socket, route::AuthState auth) {
  return [socket = std::move(socket), auth = std::move(auth)] { return route::openControl(socket, auth); };
}

namespace {

// The session's cache on disk, as the viewer uses it.
class DiskHistoryCache final : public ViewerHistoryCache {
 public:
  explicit DiskHistoryCache(std::shared_ptr<session_cache::Cache> c) : c_(std::move(c)) {}
  base::Error Append(const std::vector<CachePage>& pages) override {
    std::vector<session_cache::Page> out;
    out.reserve(pages.size());
    for (const CachePage& p : pages) out.push_back(session_cache::Page{.first_line = p.first_line, .lines = p.lines});
    return c_->Append(out);
  }
  base::Result<std::vector<std::string>> Lines() override { return c_->Lines(); }
  base::Result<CacheWatermark> Watermark() override {
    VANTEL_ASSIGN_OR_RETURN(const session_cache::Watermark m, c_->Watermark());
    return CacheWatermark{.first_line = m.first_line, .next_line = m.next_line, .bytes = m.bytes};
  }

 private:
  std::shared_ptr<session_cache::Cache> c_;
};

}  // namespace

OpenCacheFn& OpenCacheStep() {
  static OpenCacheFn fn = [](std::string_view gw_fp, std::string_view sid) -> std::shared_ptr<ViewerHistoryCache> {
    // The viewer only reads what an attach has cached: a session never
    // attached from here has no cache.
    std::shared_ptr<session_cache::Cache> c = history_cache::OpenHistoryCache(gw_fp, sid);
    if (c == nullptr) return nullptr;
    const base::Result<base::FileInfo> dir = base::Stat(c->dir());
    if (!dir.ok() || !dir->is_dir) return nullptr;
    return std::make_shared<DiskHistoryCache>(std::move(c));
  };
  return fn;
}

std::shared_ptr<ViewerHistoryCache> OpenViewerCache(std::string_view gw_fp, std::string_view sid) {
  // The daemon's sid becomes a folder name: one that could leave the cache
  // store, or name no folder at all, gets no cache.
  if (!protocol::IsSafeSid(sid)) return nullptr;
  return OpenCacheStep()(gw_fp, sid);
}

base::Result<Stream<protocol::SessionScreenChunk>> NewViewerScreen(const Dial& dial, std::string_view sid,
                                                                   std::string_view format) {
  VANTEL_ASSIGN_OR_RETURN(
      std::shared_ptr<base::Conn> conn,
      OpenStream(dial, protocol::kVerbSessionScreen,
                 protocol::SessionScreenRequest{.sid = std::string(sid), .format = std::string(format), .follow = true}));
  return StartStream<protocol::SessionScreenChunk>(std::move(conn), kScreenQueue, ReadScreen);
}

base::Result<Stream<protocol::SessionFollowChunk>> NewViewerFollow(const Dial& dial, std::string_view sid,
                                                                   int64_t tail) {
  VANTEL_ASSIGN_OR_RETURN(
      std::shared_ptr<base::Conn> conn,
      OpenStream(dial, protocol::kVerbSessionFollow,
                 protocol::SessionFollowRequest{.sid = std::string(sid), .tail = tail, .follow = true}));
  return StartStream<protocol::SessionFollowChunk>(std::move(conn), kFollowQueue, ReadFollow);
}

base::Result<Stream<protocol::SessionEvent>> NewViewerWatch(const Dial& dial) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, OpenWatch(dial));
  return StartStream<protocol::SessionEvent>(std::move(conn), kWatchQueue, ReadWatch);
}

base::Result<Stream<protocol::SessionSyncChunk>> NewViewerSync(const Dial& dial,
                                                               const protocol::SessionSyncRequest& request) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, OpenStream(dial, protocol::kVerbSessionSync, request));
  return StartStream<protocol::SessionSyncChunk>(std::move(conn), kSyncQueue, ReadSync);
}

base::Result<std::shared_ptr<base::Conn>> OpenWatch(const Dial& dial) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, dial());
  conn->SetDeadline(std::chrono::steady_clock::now() + kExchangeWait);
  if (base::Error err = protocol::WriteControl(*conn, protocol::kVerbSessionWatch, 1, base::json::Raw())) {
    (void)conn->Close();
    return err;
  }
  base::Result<protocol::ControlFrame> f = protocol::ReadControl(*conn);
  if (!f.ok()) {
    (void)conn->Close();
    return f.error();
  }
  if (protocol::CheckWatchAck(f->verb, f->payload)) {
    (void)conn->Close();
    return protocol::kErrWatchNotAcknowledged;
  }
  conn->SetDeadline(base::Deadline{});
  return conn;
}

base::Result<std::vector<protocol::ChatMessage>> ChatHistory(const Dial& dial, std::string_view sid,
                                                             int64_t from_seq, int64_t max) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, dial());
  struct Closer {
    std::shared_ptr<base::Conn> c;
    ~Closer() { (void)c->Close(); }
  } closer{conn};
  conn->SetDeadline(std::chrono::steady_clock::now() + kExchangeWait);
  VANTEL_TRY(protocol::WriteControl(
      *conn, protocol::kVerbSessionChatHistory, 1,
      protocol::SessionChatHistoryRequest{.sid = std::string(sid), .from_seq = from_seq, .max = max}));
  VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame f, protocol::ReadControl(*conn));
  HistoryWire wire;
  if (f.Decode(wire).ok() && wire.messages.has_value()) return std::move(*wire.messages);
  protocol::AckResponse ack;
  if (f.Decode(ack).ok() && !ack.error.empty()) {
    return route::refusalError(protocol::kVerbSessionChatHistory, ack.error);
  }
  return protocol::kErrChatHistoryUnexpected;
}

bool OwnRoleIsViewer(const Dial& dial, std::string_view own_fp) {
  if (own_fp.empty()) return false;
  base::Result<protocol::DevicesListResponse> reply = devices::FetchDevicesOn(dial);
  if (!reply.ok() || !reply->ok) return false;
  for (const protocol::EnrolledKey& key : reply->enrolled) {
    if (key.fp == own_fp) return key.role == "viewer";
  }
  return false;
}

std::string OwnFP(const route::AuthState& auth) {
  if (auth.signers.empty() || auth.signers.front() == nullptr) return {};
  return client_auth::FingerprintSHA256(auth.signers.front()->Public());
}

ViewerIO NewViewerIO(Dial dial, std::string sid) {
  ViewerIO io;
  io.screen = [dial, sid](const std::string& format) { return NewViewerScreen(dial, sid, format); };
  io.follow = [dial, sid](int64_t tail) { return NewViewerFollow(dial, sid, tail); };
  io.watch = [dial] { return NewViewerWatch(dial); };
  io.info = [dial, sid]() -> base::Result<protocol::SessionInfo> {
    VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, dial());
    VANTEL_ASSIGN_OR_RETURN(std::vector<protocol::SessionInfo> listed, agent_target::SessionListOn(std::move(conn)));
    for (protocol::SessionInfo& s : listed) {
      if (s.sid == sid) return std::move(s);
    }
    return base::MakeError("session not listed");
  };
  io.take = [dial, sid]() -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(std::string raw, base::json::Marshal(protocol::SidRequest{.sid = sid}));
    return take_io::AckOnDial(dial, protocol::kVerbSessionTake, base::json::Raw(std::move(raw)));
  };
  io.chatSend = [dial, sid](const std::string& text, bool paste) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(std::string raw, base::json::Marshal(protocol::SessionChatSendRequest{
                                                 .sid = sid, .text = text, .paste = paste}));
    return take_io::AckOnDial(dial, protocol::kVerbSessionChatSend, base::json::Raw(std::move(raw)));
  };
  io.chatHist = [dial, sid] { return ChatHistory(dial, sid, 0, 0); };
  io.sync = [dial, sid](protocol::SessionSyncRequest request) {
    request.sid = sid;
    return NewViewerSync(dial, request);
  };
  return io;
}

RunViewerFn& RunViewerStep() {
  static RunViewerFn fn = [](ViewerIO&, const ViewerOptions&) { return ViewerOutcome{}; };
  return fn;
}

bool ViewSession(const ViewSessionArgs& args, base::Writer& diag,
                 const std::function<std::string(const base::Error&)>& describe) {
  Dial dial = SocketDial(args.socket, args.auth);
  ViewerIO io = NewViewerIO(dial, args.sid);
  io.cache = OpenViewerCache(args.gw_fp, args.sid);
  const ViewerOptions options{.sid = args.sid,
                              .name = args.name,
                              .viewer_only = OwnRoleIsViewer(dial, OwnFP(args.auth)),
                              .banner = args.banner,
                              .size = args.size};
  ViewerOutcome out = RunViewerStep()(io, options);
  if (out.err) {
    (void)diag.Write(std::string(build_channel::Names().Client) + ": view: " + describe(out.err) + "\r\n");
  }
  return out.took_write;
}

}  // namespace vantel::viewer_io
