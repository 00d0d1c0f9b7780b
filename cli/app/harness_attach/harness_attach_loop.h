// The harness attach itself: the terminal's bytes to and from one harness
// stream, the writer role, keep-alives, and the reconnects of a dropped
// stream from the output already shown.
//
// The verb's thread runs the reconnect loop, the pump of each stream and the
// waits between them; the stdin reader and, per stream, the frame reader and
// the ping watchdog run on threads of their own, and each stream's threads
// are joined before its attempt returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/io.h"
#include "base/timefmt.h"
#include "cli/app/harness_attach/harness_attach_acp.h"
#include "cli/app/harness_attach/harness_attach_input.h"
#include "cli/app/harness_attach/harness_attach_keys.h"
#include "cli/internal/harnesses/harness_client/harness_client.h"
#include "cli/internal/terminal/title_guard/title_guard.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "core/protocol/harness.h"

namespace vantel::app::harness_attach {

// The terminal the attach runs on: standard input and standard output.
struct Terminal {
  int in_fd = 0;
  int out_fd = 1;
};
using TerminalFn = std::function<Terminal()>;
// Called once per run.
TerminalFn& HarnessAttachTerminal();

// The ticks of a stream's ping watchdog and the stop of their ticker.
struct PingTicker {
  base::Chan<base::Time> ticks;
  std::function<void()> stop;
};
using PingTickerFn = std::function<PingTicker()>;
// Called once per stream; every 15 s by default (VANTEL_TEST_PING_MS shortens it).
PingTickerFn& HarnessAttachPingTicker();

// The waits between attempts: the first delay, doubled up to the largest,
// and the span without a working stream after which the attach gives up.
struct Backoff {
  base::Duration first = 500 * base::kMillisecond;
  base::Duration largest = 8 * base::kSecond;
  base::Duration give_up = 90 * base::kSecond;
};
// VANTEL_TEST_HARNESS_GIVE_UP_MS shortens the give-up span.
Backoff& HarnessAttachBackoff();

// The reconnect rules over a clock: a stream that read a frame starts a new
// window and a new delay series at its next drop; attempts that read
// nothing share one window.
class ReconnectPlan {
 public:
  ReconnectPlan(const Backoff& b, base::Clock& clock) : b_(b), clock_(clock) {}
  // After an attempt that failed (fresh: it read a frame): the delay before
  // the next, or nothing when the window has lasted the give-up span.
  std::optional<base::Duration> AfterFailure(bool fresh);

 private:
  Backoff b_;
  base::Clock& clock_;
  std::optional<base::SteadyTime> since_;
  base::Duration delay_{};
};

// How one stream ended.
struct AttachEnd {
  bool detached = false;  // the detach key, or the end of standard input
  bool closed = false;    // the daemon's closed frame, with its reason
  std::string reason;
  base::Error err;        // why the stream failed
  bool cut = false;       // err ended a stream that was open, not its dial
  bool silent = false;    // the stream was closed for not answering its pings
};

// The line of a harness that has ended ("<ref> exited (code 1)", "<ref>
// exited", "<ref> interrupted"), or nothing while it runs.
std::optional<std::string> HarnessEndLine(std::string_view ref, const protocol::HarnessInfo& info);
// The window size of fd; 80 x 24 when it cannot be read or is 0.
std::pair<uint16_t, uint16_t> HarnessAttachSize(int fd);

// One run of the verb, owned by its thread.
class HarnessAttach {
 public:
  HarnessAttach(const harness_client::Client& client, std::string ref, Terminal term, unsigned char detach,
                bool view, bool acp);

  // The terminal in raw mode on the alternate screen, the session, the
  // terminal restored, then the line on standard output. A cancelled ctx
  // is the interrupt of its signal.
  base::Error Run(const base::Context& ctx);

  // The stdin reader, the window changes and the reconnect loop; the
  // line to print, or the error.
  base::Result<std::string> Session(const base::Context& ctx);
  base::Result<std::string> ConnectLoop(const base::Context& ctx);

  int64_t offset() const { return offset_; }

 private:
  struct Stream;

  AttachEnd Attempt(const base::Context& ctx);
  AttachEnd Pump(const base::Context& ctx, Stream& st);
  AttachEnd Read(Stream& st);
  // Whether to retry after a failed stream; else the line or the error.
  struct DropVerdict {
    bool retry = false;
    std::string line;
    base::Error err;
  };
  DropVerdict AfterDrop(const base::Error& err);
  // True: the person detached during the wait.
  bool WaitBackoff(const base::Context& ctx, base::Duration delay);
  void Render(std::string_view bytes);
  bool Feed(Stream& st, std::string_view chunk, int role);
  int OnRole(bool writer);
  std::string WriterName();
  void Resize(Stream& st);
  base::Result<std::string> ClosedLine(const std::string& reason);

  const harness_client::Client& client_;
  const std::string ref_;
  const Terminal term_;
  verb_kit::FdWriter out_;
  // The harness's bytes are a remote program's output: they may not retitle
  // the window or read the clipboard. One filter for the whole run, since a
  // reconnect goes on from the byte after the last one shown.
  title_guard::Filter guard_;
  std::string guarded_;  // what the guard let out of a chunk it changed
  AttachKeys keys_;
  bool view_;
  std::unique_ptr<ACPAttach> acp_;
  int64_t offset_ = 0;
  uint16_t cols_ = 80;
  uint16_t rows_ = 24;
  bool opened_ = false;
  bool fresh_ = false;
  std::unique_ptr<HarnessInput> input_;
  base::Chan<int> winch_ = base::Chan<int>::Nil();
};

}  // namespace vantel::app::harness_attach
