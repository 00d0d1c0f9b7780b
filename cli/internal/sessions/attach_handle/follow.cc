#include "cli/internal/sessions/attach_handle/follow.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "base/format.h"
#include "base/select.h"
#include "base/timer.h"
#include "cli/internal/routes/liveness/ping_watchdog.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "cli/internal/routes/pairing/pair_state.h"
#include "cli/internal/routes/ssh_tunnel/ssh_tunnel.h"
#include "core/protocol/auth.h"
#include "core/protocol/control.h"
#include "core/protocol/init_line.h"
#include "core/protocol/pty_frame.h"

namespace vantel::attach_handle {
namespace {

constexpr std::string_view kGapLine = "output between the last line and this one was lost (gateway ring evicted it)";
// The daemons whose offset prefix and keep-alive a raw follow relies on.
constexpr std::string_view kOffsetPrefixSince = "v0.1.23";

base::Clock& ClockOf(const FollowOpts& o) { return o.clock != nullptr ? *o.clock : base::DefaultClock(); }

bool Stopped(const StopMark& stop) {
  base::ChanStatus st = base::ChanStatus::kOk;
  (void)stop.TryRecv(&st);
  return st == base::ChanStatus::kClosed;
}

// One "reconnecting:" line: a failure to reach the daemon with the chain's
// explanation, a dropped stream with its own text.
void Report(const FollowOpts& o, const base::Error& err, bool explain) {
  if (o.err_out == nullptr) return;
  std::string line = explain && o.classify ? o.classify(err) : err.Text();
  const std::string prefix = o.program + ": ";
  if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
  while (!line.empty() && line.back() == '\n') line.pop_back();
  (void)o.err_out->Write("reconnecting: " + line + "\n");
}

// Reads items on a thread of its own into a channel, so the follow's
// thread can wait on them, its ticks and the stop at once.
template <class T>
class Pump {
 public:
  Pump(std::shared_ptr<base::Conn> conn, std::function<base::Result<T>(base::Conn&)> next)
      : conn_(std::move(conn)), items_(8) {
    thread_ = std::thread([conn = conn_, items = items_, next = std::move(next)] {
      for (;;) {
        base::Result<T> r = next(*conn);
        const bool failed = !r.ok();
        if (!items.Send(std::move(r)) || failed) break;
      }
    });
  }
  ~Pump() {
    (void)conn_->Close();
    items_.Close();
    if (thread_.joinable()) thread_.join();
  }
  const base::Chan<base::Result<T>>& items() const { return items_; }

 private:
  std::shared_ptr<base::Conn> conn_;
  base::Chan<base::Result<T>> items_;
  std::thread thread_;
};

}  // namespace

bool PermanentFollowFailure(const base::Error& err) {
  if (!err) return false;
  if (base::Is(err, kErrFollowRefused) || base::Is(err, protocol::kErrInvalidInitLine) ||
      base::Is(err, local_transport::ErrPermissionDenied)) {
    return true;
  }
  const pairing::PairState st = pairing::PairStateFor(err);
  return st == pairing::PairState::kPending || st == pairing::PairState::kNotPaired ||
         st == pairing::PairState::kUserRefused;
}

bool WaitOrStop(const StopMark& stop, base::Duration delay, base::Duration period, const std::function<void()>& tick,
                base::Clock& clock) {
  base::Timer timer(delay, clock);
  if (!tick || period <= base::Duration::zero()) {
    bool passed = false;
    base::Select sel;
    sel.OnRecv(timer.C(), [&](auto) { passed = true; });
    sel.OnRecv(stop, [&](auto) { passed = false; });
    sel.Wait();
    return passed;
  }
  base::Ticker ticker(period, clock);
  for (;;) {
    int which = -1;
    base::Select sel;
    sel.OnRecv(stop, [&](auto) { which = 0; });
    sel.OnRecv(timer.C(), [&](auto) { which = 1; });
    sel.OnRecv(ticker.C(), [&](auto) { which = 2; });
    sel.Wait();
    if (which == 0) return false;
    if (which == 1) return true;
    tick();
  }
}

base::Error LineEmitter::Write(std::string_view text) {
  if (text.empty()) return {};
  VANTEL_TRY(out_.Write(text));
  flushed_ = false;
  partial_ = text.back() != '\n';
  if (partial_) since_ = clock_.Steady();
  return {};
}

base::Error LineEmitter::Tick() {
  if (!partial_ || flushed_ || clock_.Steady() - since_ < delay_) return {};
  flushed_ = true;
  return out_.Write("\n");
}

base::Error LineEmitter::Close() {
  base::Error err;
  if (partial_ && !flushed_) err = out_.Write("\n");
  partial_ = false;
  flushed_ = false;
  return err;
}

base::Error ApplyChunk(const protocol::SessionFollowChunk& chunk, ChunkCommit& commit, LineEmitter& emitter,
                       const FollowOpts& opts) {
  if (chunk.gap && opts.err_out != nullptr) {
    (void)opts.err_out->Write(opts.program + ": " + std::string(kGapLine) + "\n");
  }
  if (!chunk.error.empty()) return base::Errorf("%w: %s", kErrFollowRefused, chunk.error);
  VANTEL_TRY(emitter.Write(chunk.text));
  // A chunk this long may be one piece of more output at the same offset,
  // or a piece of a stretch the daemon cut: resuming from its offset could
  // skip the rest. Only the offset before it is sure to have been printed.
  if (chunk.end || chunk.text.size() < kWholeChunkBelow) {
    commit.resume = chunk.offset;
  } else if (commit.seen && chunk.offset != commit.previous) {
    commit.resume = commit.previous;
  }
  commit.previous = chunk.offset;
  commit.seen = true;
  if (opts.backlog) opts.backlog->Append(chunk.text, chunk.offset);
  return {};
}

base::Result<bool> FollowText(std::string_view sid, std::int64_t tail, const OpenControlFn& open,
                              const FollowOpts& opts) {
  base::Clock& clock = ClockOf(opts);
  LineEmitter emitter(*opts.out, opts.idle, clock);
  struct CloseEmitter {
    LineEmitter& e;
    ~CloseEmitter() { (void)e.Close(); }
  } close_emitter{emitter};
  auto tick = [&] { (void)emitter.Tick(); };
  std::int64_t resume = 0;
  base::Duration delay = opts.base;
  const std::string id(sid);
  auto disconnected = [&] {
    if (opts.backlog) opts.backlog->MarkDisconnected();
  };
  for (;;) {
    if (Stopped(opts.stop)) return false;
    base::Result<std::shared_ptr<base::Conn>> conn = open();
    base::Error failure = conn.ok() ? base::Error() : conn.error();
    if (conn.ok()) {
      protocol::SessionFollowRequest req{.sid = id, .tail = tail, .follow = true, .from_offset = resume};
      (*conn)->SetWriteDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
      failure = protocol::WriteControl(**conn, protocol::kVerbSessionFollow, 1, req);
      (*conn)->SetWriteDeadline(base::Deadline{});
      if (failure) (void)(*conn)->Close();
    }
    if (failure) {
      // The follow did not open: the chain's own explanation says why.
      disconnected();
      if (Stopped(opts.stop)) return false;
      if (PermanentFollowFailure(failure)) return failure;
      Report(opts, failure, true);
      if (!WaitOrStop(opts.stop, delay, opts.period, tick, clock)) return false;
      delay = std::min(delay * 2, opts.max);
      continue;
    }
    if (opts.backlog) opts.backlog->MarkConnected();
    const std::int64_t opened_at = resume;
    ChunkCommit commit{.resume = resume};
    {
      Pump<protocol::SessionFollowChunk> pump(*conn, [](base::Conn& c) { return NextChunk(c); });
      base::Ticker ticker(opts.period, clock);
      for (;;) {
        std::optional<base::Result<protocol::SessionFollowChunk>> got;
        bool stop = false;
        base::Select sel;
        sel.OnRecv(opts.stop, [&](auto) { stop = true; });
        sel.OnRecv(pump.items(), [&](std::optional<base::Result<protocol::SessionFollowChunk>> c) { got = std::move(c); });
        sel.OnRecv(ticker.C(), [&](auto) { tick(); });
        sel.Wait();
        if (stop) {
          disconnected();
          return false;
        }
        if (!got) continue;
        if (!got->ok()) {
          // A stream over an ssh tunnel whose ssh died ends like one the
          // daemon closed: the tunnel tells which it was.
          failure = ssh_tunnel::Ended(**conn, got->error());
          break;
        }
        failure = ApplyChunk(**got, commit, emitter, opts);
        resume = commit.resume;
        if (failure) {
          disconnected();
          return failure;
        }
        if ((*got)->end) {
          disconnected();
          return true;
        }
      }
    }
    disconnected();
    // A stop may have cut the stream short (it ends the ssh tunnels): that
    // is the end asked for, not a failure to report.
    if (Stopped(opts.stop)) return false;
    if (PermanentFollowFailure(failure)) return failure;
    if (resume != opened_at) delay = opts.base;
    Report(opts, failure ? failure : base::Error::New("the follow stream ended"), false);
    if (!WaitOrStop(opts.stop, delay, opts.period, tick, clock)) return false;
    delay = std::min(delay * 2, opts.max);
  }
}

base::Result<bool> FollowRawLoop(const DialRawFn& dial, std::string_view sid, const FollowOpts& opts) {
  base::Clock& clock = ClockOf(opts);
  std::int64_t offset = 0;
  base::Duration delay = opts.base;
  const std::string id(sid);
  const base::Duration ping_every = opts.ping_every > base::Duration::zero() ? opts.ping_every : CurrentTiming().ping_period;
  for (;;) {
    if (Stopped(opts.stop)) return false;
    base::Error failure;
    base::Result<RawStream> dialled = dial();
    if (!dialled.ok()) {
      failure = dialled.error();
    } else {
      std::shared_ptr<base::Conn> conn = dialled->conn;
      const bool prefixed = protocol::ServerAtLeast(dialled->version, kOffsetPrefixSince);
      failure = protocol::EncodeInitLine(
          *conn, protocol::InitLine{.kind = "pty", .sid = id, .cols = 120, .rows = 40, .from_offset = offset});
      if (!failure) {
        Pump<protocol::PTYFrame> pump(conn, [](base::Conn& c) { return protocol::ReadPTYFrame(c); });
        // The keep-alive of a daemon that answers them: four pings without a
        // frame in between and the stream is dead, so it is closed (which
        // ends the pump) and dialled again.
        std::atomic<bool> dead{false};
        liveness::PingWatchdog watchdog(liveness::PingOn(conn), [&dead, conn](std::string_view) {
          dead = true;
          (void)conn->Close();
        });
        liveness::Stop attempt_over(0);
        std::thread keepalive;
        std::optional<base::Ticker> pinger;
        if (liveness::SupportsPingPong(dialled->version)) {
          pinger.emplace(ping_every, clock);
          keepalive = std::thread([&] { watchdog.Run(pinger->C(), attempt_over, liveness::Stop::Nil()); });
        }
        struct EndKeepalive {
          liveness::Stop& over;
          std::thread& t;
          ~EndKeepalive() {
            over.Close();
            if (t.joinable()) t.join();
          }
        } end_keepalive{attempt_over, keepalive};
        bool first_replay = true;
        for (;;) {
          std::optional<base::Result<protocol::PTYFrame>> got;
          bool stop = false;
          base::Select sel;
          sel.OnRecv(opts.stop, [&](auto) { stop = true; });
          sel.OnRecv(pump.items(), [&](std::optional<base::Result<protocol::PTYFrame>> f) { got = std::move(f); });
          sel.Wait();
          if (stop) return false;
          if (!got) continue;
          if (!got->ok()) {
            // A stream over an ssh tunnel whose ssh died ends like one the
            // daemon closed: the tunnel tells which it was.
            failure = dead ? base::Error::New("the terminal stream stopped answering keep-alives")
                           : ssh_tunnel::Ended(*conn, got->error());
            break;
          }
          watchdog.Touch();
          const protocol::PTYFrame& f = **got;
          if (f.type == protocol::pty::kReplayOutput || f.type == protocol::pty::kLiveOutput) {
            std::string_view payload = f.payload;
            if (f.type == protocol::pty::kReplayOutput && first_replay && prefixed &&
                payload.size() >= protocol::kReplayOffsetBytes) {
              std::int64_t at = 0;
              for (std::size_t i = 0; i < protocol::kReplayOffsetBytes; ++i) {
                at = (at << 8) | static_cast<unsigned char>(payload[i]);
              }
              offset = at;
              payload.remove_prefix(protocol::kReplayOffsetBytes);
            }
            if (f.type == protocol::pty::kReplayOutput) first_replay = false;
            if (!payload.empty()) {
              if (base::Error err = opts.out->Write(payload)) return err;
              offset += static_cast<std::int64_t>(payload.size());
            }
          } else if (f.type == protocol::pty::kClosed) {
            (void)protocol::WritePTYFrame(*conn, protocol::pty::kRelease,
                                          std::string(1, static_cast<char>(protocol::pty::kReleaseDone)));
            return true;
          }
        }
      }
      (void)conn->Close();
    }
    if (Stopped(opts.stop)) return false;
    if (PermanentFollowFailure(failure)) return failure;
    Report(opts, failure ? failure : base::Error::New("the terminal stream ended"), true);
    if (!WaitOrStop(opts.stop, delay, base::Duration::zero(), {}, clock)) return false;
    delay = std::min(delay * 2, opts.max);
  }
}

}  // namespace vantel::attach_handle
