/*
 * Keeps one terminal on one harness over as many streams as it takes. Run wraps Session in raw
 * mode, Session holds the key reader and the window-change channel, and ConnectLoop calls Attempt
 * until the attach is detached, closed, refused or given up. Within an Attempt a reader thread
 * prints frames while Pump, on the calling thread, handles keys, sizes and roles. The reader moves
 * offset_ and sets opened_ and fresh_; the loop uses them only after joining it, and offset_ lets
 * the next stream go on where the last one stopped.
 */
#include "cli/app/harness_attach/harness_attach_loop.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <variant>

#include "base/env_period.h"
#include "base/format.h"
#include "base/select.h"
#include "base/timer.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/internal/sessions/attach_handle/follow.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/sessions/exec_run/exec_run.h"
#include "cli/internal/routes/liveness/ping_watchdog.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/harnesses/harness_client/errors.h"
#include "cli/internal/harnesses/harness_text/harness_text.h"
#include "core/protocol/frame.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::harness_attach {
namespace {

constexpr const char* kGiveUpEnv = "VANTEL_TEST_HARNESS_GIVE_UP_MS";
// The reasons a stream closes for in the ordinary run of things.
constexpr std::string_view kOrdinaryReasons[] = {"exited", "shell exited", "closed", "idle", "detached",
                                                 "superseded"};

// Most significant byte first, so a tail of 1, 2 reads as 258. The caller makes sure that eight
// bytes are there.
int64_t BigEndian64(std::string_view b) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(b[i]);
  return static_cast<int64_t>(v);
}

}  // namespace

// The function is made once and never freed, so it stays usable while the process exits; the
// reference lets a caller put another in its place.
TerminalFn& HarnessAttachTerminal() {
  static TerminalFn* fn = new TerminalFn([] { return Terminal{STDIN_FILENO, STDOUT_FILENO}; });
  return *fn;
}

PingTickerFn& HarnessAttachPingTicker() {
  static PingTickerFn* fn = new PingTickerFn([] {
    auto ticker = std::make_shared<base::Ticker>(
        base::PeriodFromEnv(app::attach::kPingPeriodEnv, liveness::kPingPeriod));
    // The stop function shares the ticker, which therefore lives as long as the PingTicker that
    // carries it.
    return PingTicker{ticker->C(), [ticker] { ticker->Stop(); }};
  });
  return *fn;
}

Backoff& HarnessAttachBackoff() {
  static Backoff* b = new Backoff{.give_up = base::PeriodFromEnv(kGiveUpEnv, 90 * base::kSecond)};
  return *b;
}

// Gives the wait before the next dial, or nothing once a run of failures has lasted give_up. A run
// starts at the first failure and starts again after a stream that brought a frame. With a first
// wait of 1 s and a largest of 5 s, the waits are 1, 2, 4, 5 and 5 s.
std::optional<base::Duration> ReconnectPlan::AfterFailure(bool fresh) {
  const base::SteadyTime now = clock_.Steady();
  if (fresh || !since_) {
    since_ = now;
    delay_ = b_.first;
  }
  if (now - *since_ >= b_.give_up) return std::nullopt;
  const base::Duration d = delay_;
  delay_ = std::min(2 * delay_, b_.largest);
  return d;
}

// Gives nothing for a harness in another state, which tells AfterDrop to retry and ClosedLine to
// fall back on the stream's own reason.
std::optional<std::string> HarnessEndLine(std::string_view ref, const protocol::HarnessInfo& info) {
  const std::string clean = display_text::Clean(ref);
  if (info.state == "exited" && info.exit_code) return base::Sprintf("%s exited (code %d)", clean, *info.exit_code);
  if (info.state == "exited") return clean + " exited";
  if (info.state == "interrupted") return clean + " interrupted";
  return std::nullopt;
}

std::pair<uint16_t, uint16_t> HarnessAttachSize(int fd) {
  base::Result<terminal_io::WinSize> ws = terminal_io::Size(fd);
  // A terminal may report no size or a size of zero; 80 by 24 stands in for both. The cap below
  // matters because the sizes are 16 bits wide: 65536 would otherwise turn into 0.
  if (!ws.ok() || ws->cols <= 0 || ws->rows <= 0) return {80, 24};
  return {static_cast<uint16_t>(std::min(ws->cols, 0xFFFF)), static_cast<uint16_t>(std::min(ws->rows, 0xFFFF))};
}

// The parts of one stream that its reader, watchdog and pump share.
struct HarnessAttach::Stream {
  std::unique_ptr<harness_client::AttachConn> conn;
  std::shared_ptr<app::attach::WriteBoundConn> bound;
  std::unique_ptr<protocol::LockedWriter> writer;
  std::unique_ptr<liveness::PingWatchdog> watchdog;
  // One slot of room lets the reader leave its end and finish even when Pump has already returned,
  // so that joining it cannot hang.
  base::Chan<AttachEnd> ends{1};
  // No room here: the reader waits until Pump takes the role, or until stop is closed.
  base::Chan<bool> roles{0};
  liveness::Stop stop{0};
  std::atomic<bool> silent{false};  // the watchdog closed it
};

HarnessAttach::HarnessAttach(const harness_client::Client& client, std::string ref, Terminal term,
                             unsigned char detach, bool view, bool acp)
    : client_(client), ref_(std::move(ref)), term_(term), out_(term.out_fd), keys_(detach), view_(view || acp) {
  // The renderer's presence is what marks an ACP attach from here on; such an attach is view only
  // whatever the flag said.
  if (acp) acp_ = std::make_unique<ACPAttach>();
}

base::Error HarnessAttach::Run(const base::Context& ctx) {
  VANTEL_ASSIGN_OR_RETURN(std::function<void()> restore, EnterHarnessTerminal(term_.in_fd, out_));
  // An error is kept here, not returned at once, because the restore has to run first. The end
  // line or the error then shows on the normal screen.
  base::Result<std::string> line = Session(ctx);
  restore();
  if (base::Error interrupted = exec_run::InterruptedBy(ctx)) return interrupted;
  if (!line.ok()) return line.error();
  return out_.Write(*line + "\n");
}

base::Result<std::string> HarnessAttach::Session(const base::Context& ctx) {
  VANTEL_ASSIGN_OR_RETURN(input_, HarnessInput::Start(term_.in_fd));
  winch_ = terminal_io::WinchChan();
  std::tie(cols_, rows_) = HarnessAttachSize(term_.out_fd);
  // The result waits until the reader is stopped. A reader still running after the restore would
  // take keys typed for the shell.
  base::Result<std::string> line = ConnectLoop(ctx);
  terminal_io::StopWinch(winch_);
  input_->Stop();
  return line;
}

base::Result<std::string> HarnessAttach::ConnectLoop(const base::Context& ctx) {
  ReconnectPlan plan(HarnessAttachBackoff(), base::DefaultClock());
  const std::string detached = "detached from " + display_text::Clean(ref_);
  while (true) {
    AttachEnd end = Attempt(ctx);
    if (end.detached) return detached;
    // A cancelled context ends Pump with an error, which without this check would be taken for a
    // lost stream and dialled again.
    if (ctx.Err()) return ctx.Err();
    if (end.closed) return ClosedLine(end.reason);
    DropVerdict verdict = AfterDrop(end.err);
    if (!verdict.retry) {
      if (verdict.err) return verdict.err;
      return verdict.line;
    }
    // fresh_ tells whether the attempt that just ended received a frame, which starts the give-up
    // time anew.
    std::optional<base::Duration> delay = plan.AfterFailure(fresh_);
    // A dial that failed gets the chain's diagnosis; a stream that was up
    // and then failed says so, the daemon having answered its dial.
    const std::string cause = end.silent ? "the stream stopped answering keep-alives"
                              : end.cut  ? "the stream was cut (" + end.err.Text() + ")"
                                         : verb_kit::ClassifyChainError(end.err);
    if (!delay) {
      return harness_client::NewHintError(base::Sprintf("gave up reconnecting after %s: %s",
                                                        base::FormatDuration(HarnessAttachBackoff().give_up), cause));
    }
    (void)out_.Write("reconnecting: " + display_text::Clean(cause) + "\r\n");
    if (WaitBackoff(ctx, *delay)) return detached;
  }
}

// Chooses between an error, an end line and another dial. Before the first frame of the attach no
// failure is retried; after it, retries stop only for a permanent failure, a refusal or a harness
// that has ended.
HarnessAttach::DropVerdict HarnessAttach::AfterDrop(const base::Error& err) {
  // A first stream closed before its first byte reads as an older daemon;
  // one that answers the harness's status has harness verbs, and its own
  // refusal there ("harness not found") is the reason.
  if (!opened_) {
    if (base::Is(err, harness_client::kErrTooOld)) {
      base::Result<protocol::HarnessInfo> info = client_.Status(ref_);
      if (!info.ok() && base::As<harness_client::RefusalError>(info.error()) != nullptr) return {.err = info.error()};
    }
    return {.err = err};
  }
  if (attach_handle::PermanentFollowFailure(err)) return {.err = err};
  // Once a stream has been up, this error alone does not end the attach; the status call decides.
  // The same error or a refusal there is final, any other failure is retried, and an ended harness
  // gives its end line.
  if (base::Is(err, harness_client::kErrTooOld)) {
    base::Result<protocol::HarnessInfo> info = client_.Status(ref_);
    if (!info.ok()) {
      const base::Error& e = info.error();
      if (base::Is(e, harness_client::kErrTooOld) || base::As<harness_client::RefusalError>(e) != nullptr) {
        return {.err = e};
      }
      return {.retry = true};
    }
    if (std::optional<std::string> line = HarnessEndLine(ref_, *info)) return {.line = *line};
  }
  return {.retry = true};
}

// Waits out the delay with the keyboard still read, so the detach key works between streams; other
// keys typed meanwhile are dropped. True means detached. A timeout and a cancelled context both
// give false.
bool HarnessAttach::WaitBackoff(const base::Context& ctx, base::Duration delay) {
  base::Timer timer(delay);
  bool detached = false;
  bool done = false;
  while (!done) {
    base::Select sel;
    sel.OnRecv(ctx.Done(), [&](auto) { done = true; });
    sel.OnRecv(timer.C(), [&](auto) { done = true; });
    // No stream is there to tell, so the new size is only remembered for the next dial.
    sel.OnRecv(winch_, [&](std::optional<int>) { std::tie(cols_, rows_) = HarnessAttachSize(term_.out_fd); });
    sel.OnRecv(input_->chunks(), [&](std::optional<std::string> chunk) {
      if (!chunk || keys_.ScanChunk(*chunk).detach) detached = done = true;
    });
    sel.Wait();
  }
  timer.Stop();
  return detached;
}

// Runs one stream from its dial to the end of its threads. A failed dial returns without cut set,
// which is how ConnectLoop tells it from a stream that was up.
AttachEnd HarnessAttach::Attempt(const base::Context& ctx) {
  fresh_ = false;
  if (acp_) acp_->Restart(out_);
  base::Result<std::unique_ptr<harness_client::AttachConn>> dialled =
      client_.Attach(ref_, cols_, rows_, offset_, view_);
  if (!dialled.ok()) return {.err = dialled.error()};
  Stream st;
  st.conn = std::move(*dialled);
  st.bound = std::make_shared<app::attach::WriteBoundConn>(st.conn->conn(), app::attach::kStreamWriteTimeout);
  st.writer = std::make_unique<protocol::LockedWriter>(*st.bound);
  PingTicker ticker = HarnessAttachPingTicker()();
  // Against a daemon that does not answer pings, the watchdog would take a healthy stream for a
  // silent one, so none is started.
  const bool pings = liveness::SupportsPingPong(st.conn->hello().Version);
  std::thread watchdog;
  if (pings) {
    st.watchdog = std::make_unique<liveness::PingWatchdog>(
        [&st](uint64_t seq) { return protocol::WritePing(*st.writer, seq); },
        [&st](std::string_view) {
          // Set before the close, because the close makes the reader fail and the flag has to be
          // there to explain it.
          st.silent.store(true);
          (void)st.conn->Close();
        });
    watchdog = std::thread([&] { st.watchdog->Run(ticker.ticks, st.stop, liveness::Stop::Nil()); });
  }
  std::thread reader([&] { (void)st.ends.Send(Read(st)); });
  AttachEnd end = Pump(ctx, st);
  // The order matters: stop frees the watchdog and a reader that is handing over a role, and the
  // close frees a reader waiting for a frame. Both threads use st, which lives in this call, so
  // both are joined before it returns.
  st.stop.Close();
  (void)st.conn->Close();
  reader.join();
  if (watchdog.joinable()) watchdog.join();
  ticker.stop();
  if (end.err) {
    end.cut = true;
    end.silent = st.silent.load();
  }
  return end;
}

// The reader thread's loop. It prints output itself, passes roles to Pump, and its return value
// becomes the stream's end.
AttachEnd HarnessAttach::Read(Stream& st) {
  bool first = true;
  // One frame's storage for the whole stream: live output is a run of
  // frames of much the same size, and each reuses the last one's room.
  protocol::PTYFrame frame;
  while (true) {
    if (base::Error err = protocol::ReadPTYFrameInto(*st.conn, frame)) return {.err = err};
    opened_ = fresh_ = true;
    if (st.watchdog) st.watchdog->Touch();
    if (acp_) acp_->Announce(out_, ref_);
    switch (frame.type) {
      case protocol::pty::kReplayOutput: {
        std::string_view payload = frame.payload;
        // The first replay frame begins with the offset of its output. An offset of 100 followed
        // by 20 bytes of terminal output leaves offset_ at 120, and the next dial asks from there.
        if (first && payload.size() >= protocol::kReplayOffsetBytes) {
          offset_ = BigEndian64(payload);
          payload.remove_prefix(protocol::kReplayOffsetBytes);
        }
        first = false;
        Render(payload);
        break;
      }
      case protocol::pty::kLiveOutput:
        Render(frame.payload);
        break;
      case protocol::pty::kClosed: {
        base::Result<std::string> reason = protocol::DecodeClosed(frame.payload);
        // The release is written before returning, as Attempt closes the connection once the end
        // has reached Pump.
        const char done = static_cast<char>(protocol::pty::kReleaseDone);
        (void)protocol::WritePTYFrame(*st.writer, protocol::pty::kRelease, std::string_view(&done, 1));
        return {.closed = true, .reason = reason.ok() ? *reason : std::string()};
      }
      case protocol::pty::kPaneRole: {
        base::Result<bool> writer = protocol::DecodeRole(frame.payload);
        if (!writer.ok()) break;
        bool sent = false;
        base::Select sel;
        sel.OnSend(st.roles, *writer, [&](bool ok) { sent = ok; });
        sel.OnRecv(st.stop, [](auto) {});
        sel.Wait();
        // Pump has already ended with an answer of its own, so this empty end is never looked at.
        if (!sent) return {};
        break;
      }
      default:
        break;
    }
  }
}

void HarnessAttach::Render(std::string_view bytes) {
  if (acp_) {
    // For an ACP harness the offset counts whole lines. A partial line is not counted, so the next
    // stream sends it again.
    offset_ += acp_->Render(out_, bytes);
    return;
  }
  (void)out_.Write(guard_.Pass(bytes, guarded_));
  // Counts the bytes as received, not as guard_ wrote them, to stay in step with the offsets the
  // daemon sends.
  offset_ += static_cast<int64_t>(bytes.size());
}

// Handles one event a turn until one of them sets the end. The role starts at 0 with each stream,
// not yet told, and becomes 1 for the writer or 2 for a viewer.
AttachEnd HarnessAttach::Pump(const base::Context& ctx, Stream& st) {
  int role = 0;
  std::optional<AttachEnd> end;
  while (!end) {
    base::Select sel;
    sel.OnRecv(input_->chunks(), [&](std::optional<std::string> chunk) {
      // A closed queue means standard input has ended or failed, and that counts as detaching.
      if (!chunk || Feed(st, *chunk, role)) end = AttachEnd{.detached = true};
    });
    sel.OnRecv(winch_, [&](std::optional<int>) { Resize(st); });
    sel.OnRecv(st.roles, [&](std::optional<bool> writer) {
      if (writer) role = OnRole(*writer);
    });
    sel.OnRecv(st.ends, [&](std::optional<AttachEnd> e) { end = e ? std::move(*e) : AttachEnd{}; });
    sel.OnRecv(ctx.Done(), [&](auto) { end = AttachEnd{.err = ctx.Err()}; });
    sel.Wait();
  }
  return std::move(*end);
}

// Keys typed before the detach key in the same chunk are still sent: with Ctrl+Q as that key,
// "ab", Ctrl+Q, "cd" sends "ab" and returns true.
bool HarnessAttach::Feed(Stream& st, std::string_view chunk, int role) {
  AttachKeys::Scan scan = keys_.ScanChunk(chunk);
  if (acp_) {
    if (!scan.pass.empty()) acp_->RefuseKeys(out_);
  } else if (!view_) {
    // Without the writer role only the take chord has an effect and other keys are dropped. Keys
    // typed before any role has arrived are sent.
    if (role == 2) {
      if (scan.take) (void)protocol::WriteTake(*st.writer);
    } else if (!scan.pass.empty()) {
      (void)protocol::WritePTYFrame(*st.writer, protocol::pty::kInput, scan.pass);
    }
  }
  return scan.detach;
}

// Turns the frame's flag into Pump's role number. The notice costs a status call for the writer's
// name, so neither is made in a view only attach.
int HarnessAttach::OnRole(bool writer) {
  if (writer) return 1;
  if (!view_) {
    (void)out_.Write(base::Sprintf("view only · %s — %s holds the writer role\r\n", display_text::Clean(ref_),
                                   WriterName()));
  }
  return 2;
}

std::string HarnessAttach::WriterName() {
  base::Result<protocol::HarnessInfo> info = client_.Status(ref_);
  if (!info.ok() || !info->writer) return "another device";
  return harness_text::HarnessWriterText(*info);
}

void HarnessAttach::Resize(Stream& st) {
  const auto [cols, rows] = HarnessAttachSize(term_.out_fd);
  // A window change that leaves the size as it was sends nothing. A viewer keeps the new size for
  // its next dial but does not resize the harness.
  if (cols == cols_ && rows == rows_) return;
  cols_ = cols;
  rows_ = rows;
  if (!view_) (void)protocol::WriteResize(*st.writer, cols, rows);
}

// A reason outside the ordinary list becomes an error. For the others the harness's state is
// preferred to the reason: an exit with code 3 reads "exited (code 3)", while a running harness
// whose stream closed as idle reads "closed (idle)".
base::Result<std::string> HarnessAttach::ClosedLine(const std::string& reason) {
  if (std::find(std::begin(kOrdinaryReasons), std::end(kOrdinaryReasons), reason) == std::end(kOrdinaryReasons)) {
    return harness_client::NewHintError(reason);
  }
  base::Result<protocol::HarnessInfo> info = client_.Status(ref_);
  if (info.ok()) {
    if (std::optional<std::string> line = HarnessEndLine(ref_, *info)) return *line;
  }
  return base::Sprintf("%s closed (%s)", display_text::Clean(ref_), display_text::Clean(reason));
}

}  // namespace vantel::app::harness_attach
