#include "cli/app/attach/attach_stream.h"

#include "cli/app/attach/attach_copy_join.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_output.h"
#include "cli/app/session/carrier_fields.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/env_period.h"
#include "base/format.h"
#include "base/timer.h"
#include "cli/app/attach/attach_refresh.h"
#include "cli/app/attach/attach_repaint.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/liveness/liveness.h"
#include "cli/internal/routes/liveness/ping_watchdog.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/stream.h"
#include "core/protocol/auth.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::attach {

using session::WireSize;

namespace {

constexpr base::Duration kStreamLivenessQuiet = std::chrono::seconds(30);
constexpr base::Duration kStreamLivenessCheck = std::chrono::seconds(10);
constexpr base::Duration kBoxSettleMax = std::chrono::seconds(2);
constexpr base::Duration kBoxSettleStep = std::chrono::milliseconds(50);
constexpr base::Duration kBoxSettleQuiet = std::chrono::milliseconds(250);

std::int64_t StreamNowNanos(AttachSession& s) { return s.stream.clock->Now().UnixNano(); }

route::AuthState StreamRouteAuth(const client_auth::AuthState& a) {
  return route::AuthState{.user = a.user, .signers = a.signers, .origin = a.origin};
}

void StreamGo(AttachSession& s, std::function<void()> fn) {
  if (s.stream.hooks.go) {
    s.stream.hooks.go(std::move(fn));
    return;
  }
  std::thread(std::move(fn)).detach();
}

client_auth::AuthState StreamAuth(AttachSession& s) {
  std::shared_ptr<const client_auth::AuthState> a = CurrentAuth(s);
  return a ? *a : s.args.auth;
}

std::uint32_t PackSize(std::uint16_t cols, std::uint16_t rows) { return std::uint32_t{cols} << 16 | rows; }

void StreamRecordDropCause(AttachSession& s, std::string_view cause) {
  s.stream.drop_cause.store(std::make_shared<const std::string>(cause));
}

// The stream as its reader reads it: what was read ahead first, nothing once
// muted for a carrier switch.
class MutableStreamReader final : public base::Reader {
 public:
  MutableStreamReader(std::shared_ptr<MutableStream> ms, std::string head)
      : ms_(std::move(ms)), primed_(std::move(head), ms_->conn) {}
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (ms_->muted.load()) return StreamMuted();
    return primed_.Read(buf, n);
  }

 private:
  std::shared_ptr<MutableStream> ms_;
  PrimedReader primed_;
};

std::string TakePrimedHead(AttachSession& s, const std::shared_ptr<base::Conn>& conn) {
  std::lock_guard lk(s.stream.primed_mu);
  if (!s.stream.primed_conn || s.stream.primed_conn != conn) return {};
  s.stream.primed_conn = nullptr;
  return std::exchange(s.stream.primed_head, std::string());
}

// Sends what a reattach by hand held on the stream just installed, oldest
// first. Keys typed meanwhile still join the hold, so the hold goes only once
// it is empty and nothing typed can overtake what was held. Should a write
// fail, the rest waits for the stream after this one.
void FlushReattachHold(AttachSession& s, WriteBoundConn& conn) {
  for (;;) {
    std::vector<std::string> inputs;
    {
      std::lock_guard lk(s.stream.connMu);
      if (!s.stream.reattach_hold) return;
      if (s.stream.reattach_hold->inputs.empty()) {
        s.stream.reattach_hold = nullptr;
        return;
      }
      inputs.swap(s.stream.reattach_hold->inputs);
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (!protocol::WritePTYFrame(conn, protocol::pty::kInput, inputs[i])) continue;
      {
        std::lock_guard lk(s.stream.connMu);
        if (s.stream.reattach_hold) {
          std::vector<std::string>& later = s.stream.reattach_hold->inputs;
          later.insert(later.begin(), std::make_move_iterator(inputs.begin() + static_cast<std::ptrdiff_t>(i)),
                       std::make_move_iterator(inputs.end()));
          s.stream.reattach_hold->box_keys = true;
        }
      }
      (void)conn.Close();
      return;
    }
  }
}

}  // namespace

const base::Error& StreamMuted() {
  static const base::Error& err =
      base::Sentinel(std::string(build_channel::Names().Client) + ": stream muted for a carrier switch");
  return err;
}

bool CarrierHold::Take(std::uint8_t type, std::string_view payload) {
  if (overflow) {
    dropped += payload.size();
    return true;
  }
  if (size + payload.size() > kLimit) {
    overflow = true;
    dropped += payload.size();
    session::CarrierDiag("carrier hold overflow: later input dropped", {{"held", std::to_string(size)}});
    return true;
  }
  frames.push_back(HeldFrame{type, std::string(payload)});
  size += payload.size();
  return true;
}

PrimedReader::PrimedReader(std::string head, std::shared_ptr<base::Reader> rest)
    : head_(std::move(head)), rest_(std::move(rest)) {}

base::Result<std::size_t> PrimedReader::Read(char* buf, std::size_t n) {
  if (at_ < head_.size()) {
    const std::size_t take = std::min(n, head_.size() - at_);
    std::memcpy(buf, head_.data() + at_, take);
    at_ += take;
    if (at_ == head_.size()) {
      head_ = std::string();
      at_ = 0;
    }
    return take;
  }
  return rest_->Read(buf, n);
}

void StorePrimedHead(AttachSession& s, const std::shared_ptr<base::Conn>& conn, std::string head) {
  std::lock_guard lk(s.stream.primed_mu);
  s.stream.primed_conn = conn;
  s.stream.primed_head = std::move(head);
}

LiveFrameWatch::LiveFrameWatch(std::shared_ptr<base::Reader> stream, std::function<void()> on_live)
    : stream_(std::move(stream)), on_live_(std::move(on_live)) {}

base::Result<std::size_t> LiveFrameWatch::Read(char* buf, std::size_t n) {
  auto got = stream_->Read(buf, n);
  if (got.ok() && on_live_) Scan(buf, *got);
  return got;
}

void LiveFrameWatch::Scan(const char* p, std::size_t n) {
  while (n > 0 && on_live_) {
    if (payload_ > 0) {
      const std::size_t skip = std::min<std::size_t>(payload_, n);
      payload_ -= static_cast<std::uint32_t>(skip);
      p += skip;
      n -= skip;
      continue;
    }
    const std::size_t take = std::min(sizeof(header_) - filled_, n);
    std::memcpy(header_ + filled_, p, take);
    filled_ += take;
    p += take;
    n -= take;
    if (filled_ < sizeof(header_)) return;
    filled_ = 0;
    payload_ = (std::uint32_t{header_[1]} << 24) | (std::uint32_t{header_[2]} << 16) |
               (std::uint32_t{header_[3]} << 8) | std::uint32_t{header_[4]};
    if (header_[0] == protocol::pty::kLiveOutput || header_[0] == protocol::pty::kRepaintOutput) {
      auto fn = std::move(on_live_);
      on_live_ = nullptr;
      fn();
    }
  }
}

protocol::InitLine PtyInitLine(AttachSession& s, std::uint16_t cols, std::uint16_t rows) {
  NoteWireSize(s.stream.wire, cols, rows);
  NoteDrawnSize(s, cols, rows);
  s.stream.sent_size.store(PackSize(cols, rows));
  protocol::InitLine line;
  line.kind = "pty";
  line.demote_in_place = true;
  line.pane_role = true;
  line.sid = s.args.sid;
  line.cols = cols;
  line.rows = rows;
  line.from_offset = s.stream.consumed.load();
  line.reattach_screens = static_cast<std::uint8_t>(ReattachScreensFor(s, line.from_offset));
  // Write modes need a 0.5.0 daemon; older ones refuse the fields.
  if (protocol::ServerAtLeast(s.stream.daemon.Version(), "0.5.0")) {
    line.client_id = s.stream.wmode.client_id;
    line.auto_write = s.stream.wmode.auto_write;
  }
  ActiveAttachFeatures().AwayInitLine(s, line);
  return line;
}

protocol::InitLine AttachInitLine(AttachSession& s) {
  const WireSize size = CurrentWireSize(s);
  // A harness shown in place of the session is what every dial reattaches.
  if (std::optional<protocol::InitLine> line = ActiveAttachFeatures().streamInitLine(s, size.cols, size.rows)) {
    return std::move(*line);
  }
  return PtyInitLine(s, size.cols, size.rows);
}

base::Result<std::shared_ptr<base::Conn>> OpenPTY(AttachSession& s, const OpenOptions& opts) {
  std::shared_ptr<base::Conn> conn;
  base::Duration open_time{}, auth_time{};
  auto log_failure = [&](std::string_view cause, base::Duration init) {
    if (s.stream.events) s.stream.events->DialFailed(cause, open_time, auth_time, init);
  };
  if (s.stream.hooks.dial) {
    auto dialled = s.stream.hooks.dial();
    if (!dialled.ok()) {
      log_failure(conn_events::kDialOpenFailed, {});
      return dialled.error();
    }
    conn = *dialled;
  } else {
    relay_select::CarrierAsk ask;
    ask.fresh = opts.fresh;
    ask.wait = opts.wait;
    ask.abandon = opts.abandon;
    route::PhasedOpen opened = route::dialStream(s.args.socket, ask, kStreamDialLimit, StreamRouteAuth(StreamAuth(s)));
    open_time = opened.openTime;
    auth_time = opened.loginTime;
    s.auth.noteAuthRefusal(opened.error);  // what the reconnect status shows of a refused login
    if (opened.error) {
      const bool auth_failed = opened.opened && opened.loginTried;
      log_failure(!opened.opened ? conn_events::kDialNoRoute : auth_failed ? conn_events::kDialAuthFailed : conn_events::kDialOpenFailed, {});
      if (auth_failed && s.stream.hooks.refresh_auth) s.stream.hooks.refresh_auth();
      return opened.error;
    }
    conn = opened.stream;
    session::StoreCarrierStream(s.carrier, conn, opened.hello.carrierSession);
    s.stream.daemon.NoteHello(session::DaemonHello{.version = opened.hello.version,
                                                        .upload_root = opened.hello.uploadRoot,
                                                        .carrier_session = opened.hello.carrierSession,
                                                        .extensions = opened.hello.extensions,
                                                        .vudo_first = opened.hello.vudoFirst});
  }
  if (opts.at_init) opts.at_init();
  HoldPTYRows(s);
  const auto init_start = std::chrono::steady_clock::now();
  if (base::Error err = protocol::EncodeInitLine(*conn, AttachInitLine(s))) {
    (void)conn->Close();
    log_failure(conn_events::kDialInitFailed, std::chrono::steady_clock::now() - init_start);
    return err;
  }
  s.stream.init_line_at.store(StreamNowNanos(s));
  if (s.stream.events) s.stream.events->Dial(open_time, auth_time, std::chrono::steady_clock::now() - init_start);
  conn->SetDeadline(base::Deadline{});
  return conn;
}

void AttachStream(const std::shared_ptr<AttachSession>& s, std::shared_ptr<base::Conn> conn) {
  ActiveAttachFeatures().RearmCarrierWatch(s, conn);
  std::string head = TakePrimedHead(*s, conn);
  auto bound = std::make_shared<WriteBoundConn>(conn, kStreamWriteTimeout);
  if (const auto& guard = ActiveAttachFeatures().acpGuardWriter) {
    if (std::shared_ptr<base::Writer> through = guard(*s, conn)) bound->WriteThrough(std::move(through));
  }
  StartStartBudget(*s);
  s->stream.last_probe_ok.store(0);
  const std::int64_t now = StreamNowNanos(*s);
  s->stream.stream_attached_at.store(now);
  s->stream.stream_detached_at.store(0);
  s->stream.last_inbound_at.store(now);

  auto ms = std::make_shared<MutableStream>();
  ms->conn = bound;

  // A dead stream is closed; its reader then reports the drop.
  std::weak_ptr<WriteBoundConn> weak_conn = bound;
  std::weak_ptr<AttachSession> weak_s = s;
  auto on_dead = [weak_s, weak_conn](std::string_view cause) {
    if (auto sp = weak_s.lock()) StreamRecordDropCause(*sp, cause);
    if (auto c = weak_conn.lock()) (void)c->Close();
  };
  liveness::Watchdog::Probe probe = [weak_s](const liveness::Stop&) -> base::Error {
    auto sp = weak_s.lock();
    if (!sp) return base::Error();
    if (sp->stream.hooks.live_probe) return sp->stream.hooks.live_probe();
    if (sp->live_probe) return sp->live_probe();
    auto listed = route::listSessions(sp->args.socket, StreamRouteAuth(StreamAuth(*sp)));
    return listed.ok() ? base::Error() : listed.error();
  };
  ms->watchdog = std::make_shared<liveness::Watchdog>(kStreamLivenessQuiet, *s->stream.clock, probe, on_dead);
  StreamGo(*s, [dog = ms->watchdog, ms, done = s->stream.hooks.done, clock = s->stream.clock] {
    base::Ticker ticker(kStreamLivenessCheck, *clock);
    dog->Run(ticker.C(), ms->stopped, done);
    ticker.Stop();
  });

  AttachRepaintAsks(*s, bound.get());
  {
    std::lock_guard lk(s->stream.connMu);
    s->stream.pty_conn = bound;
    s->stream.connected = true;
  }
  s->stream.live_stream.store(ms);
  FlushReattachHold(*s, *bound);

  const std::string version = s->stream.daemon.Version();
  bool armed = false;
  if (liveness::SupportsPingPong(version)) {
    armed = true;
    // Keepalives take the write bound too, like every frame of the stream.
    liveness::PingWatchdog::SendPing send = [weak_conn](std::uint64_t seq) -> base::Error {
      std::shared_ptr<WriteBoundConn> c = weak_conn.lock();
      return c ? protocol::WritePing(*c, seq) : base::kClosed;
    };
    ms->ping = std::make_shared<liveness::PingWatchdog>(std::move(send), on_dead);
    const base::Duration period = base::PeriodFromEnv(kPingPeriodEnv, liveness::kPingPeriod);
    StreamGo(*s, [ping = ms->ping, ms, done = s->stream.hooks.done, clock = s->stream.clock, period] {
      base::Ticker ticker(period, *clock);
      ping->Run(ticker.C(), ms->stopped, done);
      ticker.Stop();
    });
  }
  s->stream.link.store(std::make_shared<const StreamLink>(StreamLink{version, armed ? "armed" : "off"}));

  StreamGo(*s, [s, ms, head = std::move(head)]() mutable {
    LiveFrameWatch watch(std::make_shared<MutableStreamReader>(ms, std::move(head)),
                         [sp = s.get()] { EndStartBudget(*sp); });
    if (s->stream.hooks.reader) s->stream.hooks.reader(s, ms, watch);
    ms->stopped.Close();
  });
}

base::Error FirstAttach(const std::shared_ptr<AttachSession>& s) {
  ActiveAttachFeatures().ArmClientPaint(*s);
  ArmKeepRows(*s);
  ActiveAttachFeatures().KeepFirstOpenLines(*s);
  ShowConnectingBox(*s, /*measure=*/true);
  auto conn = DialStream(*s, OpenOptions{});
  if (!conn.ok()) {
    conn = ReconnectAfterFailedOpen(s);
    if (!conn.ok()) return conn.error();
  }
  ReconcileConnecting(*s);
  s->stream.history_screens_due.store(ActiveAttachFeatures().PickedHistoryDue().exchange(0) != 0);
  AttachStream(s, std::move(*conn));
  WaitBoxSettle(*s);
  const WireSize now = CurrentWireSize(*s);
  if (PackSize(now.cols, now.rows) != s->stream.sent_size.load()) BroadcastRemoteSize(*s);
  ActiveAttachFeatures().ShowCreateNote(*s);
  return base::Error();
}

void WaitBoxSettle(AttachSession& s) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < kBoxSettleMax) {
    if (!s.stream.hooks.done.IsNil() && s.stream.hooks.done.Closed()) return;
    // A stream that ended has nothing more to settle: its drop, waiting for
    // the run, is handled at once rather than after the quiet.
    if (s.run.drop.Len() > 0) return;
    const std::int64_t last = s.stream.last_output_at.load();
    if (last != 0 && StreamNowNanos(s) - last >= std::chrono::nanoseconds(kBoxSettleQuiet).count()) return;
    std::this_thread::sleep_for(kBoxSettleStep);
  }
}

void CloseConn(AttachSession& s) {
  std::shared_ptr<WriteBoundConn> conn;
  {
    std::lock_guard lk(s.stream.connMu);
    conn = std::move(s.stream.pty_conn);
    s.stream.pty_conn = nullptr;
    s.stream.connected = false;
  }
  CancelPendingRefresh(s);
  if (conn) (void)conn->Close();
}

void BeginReattachHold(AttachSession& s) {
  std::lock_guard lk(s.stream.connMu);
  if (!s.stream.reattach_hold) s.stream.reattach_hold = std::make_shared<ReattachHold>();
}

bool ReattachHoldsKeys(AttachSession& s) {
  std::lock_guard lk(s.stream.connMu);
  return s.stream.reattach_hold && !s.stream.reattach_hold->box_keys;
}

bool HandReattachKeysToBox(AttachSession& s) {
  std::lock_guard lk(s.stream.connMu);
  if (!s.stream.reattach_hold || s.stream.reattach_hold->box_keys) return false;
  s.stream.reattach_hold->box_keys = true;
  return true;
}

void WritePTY(AttachSession& s, std::uint8_t type, std::string_view payload) {
  std::shared_ptr<WriteBoundConn> conn;
  bool connected = false;
  {
    std::lock_guard lk(s.stream.connMu);
    if (s.stream.carrier_hold && s.stream.carrier_hold->Take(type, payload)) return;
    if (s.stream.reattach_hold && type == protocol::pty::kInput) {
      s.stream.reattach_hold->inputs.emplace_back(payload);
      return;
    }
    conn = s.stream.pty_conn;
    connected = s.stream.connected;
  }
  if (!connected || !conn) return;
  if (protocol::WritePTYFrame(*conn, type, payload)) (void)conn->Close();
}

void SendInput(AttachSession& s, std::string_view bytes) { WritePTY(s, protocol::pty::kInput, bytes); }

void SendResize(AttachSession& s, std::uint16_t cols, std::uint16_t rows) {
  auto conn = CurrentConn(s);
  if (!conn || !IsConnected(s)) return;
  NoteWireSize(s.stream.wire, cols, rows);
  NoteDrawnSize(s, cols, rows);
  s.stream.sent_size.store(PackSize(cols, rows));
  if (protocol::WriteResize(*conn, cols, rows)) (void)conn->Close();
}

bool IsConnected(AttachSession& s) {
  std::lock_guard lk(s.stream.connMu);
  return s.stream.connected;
}

DirectConn DirectPTYConn(AttachSession& s) {
  std::lock_guard lk(s.stream.connMu);
  CarrierHold* hold = s.stream.carrier_hold.get();
  if (hold && !hold->target) {
    hold->size_owed = true;
    return DirectConn{nullptr, true};
  }
  return DirectConn{s.stream.connected ? s.stream.pty_conn : nullptr, false};
}

std::shared_ptr<WriteBoundConn> CurrentConn(AttachSession& s) {
  std::lock_guard lk(s.stream.connMu);
  CarrierHold* hold = s.stream.carrier_hold.get();
  if (hold && !hold->target) {
    hold->size_owed = true;
    return nullptr;
  }
  return s.stream.pty_conn;
}

void AdvanceConsumedOffset(AttachSession& s, std::int64_t n) {
  if (n > 0) s.stream.consumed.fetch_add(n);
  // The history cache's fill starts after the first consumed output; the
  // cache itself comes with the history pager.
  s.stream.history_fill_due.exchange(false);
}

void StartStartBudget(AttachSession& s) {
  std::int64_t zero = 0;
  s.stream.start_budget_at.compare_exchange_strong(zero, StreamNowNanos(s));
}

void EndStartBudget(AttachSession& s) { s.stream.start_budget_at.store(0); }

WireSize LocalTerminalSize(AttachSession& s) {
  WireSize term;
  if (s.stream.hooks.terminal_size) {
    term = s.stream.hooks.terminal_size();
  } else {
    auto [cols, rows] = ActiveAttachSteps().term_size();
    term = WireSize{static_cast<std::uint16_t>(std::clamp(cols, 0, 65535)),
                    static_cast<std::uint16_t>(std::clamp(rows, 0, 65535))};
  }
  if (term.cols == 0 || term.rows == 0) term = WireSize{80, 24};
  return term;
}

session::RowsLayout WireLayout(AttachSession& s) {
  session::RowsLayout layout;
  layout.trell = s.trell_mode;
  layout.nested = s.stream.hooks.nested && s.stream.hooks.nested();
  // The dock strip keeps the box's rows from the remote.
  layout.dock_enabled = s.composer.dock.enabled.load();
  layout.dock_input_rows = s.composer.dock.input_rows.load();
  return layout;
}

WireSize CurrentWireSize(AttachSession& s) {
  const WireSize term = LocalTerminalSize(s);
  return WireSizeFor(term.cols, term.rows, WireLayout(s), s.stream.wire);
}

void BroadcastRemoteSize(AttachSession& s, int owed) {
  auto conn = CurrentConn(s);
  if (!conn || !IsConnected(s)) return;
  const WireSize size = CurrentWireSize(s);
  const std::uint16_t rows = owed < size.rows ? static_cast<std::uint16_t>(size.rows - std::max(owed, 0)) : 1;
  s.stream.sent_size.store(PackSize(size.cols, rows));
  if (WriteOwedSize(*conn, /*writing=*/true, size, owed, s.stream.wire)) (void)conn->Close();
}

void ArmKeepRows(AttachSession& s) { s.stream.wire.keep_on.store(s.cfg.KeepRowsEnabled()); }

void HoldPTYRows(AttachSession& s) {
  if (!s.stream.wire.keep_on.load()) return;
  const WireSize term = LocalTerminalSize(s);
  session::RowsLayout layout;
  layout.trell = s.trell_mode;
  layout.nested = s.stream.hooks.nested && s.stream.hooks.nested();
  std::uint32_t rows =
      static_cast<std::uint32_t>(session::WireRows(term.rows, s.stream.wire.remote_alt.load(), layout));
  if (s.list_own) {
    auto listed = s.list_own();
    if (listed.ok()) {
      for (const protocol::SessionInfo& info : *listed) {
        if (info.sid == s.args.sid && info.rows > 0) rows = info.rows;
      }
    }
  }
  s.stream.wire.keep_rows.store(rows);
}

void OnWindowChange(AttachSession& s) {
  BroadcastRemoteSize(s);
  // A terminal that changes size resets its scroll region.
  AssertAltReserveRegion(s);
}

int AltReserveRows(AttachSession& s) { return AltReserveRows(s, s.stream.wire.remote_alt.load()); }

int AltReserveRows(AttachSession& s, bool alternate) {
  // The dock keeps its rows itself, a nested client and a trell block draw
  // on every row, and kept rows paint a crop of their own.
  if (!alternate || s.trell_mode || s.composer.dock.enabled.load() ||
      s.nested_active.load() || (s.stream.wire.keep_on.load() && s.stream.wire.keep_rows.load() != 0)) {
    return 0;
  }
  const int rows = LocalTerminalSize(s).rows;
  const int wire = session::WireRows(rows, /*alternate=*/true, session::RowsLayout{});
  return wire < rows ? wire : 0;
}

std::string AltReserveRegion(AttachSession& s) {
  const int rows = AltReserveRows(s);
  if (rows <= 0) return {};
  return base::Sprintf("\x1b" "7\x1b[1;%dr\x1b" "8", rows);
}

void AssertAltReserveRegion(AttachSession& s) {
  // A full-screen view or the lock screen has the whole screen; its leave
  // sets the region again.
  if (s.pager_open.load() || s.suppress.load()) return;
  const std::string region = AltReserveRegion(s);
  if (region.empty()) return;
  std::lock_guard lk(s.stdout_mu);
  WriteThrough(s, region);
}

}  // namespace vantel::app::attach
