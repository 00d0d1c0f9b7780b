// The start-up gate's screen: a full-screen passphrase prompt on the
// alternate screen, in raw mode, before anything connects. Failures count in
// the back-off file that every attach of every process shares; ten in a row
// hold further tries back for five minutes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/chan.h"
#include "base/duration.h"
#include "base/timefmt.h"
#include "cli/internal/lock/lock_screen/lock_screen.h"
#include "cli/internal/lock/lock_screen/lock_state.h"

namespace vantel::verb_kit {

// The gate's editing state over one lock locked with the configured hash.
struct LockGateInput {
  lock_screen::State state;
  std::string path;  // the back-off file
  std::string line;  // the bytes typed so far; wiped when emptied
  bool reveal = false;
  // Writes one drawn screen; now reads the clock.
  std::function<void(std::string_view)> write;
  std::function<base::Time()> now;

  LockGateInput() = default;
  LockGateInput(const LockGateInput&) = delete;
  LockGateInput& operator=(const LockGateInput&) = delete;
  ~LockGateInput();

  // Applies a chunk of raw input: (exit code, done). Ctrl+C or Ctrl+D ends
  // with 130; an accepted passphrase with 0, the rest of the chunk dropped.
  std::pair<int, bool> Feed(std::string_view bytes);
  // Draws the screen with the back-off in force now.
  void Redraw();
  void Draw(const std::string& notice);

 private:
  void EmptyLine();
};

// The gate's View: the program's version, the line, the notice and the
// clock as "12-17 13:45:00 UTC" in the local zone; no session.
lock_screen::View LockGateView(std::string_view line, bool reveal, std::string notice, base::Time now);

// "too many attempts — try again in 4m59s" (rounded up); empty for none.
std::string LockWaitNotice(base::Duration wait);

// The gate on the process's terminal: 0 once the passphrase was accepted,
// else the code to exit with (1 when raw mode cannot be set, 130 on Ctrl+C,
// Ctrl+D, the end of input or a signal).
int RunLockGate(const std::string& hash, const std::string& backoff_path);

// Until the process ends or Stop, a signal from signals runs restore once
// and ends the process with 130. Stop stops the delivery and drains a
// pending signal.
class RestoreOnSignal {
 public:
  RestoreOnSignal(base::Chan<int> signals, std::function<void()> restore);
  ~RestoreOnSignal();
  RestoreOnSignal(const RestoreOnSignal&) = delete;
  RestoreOnSignal& operator=(const RestoreOnSignal&) = delete;
  void Stop();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vantel::verb_kit
