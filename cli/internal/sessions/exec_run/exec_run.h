// One command run on a box through its daemon: the "exec" request on a
// control stream, the output frames copied to this process's writers as they
// come, and the exit code the run ends with. The connection is retried while
// the daemon does not answer (1 s, doubled up to 10 s, within a window of
// 90 s or the time-out); a time-out gives the daemon 10 s of grace for its end
// frame; a signal or the deadline closes the stream, which is how the remote
// command gets killed.
//
// Exit codes: the remote status; 255 for every failure of the run itself,
// after one "<program> exec: <why>" line; 128 + the signal number when a
// signal interrupted it (nothing printed). Other verbs that stream a remote
// process reuse CancelOnSignals and InterruptCode.
//
// Threads: the caller's (connect, request, frames, output), the signal
// watcher, and the timer callbacks; they share only cancellable contexts.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/conn.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/result.h"
#include "base/timefmt.h"

namespace vantel::exec_run {

inline constexpr std::string_view kVerbExec = "exec";
inline constexpr base::Duration kRetryWindow = 90 * base::kSecond;
inline constexpr base::Duration kFirstRetryDelay = base::kSecond;
inline constexpr base::Duration kMaxRetryDelay = 10 * base::kSecond;
inline constexpr base::Duration kGrace = 10 * base::kSecond;

// The request, the payload of the "exec" control frame with id 1.
struct Request {
  std::string user;
  std::vector<std::string> argv;
  std::string cwd;
  std::int64_t timeout_ms = 0;
};
VANTEL_JSON(Request, (user, "user"), (argv, "argv"), (cwd, "cwd", base::json::omitempty),
            (timeout_ms, "timeout_ms", base::json::omitempty))

// One reply frame of verb "exec". The output is kept as its JSON text and
// decoded by OutputBytes into a buffer the run reuses.
struct Frame {
  std::string kind;  // "stdout", "stderr", "end"; others are ignored
  base::json::Raw data;  // base64 text, as a byte member reads
  std::optional<std::int64_t> exit_code;
  std::string code;   // on an end without a status: "killed", "timeout", a refusal code
  std::string error;  // on a refusing end: the daemon's reason
};
VANTEL_JSON(Frame, (kind, "kind"), (data, "data", base::json::omitempty),
            (exit_code, "exit_code", base::json::omitempty), (code, "code", base::json::omitempty),
            (error, "error", base::json::omitempty))

// The bytes of a frame's data member, as a byte-string member would read
// them ("" for an absent or null one), into out, whose room is reused.
base::Error OutputBytes(const base::json::Raw& data, std::string& out);

// The cause a signal cancels the run with: exit with code (128 + signal).
struct InterruptError {
  int code = 130;
};
// "interrupted (exit <code>)".
base::Error NewInterruptError(int code);

// The cause the deadline cancels the stream with.
struct DeadlineError {
  base::Duration timeout{};
};
base::Error NewDeadlineError(base::Duration timeout);

// The replaceable parts of a run.
struct Deps {
  // An authenticated control connection to the target, init line done.
  std::function<base::Result<std::shared_ptr<base::Conn>>()> open;
  base::Writer* out = nullptr;     // the command's standard output
  base::Writer* err_out = nullptr; // its standard error, and the run's own line
  // Waits d or until ctx ends (then its error).
  std::function<base::Error(const base::Context& ctx, base::Duration d)> sleep;
  std::function<base::Time()> now;
  // Runs fn after d; the result stops it. Empty: the system timer.
  std::function<std::function<void()>(base::Duration d, std::function<void()> fn)> after_func;
  // The connection chain's one line for an error.
  std::function<std::string(const base::Error&)> classify;
  // The tail of a classified line for a daemon that never answered.
  std::string unanswered_detail;
  // Whether the error is one the route calls passing (an ssh tunnel's).
  std::function<bool(const base::Error&)> transient;
  std::string program = "vantel";  // the program's name for the channel
  std::string daemon = "ravudid";  // the daemon's name for the channel
};

// The whole run: retry window, request, stream; the exit code.
int RunExec(const base::Context& ctx, base::Duration timeout, const Deps& deps, Request req);

// Opens with retries as described above; the error of the last attempt, or
// the context's when it ended during a wait.
base::Result<std::shared_ptr<base::Conn>> OpenWithRetry(const base::Context& ctx, base::Duration window,
                                                        const Deps& deps);

// Whether a connection error is a daemon that never answered: its classified
// line ends with the unanswered detail.
bool IsDaemonUnanswered(const base::Error& err, const Deps& deps);

// Waits d, or until ctx ends (its error then).
base::Error SleepContext(const base::Context& ctx, base::Duration d);

// Watches the signals; the first one cancels with an InterruptError of 128 +
// its number. The result stops the watch (and must be called).
std::function<void()> CancelOnSignals(base::CancelCauseFunc cancel, std::initializer_list<int> signals);
// The same for SIGINT and SIGTERM.
std::function<void()> CancelOnSignal(base::CancelCauseFunc cancel);

// The code of ctx's InterruptError cause, else 130.
int InterruptCode(const base::Context& ctx);
// When ctx has ended, the interrupt of its signal's code (130 for another
// cause); otherwise success.
base::Error InterruptedBy(const base::Context& ctx);

// "<daemon> does not support exec; upgrade it on the box (it answered %q:
// <error>)", the error made safe to print.
std::string UnsupportedExecReason(std::string_view daemon, std::string_view verb, const base::json::Raw& payload);

}  // namespace vantel::exec_run
