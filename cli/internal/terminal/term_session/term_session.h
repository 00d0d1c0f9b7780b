// The frame around an interactive run's hold on the local terminal: taking
// it over (raw mode, bracketed paste, the nested-client announcement), the
// one restore every way out passes through, the exit on SIGINT, SIGTERM and
// SIGHUP, the start-up probes, and the end of the run with its exit code.
//
// Every way out of an interactive run ends in ExitProcess: the restore runs
// once whoever calls it first (the signal watcher, FinishRun, a fault on the
// start-up thread), and the process ends by _exit, never by std::exit while
// other threads still run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/chan.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"
#include "cli/internal/keys/terminal_io/probe.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"

namespace vantel::term_session {

// The bytes an interactive run writes to the local terminal.
inline constexpr std::string_view kNestOn = "\x1b]5227;nest=1\a";   // entering, on a terminal
inline constexpr std::string_view kNestOff = "\x1b]5227;nest=0\a";  // restoring
inline constexpr std::string_view kPasteOn = "\x1b[?2004h";         // entering
// Restoring, after kNestOff: bracketed paste and focus reports off, the
// alternate screen left, the scroll region reset, the modes a remote program
// may have switched that would break the user's shell (application cursor
// keys and keypad off, insert and origin mode off, autowrap on), every mouse
// mode off, the keyboard enhancement flags popped, the cursor shown (123
// bytes).
inline constexpr std::string_view kExitSequence =
    "\x1b[?2004l\x1b[?1004l\x1b[?1049l\x1b[r"
    "\x1b[?1l\x1b>\x1b[4l\x1b[?6l\x1b[?7h"
    "\x1b[?9l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l\x1b[?1016l"
    "\x1b[<9999u\x1b[?25h";
// A clean end, after the restore: scroll region reset, screen cleared, home.
inline constexpr std::string_view kCleanEnd = "\x1b[r\x1b[2J\x1b[H";

// How long the restore gives the output queue's drain and the final output
// each; a terminal that stopped reading delays the exit by no more.
inline constexpr base::Duration kRestoreStep = 2 * base::kSecond;

// The run-once terminal restore: the first call does the work, a call made
// while it runs waits for it, later calls do nothing. Safe from any thread.
using Restore = std::function<void()>;

// Work the restore runs just before kNestOff goes out, once (the font
// attempt's stop: it holds the restore at most its own bound). Set by whoever
// starts such work; a later call replaces it.
void SetBeforeNestOff(std::function<void()> fn);

// The descriptors a terminal session works on; the process's own standard
// input and output unless a test hands it a pty.
struct Terminal {
  int in = 0;
  int out = 1;
};

// Takes the terminal over: raw mode on t.in, then (when t.in is a terminal)
// kNestOn, then kPasteOn. Gives the restore, whose work is: stop the
// published output queue within kRestoreStep, write kNestOff and
// kExitSequence to t.out bounded by kRestoreStep, put the saved terminal
// mode back, close the selected route's tunnels. When raw mode cannot be
// entered nothing is written and the error is returned.
base::Result<Restore> Enter(Terminal t = {});

// The exit on a signal. Watches SIGINT, SIGTERM and SIGHUP through a
// self-pipe (the handler only writes the signal number) into a queue of
// capacity 1; a watcher thread takes the first signal, stops the output
// queue without draining, runs the restore and ends the process with 130.
class SignalExit {
 public:
  // Stops delivery: from here on the three signals reach nobody (the
  // handler stays, so a late signal cannot cut the restore short).
  // Idempotent.
  void Stop();
  // The queue the signals are delivered to (capacity 1).
  base::Chan<int> Queue() const;

 private:
  friend std::shared_ptr<SignalExit> InstallSignalExit(Restore restore);
  SignalExit() = default;
  base::Chan<int> queue_{1};
};

// Installs the watcher (once per process; a later call gives the same one)
// and sets the interrupt hook.
std::shared_ptr<SignalExit> InstallSignalExit(Restore restore);

// The interrupt hook: puts SIGINT into the signal queue without waiting
// (nothing when it is full or no watcher is installed). Full-screen waits
// call it for Ctrl+C, which raw mode keeps from being a signal.
void Interrupt();

// What the start-up probes learned, written once by ProbeTerminal.
struct ProbeResults {
  int cursor_row = 0;                          // 1-based; 0 when unknown
  terminal_io::CursorStyleProbe cursor_style;  // stray bytes already handed on
  terminal_io::ColorsProbe colors;             // stray bytes already handed on
  std::string input_band;                      // the composer band derived from the background
  bool erase_is_ctrl_h = false;
};

// Asks the terminal (raw, and nobody else reading it yet) for its cursor
// row, cursor style and colours, in that order; stores the results, sets the
// input band, and puts every stray byte read meanwhile, in the order read,
// in front of keys.Pending(), so keys typed during the probes are read
// first.
const ProbeResults& ProbeTerminal(Terminal t = {}, terminal_io::KeySource& keys = terminal_io::Stdin());
// The stored results (all empty before ProbeTerminal).
const ProbeResults& Probed();

// How FinishRun shows the run's end.
struct Finish {
  // The one line an error is shown as (the connection chain's remedy
  // classifier); the error's own text when unset.
  std::function<std::string(const base::Error&)> classify;
  // Written on standard error after a clean end (the attach's summary).
  std::function<void()> exit_summary;
};

// Ends the run: signal delivery stopped, then the restore. With an error: a
// newline, "<program>: " and the classified line on standard error, exit 1.
// Without: kCleanEnd on t.out, the exit summary, exit 0. Those last writes
// are bounded too (briefly once the terminal was seen to stop reading), so a
// stalled terminal never holds the exit.
[[noreturn]] void FinishRun(SignalExit* signals, const Restore& restore, const base::Error& err,
                            const Finish& how = {}, Terminal t = {});

// Runs fn on a thread of its own and waits for it at most d; past that the
// caller goes on and fn keeps running alone. Whether fn ended in time.
bool RunBounded(base::Duration d, std::function<void()> fn);

// The one way the process ends once other threads may run: flushes the
// buffered writers of the process, then _exit(code).
[[noreturn]] void ExitProcess(int code);

}  // namespace vantel::term_session
