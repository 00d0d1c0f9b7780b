// The control socket's dial, open_stream, register and reset_relay.
#include "cli/internal/routes/quillane_transport/quillane_transport.h"

#include <unistd.h>

#include <thread>
#include <utility>

#include "base/format.h"
#include "base/io.h"
#include "base/json.h"
#include "base/select.h"
#include "base/unix_socket.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/quillane_transport/wire.h"
#include "core/protocol/frame.h"

namespace vantel::quillane_transport {

// Speaks the client side of the daemon's control protocol: a dial with a uid check, one framed
// JSON request, then either a passed descriptor (open_stream) or one JSON frame (register,
// reset_relay). Open and OpenWithID share OpenStream, which ties a HangUpOn to the connection so
// that the caller's abandon signal can break a blocked write or read. Register and ResetRelay
// share Exchange and set their own deadlines. The order on an open_stream connection is fixed: the
// request, the session id frame if it was asked for, then the status message.
const base::Error& ErrDial = base::Sentinel("quillane_transport: dial");
const base::Error& ErrDaemonRefused = base::Sentinel("quillane_transport: daemon refused");
const base::Error& ErrNeedsGatewayRelay =
    base::Sentinel("quillane_transport: open_stream needs gateway+relay");
const base::Error& ErrAbandoned = base::Sentinel("quillane_transport: open_stream abandoned");
const base::Error& ErrRegister = base::Sentinel("quillane_transport: register");
const base::Error& ErrResetRelay = base::Sentinel("quillane_transport: reset_relay");
const base::Error& ErrControlTruncated =
    base::Sentinel("quillane_transport: control message truncated");
const base::Error& ErrWatchRefused = base::Sentinel("quillane_transport: watch refused");

namespace wire {

// Members marked omitempty vanish at zero, false or empty, so a plain open sends just op, name,
// gateway and relay. The name member has no such mark and goes out as "" in register and
// reset_relay.
VANTEL_JSON(Request, (op, "op"), (name, "name"), (gateway, "gateway", base::json::omitempty),
            (relay, "relay", base::json::omitempty), (pick, "pick", base::json::omitempty),
            (transport, "transport", base::json::omitempty), (ext, "ext", base::json::omitempty),
            (fresh_carrier, "fresh_carrier", base::json::omitempty),
            (wait_ms, "wait_ms", base::json::omitempty),
            (svc_version, "svc_version", base::json::omitempty),
            (max_carriers, "max_carriers", base::json::omitempty),
            (want_session_id, "want_session_id", base::json::omitempty))

base::Result<std::string> EncodeRequest(const Request& req) { return base::json::Marshal(req); }

}  // namespace wire

namespace {

// The open_stream answer: one message of at most 512 data bytes with room
// for a control header and four descriptors.
constexpr std::size_t kStatusBytes = 512;
// On 64-bit Linux a 16-byte header and four 4-byte descriptors make 32. A fifth descriptor does
// not fit, and the answer fails as ErrControlTruncated.
constexpr std::size_t kControlSpace = 32;
constexpr auto kResetTimeout = std::chrono::seconds(3);

struct RegisterReply {
  // Starts as false, so a reply that lacks the member counts as a refusal.
  bool ok = false;
};
VANTEL_JSON(RegisterReply, (ok, "ok"))

struct ResetReply {
  bool ok = false;
  std::int64_t cleared = 0;
  std::string error;
};
VANTEL_JSON(ResetReply, (ok, "ok"), (cleared, "cleared"), (error, "error"))

bool Fired(const base::Chan<std::monostate>& signal) { return !signal.IsNil() && signal.Closed(); }

// When the caller gives up, closes the control connection so that the
// pending write or read fails. Stopped (and joined) on every return path,
// which also closes the connection.
class HangUpOn {
 public:
  HangUpOn(base::Chan<std::monostate> abandon, std::shared_ptr<base::Conn> conn)
      : conn_(std::move(conn)) {
    // A Nil signal can never fire, so no thread is started and the destructor has none to join.
    if (abandon.IsNil()) return;
    // The thread captures copies of the channels and of the connection pointer, not this, so it
    // touches no member of the object.
    task_ = std::thread([abandon, stop = stop_, conn = conn_] {
      base::Select sel;
      sel.OnRecv(abandon, [&](auto) { (void)conn->Close(); });
      // Needs no action of its own: it is there to wake the thread when the destructor closes
      // stop_.
      sel.OnRecv(stop);
      sel.Wait();
    });
  }
  ~HangUpOn() {
    // The order matters. Without closing stop_ first, the join would wait for an abandon signal
    // that may never come.
    stop_.Close();
    if (task_.joinable()) task_.join();
    (void)conn_->Close();
  }
  HangUpOn(const HangUpOn&) = delete;
  HangUpOn& operator=(const HangUpOn&) = delete;

 private:
  std::shared_ptr<base::Conn> conn_;
  base::Chan<std::monostate> stop_;
  std::thread task_;
};

// Puts ErrAbandoned in front of err once the signal has fired, and keeps err matchable behind it.
// It goes by the signal and not by the cause, so another failure that coincides with the giving up
// is also reported as abandoned.
base::Error AbandonedOr(const base::Chan<std::monostate>& abandon, base::Error err) {
  if (Fired(abandon)) return base::Errorf("%w: %w", ErrAbandoned, err);
  return err;
}

// Takes the status message: byte 1 and exactly one descriptor is a stream;
// every other answer closes whatever descriptors came.
base::Result<std::shared_ptr<base::Conn>> RecvStatusFd(base::Conn& conn) {
  char buf[kStatusBytes];
  std::size_t n = 0;
  std::vector<base::Fd> fds;
  auto msg = base::RecvFd(conn, buf, sizeof buf, kControlSpace);
  if (msg.ok()) {
    n = msg->n;
    fds = std::move(msg->fds);
  } else if (base::Is(msg.error(), base::kControlTruncated)) {
    return ErrControlTruncated;  // what came is closed already
  } else if (!base::Is(msg.error(), base::kEOF)) {
    // A daemon that hangs up unanswered gives no data byte: a bare refusal.
    return base::Errorf("quillane_transport: recvmsg: %w", msg.error());
  }
  // On a hang-up n is still 0 and buf holds nothing, so n must be tested before buf[0]. In a
  // refusal the bytes after the first are the text: a 0 byte followed by "no carrier" is n = 11
  // and gives "daemon refused: no carrier".
  if (n == 0 || buf[0] != 1) {
    const std::string text = n > 1 ? std::string(buf + 1, n - 1) : std::string();
    return base::Errorf("%w: %s", ErrDaemonRefused, display_text::Clean(text));
  }
  // Reached only with status byte 1. None and several are both errors, and fds closes what it
  // holds when it goes out of scope.
  if (fds.size() != 1) return base::MakeError("quillane_transport: no fd");
  auto stream = base::Conn::FromFd(std::move(fds.front()));
  if (!stream.ok()) return base::Errorf("quillane_transport: fileconn: %w", stream.error());
  return *stream;
}

base::Result<OpenedStream> OpenStream(const StreamOptions& o, bool want_session_id) {
  if (o.gateway.empty() || o.relay.empty()) {
    return base::Errorf("%w: gateway %q relay %q", ErrNeedsGatewayRelay, o.gateway, o.relay);
  }
  // A signal that fired before the call costs no dial, and the daemon sees nothing of it.
  if (Fired(o.abandon)) return ErrAbandoned;
  // Zero means no dial limit; o.timeout is counted from after the dial.
  auto dialed = DialControl(o.socket, std::chrono::nanoseconds(0));
  if (!dialed.ok()) return base::Errorf("%w %s: %w", ErrDial, o.socket, dialed.error());
  std::shared_ptr<base::Conn> conn = *dialed;
  // From here on each return stops the thread and closes the control connection. The stream handed
  // out is a descriptor of its own and stays open.
  HangUpOn hang_up(o.abandon, conn);
  if (o.timeout.count() > 0) conn->SetDeadline(std::chrono::steady_clock::now() + o.timeout);

  wire::Request req;
  req.op = "open_stream";
  req.name = o.name;
  req.gateway = o.gateway;
  req.relay = o.relay;
  req.pick = o.pick;
  req.transport = o.transport;
  req.svc_version = o.svc_version;
  req.fresh_carrier = o.fresh_carrier;
  req.wait_ms = o.wait_ms;
  req.want_session_id = want_session_id;
  auto payload = wire::EncodeRequest(req);
  if (!payload.ok()) return base::Errorf("quillane_transport: marshal request: %w", payload.error());
  if (base::Error e = protocol::WriteFrame(*conn, *payload)) {
    return AbandonedOr(o.abandon, base::Errorf("quillane_transport: request: %w", e));
  }
  OpenedStream out;
  // The id frame comes before the status message and only when it was asked for, so this must
  // follow the same flag as the request. An empty id is accepted.
  if (want_session_id) {
    auto id = protocol::ReadFrameMax(*conn, protocol::MaxFrame);
    if (!id.ok()) {
      return AbandonedOr(o.abandon,
                         base::Errorf("quillane_transport: read session-id frame: %w", id.error()));
    }
    out.session_id = std::move(*id);
  }
  auto stream = RecvStatusFd(*conn);
  if (!stream.ok()) return AbandonedOr(o.abandon, stream.error());
  out.conn = std::move(*stream);
  return out;
}

// One request and its one-frame JSON reply, for register and reset_relay.
template <class Reply>
base::Error Exchange(base::Conn& conn, const wire::Request& req, const base::Error& kind,
                     Reply& reply) {
  // The caller sets the deadline beforehand and closes the connection afterwards. Each failure
  // starts with the text of kind and names the step, as in "quillane_transport: register: read
  // response: i/o timeout".
  auto payload = wire::EncodeRequest(req);
  if (!payload.ok()) return base::Errorf("%w: marshal: %w", kind, payload.error());
  if (base::Error e = protocol::WriteFrame(conn, *payload)) {
    return base::Errorf("%w: write: %w", kind, e);
  }
  auto frame = protocol::ReadFrameMax(conn, protocol::MaxFrame);
  if (!frame.ok()) return base::Errorf("%w: read response: %w", kind, frame.error());
  if (base::Error e = base::json::Unmarshal(*frame, reply)) {
    return base::Errorf("%w: parse response: %w", kind, e);
  }
  return {};
}

}  // namespace

// The connection is handed out only after the uid check. Both refusals close it first, so a caller
// has nothing to clean up on an error.
base::Result<std::shared_ptr<base::Conn>> DialControl(const std::string& socket,
                                                      std::chrono::nanoseconds timeout) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, base::DialUnix(socket, timeout));
  auto peer = base::PeerCred(*conn);
  if (!peer.ok()) {
    (void)conn->Close();
    return peer.error();
  }
  const uid_t ours = ::geteuid();
  // Root is no exception: with our uid 0, a daemon running as uid 65534 is refused too.
  if (peer->uid != ours) {
    (void)conn->Close();
    return base::Error::Wrap(base::Sprintf("peer uid %d is not ours (%d)", peer->uid, ours),
                             {ErrDial});
  }
  return conn;
}

base::Result<std::shared_ptr<base::Conn>> Open(const StreamOptions& opts) {
  VANTEL_ASSIGN_OR_RETURN(OpenedStream s, OpenStream(opts, false));
  // No id was asked for, so session_id is empty and can be dropped.
  return std::move(s.conn);
}

base::Result<OpenedStream> OpenWithID(const StreamOptions& opts) { return OpenStream(opts, true); }

base::Error Register(const std::string& socket, const std::string& ext,
                     std::int64_t max_carriers) {
  // A mute daemon must not hold up the start-up: the whole exchange, dial
  // included, is bounded.
  const base::Deadline deadline = std::chrono::steady_clock::now() + kRegisterTimeout;
  // The dial may use the whole limit, and the exchange gets what is left of it: a dial of 1 s
  // leaves 2 s for the write and the read.
  auto dialed = DialControl(socket, kRegisterTimeout);
  if (!dialed.ok()) return base::Errorf("%w: dial %s: %w", ErrRegister, socket, dialed.error());
  std::shared_ptr<base::Conn> conn = *dialed;
  conn->SetDeadline(deadline);
  wire::Request req;
  req.op = "register";
  req.ext = ext;
  req.max_carriers = max_carriers;
  RegisterReply reply;
  // The connection is closed before err and reply are looked at, so the returns below have nothing
  // left to release.
  base::Error err = Exchange(*conn, req, ErrRegister, reply);
  (void)conn->Close();
  if (err) return err;
  if (!reply.ok) return base::Errorf("%w: daemon reported not-ok", ErrRegister);
  return {};
}

base::Result<std::int64_t> ResetRelay(const std::string& socket, const std::string& relay) {
  auto dialed = DialControl(socket, std::chrono::nanoseconds(0));
  if (!dialed.ok()) return base::Errorf("%w: dial %s: %w", ErrResetRelay, socket, dialed.error());
  std::shared_ptr<base::Conn> conn = *dialed;
  conn->SetDeadline(std::chrono::steady_clock::now() + kResetTimeout);
  wire::Request req;
  req.op = "reset_relay";
  req.relay = relay;
  ResetReply reply;
  base::Error err = Exchange(*conn, req, ErrResetRelay, reply);
  (void)conn->Close();
  if (err) return err;
  if (!reply.ok) {
    // The daemon's text goes through Clean before it enters an error, as the refusal text in
    // RecvStatusFd does.
    return base::Errorf("%w: daemon reported: %s", ErrResetRelay, display_text::Clean(reply.error));
  }
  return reply.cleared;
}

}  // namespace vantel::quillane_transport
