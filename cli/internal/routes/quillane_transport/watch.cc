// Carrier watches and the probe that tells whether a daemon can watch.
#include <sys/stat.h>

#include <thread>
#include <utility>

#include "base/fd.h"
#include "base/format.h"
#include "base/io.h"
#include "base/json.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/quillane_transport/quillane_transport.h"
#include "core/protocol/frame.h"

namespace vantel::quillane_transport {

VANTEL_JSON(CarrierEvent, (event, "event"), (session_id, "session_id"))

namespace {

constexpr auto kAckTimeout = std::chrono::seconds(2);
constexpr auto kProbeTimeout = std::chrono::seconds(2);

struct WatchRequest {
  std::string op = "watch";
  std::string session_id;
};
VANTEL_JSON(WatchRequest, (op, "op"), (session_id, "session_id"))

struct WatchAck {
  bool ok = false;
  std::string error;
};
VANTEL_JSON(WatchAck, (ok, "ok"), (error, "error"))

base::Error WriteWatchRequest(base::Conn& conn, const std::string& session_id) {
  WatchRequest req;
  req.session_id = session_id;
  VANTEL_ASSIGN_OR_RETURN(std::string payload, base::json::Marshal(req));
  return protocol::WriteFrame(conn, payload);
}

}  // namespace

struct Watcher::State {
  base::Chan<CarrierEvent> events{1};
  mutable std::mutex mu;
  std::shared_ptr<base::Conn> conn;  // guarded by mu
  bool closed = false;               // guarded by mu
  base::Error err;                   // guarded by mu

  void Fail(base::Error e) {
    std::lock_guard lock(mu);
    if (!closed) err = std::move(e);
  }
  // Stores the watch connection; false when the watcher was closed first.
  bool Adopt(std::shared_ptr<base::Conn> c) {
    std::lock_guard lock(mu);
    if (closed) return false;
    conn = std::move(c);
    return true;
  }

  void Run(const std::string& socket, const std::string& session_id) {
    auto dialed = DialControl(socket, std::chrono::nanoseconds(0));
    if (!dialed.ok()) {
      Fail(base::Errorf("%w %s: %w", ErrDial, socket, dialed.error()));
      events.Close();
      return;
    }
    std::shared_ptr<base::Conn> c = *dialed;
    if (Adopt(c)) {
      if (base::Error e = AwaitAck(*c, session_id)) {
        Fail(std::move(e));
      } else {
        ReadEvent(*c);
      }
    }
    (void)c->Close();
    events.Close();
  }

  base::Error AwaitAck(base::Conn& c, const std::string& session_id) {
    c.SetDeadline(std::chrono::steady_clock::now() + kAckTimeout);
    if (base::Error e = WriteWatchRequest(c, session_id)) {
      return base::Errorf("quillane_transport: watch request: %w", e);
    }
    auto frame = protocol::ReadFrameMax(c, protocol::MaxFrame);
    if (!frame.ok()) return base::Errorf("quillane_transport: watch ack: %w", frame.error());
    WatchAck ack;
    if (base::Error e = base::json::Unmarshal(*frame, ack)) {
      return base::Errorf("quillane_transport: watch ack: %w", e);
    }
    if (!ack.ok) return base::Errorf("%w: %s", ErrWatchRefused, display_text::Clean(ack.error));
    // The event may come at any time later.
    c.SetDeadline(base::Deadline{});
    return {};
  }

  // One event at most; a failed read, a bad frame or an empty event ends
  // the watch quietly.
  void ReadEvent(base::Conn& c) {
    auto frame = protocol::ReadFrameMax(c, protocol::MaxFrame);
    if (!frame.ok()) return;
    CarrierEvent ev;
    if (base::json::Unmarshal(*frame, ev) || ev.event.empty()) return;
    (void)events.TrySend(std::move(ev));
  }
};

Watcher::Watcher(std::shared_ptr<State> state) : s_(std::move(state)) {}

Watcher::~Watcher() { Close(); }

base::Chan<CarrierEvent> Watcher::Events() const { return s_->events; }

base::Error Watcher::Err() const {
  std::lock_guard lock(s_->mu);
  return s_->err;
}

void Watcher::Close() {
  std::shared_ptr<base::Conn> conn;
  {
    std::lock_guard lock(s_->mu);
    s_->closed = true;
    conn = s_->conn;
  }
  if (conn) (void)conn->Close();
  // The closed connection fails the pending read, and a dial still under way
  // finds the watch closed: either way the task is about to end.
  std::lock_guard join(task_mu_);
  if (task_.joinable()) task_.join();
}

std::shared_ptr<Watcher> Watch(const std::string& socket, const std::string& session_id) {
  auto state = std::make_shared<Watcher::State>();
  auto w = std::make_shared<Watcher>(state);
  // The task owns its share of the state and ends on its own: at the event,
  // at a failure, or when Close ends its pending read. The Watcher joins it.
  w->task_ = std::thread([state, socket, session_id] { state->Run(socket, session_id); });
  return w;
}

base::Result<bool> ProbeWatch(const std::string& socket) {
  auto dialed = DialControl(socket, std::chrono::nanoseconds(0));
  if (!dialed.ok()) return base::Errorf("%w %s: %w", ErrDial, socket, dialed.error());
  std::shared_ptr<base::Conn> conn = *dialed;
  conn->SetDeadline(std::chrono::steady_clock::now() + kProbeTimeout);
  bool json_frame = false;
  base::Error silent;
  // What a read tells: nothing (it worked), no answer in time (the probe's
  // own failure), or an answer that is not a frame.
  auto read = [&](char* p, std::size_t n) {
    base::Error e = base::ReadFull(*conn, p, n);
    if (base::Is(e, base::kTimeout)) silent = base::Errorf("quillane_transport: watch probe %s: %w", socket, e);
    return !e;
  };
  if (!WriteWatchRequest(*conn, "")) {
    char header[4];
    if (read(header, sizeof header) &&
        // A zero status byte followed by text is an old daemon's refusal of
        // an op it does not know, not a frame header.
        !(header[0] == 0 && header[1] != 0)) {
      const auto* b = reinterpret_cast<const unsigned char*>(header);
      const std::uint32_t n = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) |
                              (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
      if (n <= protocol::MaxFrame) {
        std::string payload(n, '\0');
        base::json::Value v;
        json_frame = read(payload.data(), n) && !base::json::Unmarshal(payload, v) &&
                     v.kind() == base::json::Value::Kind::kObject;
      }
    }
  }
  (void)conn->Close();
  if (silent) return silent;
  return json_frame;
}

WatchSupport::WatchSupport(Probe probe) : probe_(std::move(probe)) {}

bool WatchSupport::Supported(const std::string& socket) {
  struct stat st;
  if (::stat(socket.c_str(), &st) != 0) return false;
  const Identity id{socket, static_cast<std::uint64_t>(st.st_dev),
                    static_cast<std::uint64_t>(st.st_ino),
                    std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  // Held through the probe: concurrent callers wait for one probe.
  std::lock_guard lock(mu_);
  if (auto it = cache_.find(id); it != cache_.end()) return it->second;
  auto answer = probe_(socket);
  if (!answer.ok()) return false;
  cache_.emplace(id, *answer);
  return *answer;
}

std::shared_ptr<WatchSupport> NewWatchSupport(WatchSupport::Probe probe) {
  return std::make_shared<WatchSupport>(std::move(probe));
}

}  // namespace vantel::quillane_transport
