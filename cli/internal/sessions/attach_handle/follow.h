// The follows of a headless attach: the text follow, which prints a
// session's output as lines (feeding the handle's backlog) and resumes
// from the offset it reached after a drop, and the raw follow, which
// copies the terminal stream's bytes. Around them: the line emitter that
// ends a line left open after a silence, the wait between attempts that a
// stop cuts short, and the rule of which failures are final.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/chan.h"
#include "base/clock.h"
#include "base/conn.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "cli/internal/sessions/attach_handle/attach_handle.h"

namespace vantel::attach_handle {

// A stop mark: closed once; receiving from it then never blocks.
using StopMark = base::Chan<bool>;

// Whether a follow error is final: a refused follow, a bad init line, the
// local link's permission error, a key waiting for approval, a failed login
// or a refused user. Everything else is worth another attempt.
bool PermanentFollowFailure(const base::Error& err);

// Waits for delay; true when it passed, false when the stop fired first.
// With a tick and a positive period, tick runs every period meanwhile.
bool WaitOrStop(const StopMark& stop, base::Duration delay, base::Duration period,
                const std::function<void()>& tick, base::Clock& clock = base::DefaultClock());

// Ends a line the session left open once it has been silent for `delay`,
// at most once, so a reader blocked on a line wakes; what follows later
// starts on a new line, and no byte is written twice.
class LineEmitter {
 public:
  LineEmitter(base::Writer& out, base::Duration delay, base::Clock& clock) : out_(out), delay_(delay), clock_(clock) {}

  base::Error Write(std::string_view text);
  base::Error Tick();
  base::Error Close();

 private:
  base::Writer& out_;
  base::Duration delay_;
  base::Clock& clock_;
  bool partial_ = false;
  base::SteadyTime since_{};
  bool flushed_ = false;
};

struct FollowOpts {
  base::Writer* out = nullptr;
  base::Writer* err_out = nullptr;
  StopMark stop;
  base::Duration base = 500 * base::kMillisecond;
  base::Duration max = 8 * base::kSecond;
  base::Duration idle = 300 * base::kMillisecond;
  base::Duration period = 100 * base::kMillisecond;
  base::Clock* clock = nullptr;  // null: the default clock
  std::shared_ptr<Backlog> backlog;  // text follow only; may be null
  base::Duration ping_every{};  // raw follow's keep-alive; zero: the process's (CurrentTiming)
  std::string program = "vantel";  // the name diagnostics begin with
  // The line a failed attempt is reported with (the connection chain's
  // classification); empty: the error's text.
  std::function<std::string(const base::Error&)> classify;
};

// A text chunk this long or longer, without the end, may not hold all the
// output up to its offset (1 MiB less 3 bytes).
inline constexpr std::size_t kWholeChunkBelow = 1048573;

// Where one text connection stands: the offset a reconnect resumes from,
// and the previous chunk's offset on this connection.
struct ChunkCommit {
  std::int64_t resume = 0;
  std::int64_t previous = 0;
  bool seen = false;
};

// Applies one chunk of a text follow: the gap notice, a refusal (final,
// wrapping kErrFollowRefused; its text not printed), the text to the
// emitter, the resume offset moved as far as is sure, the backlog fed.
base::Error ApplyChunk(const protocol::SessionFollowChunk& chunk, ChunkCommit& commit, LineEmitter& emitter,
                       const FollowOpts& opts);

// Opens a control stream to the daemon for the text follow.
using OpenControlFn = std::function<base::Result<std::shared_ptr<base::Conn>>()>;

// The text follow of sid from `tail` lines back; true when the session
// closed, false when the stop ended it; an error when a failure is final.
base::Result<bool> FollowText(std::string_view sid, std::int64_t tail, const OpenControlFn& open,
                              const FollowOpts& opts);

// An authenticated stream and the daemon's version.
struct RawStream {
  std::shared_ptr<base::Conn> conn;
  std::string version;
};
using DialRawFn = std::function<base::Result<RawStream>()>;

// The raw follow of sid: the terminal stream's output bytes copied to out;
// true when the session closed, false when stopped.
base::Result<bool> FollowRawLoop(const DialRawFn& dial, std::string_view sid, const FollowOpts& opts);

}  // namespace vantel::attach_handle
