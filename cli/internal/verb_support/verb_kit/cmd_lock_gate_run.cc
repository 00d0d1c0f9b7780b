/*
 * Asks for the passphrase on the terminal and returns an exit code. RunLockGate sets raw mode,
 * then hands each chunk it reads to Feed, which edits the line, tries it on submit and redraws
 * after a change. The count of failed tries lives in a file that is read afresh for each submit
 * and redraw. Two threads can put the terminal back, the reading one on return and the watcher on
 * a signal, so both go through one once_flag.
 */
#include "cli/internal/verb_support/verb_kit/cmd_lock_gate_run.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/fd.h"
#include "base/format.h"
#include "base/signals.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/lock/lock_gate/lock_gate.h"
#include "cli/internal/lock/lock_input/lock_input.h"
#include "cli/internal/lock/passhash/passhash.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"

namespace vantel::verb_kit {

namespace {

// "12-17 13:45:00 UTC" in the local zone.
std::string LocalClock(base::Time now) {
  const time_t secs = static_cast<time_t>(now.Unix());
  struct tm tm {};
  if (::localtime_r(&secs, &tm) == nullptr) return {};
  char buf[64];
  // strftime returns 0 when the text does not fit, which gives an empty clock instead of unset
  // bytes.
  const std::size_t n = ::strftime(buf, sizeof buf, "%m-%d %H:%M:%S %Z", &tm);
  return std::string(buf, n);
}

}  // namespace

// Owned jointly by the object and the watcher's lambda, so the thread's view of it stays valid
// while it runs.
struct RestoreOnSignal::Shared {
  base::Chan<int> signals;
  std::function<void()> restore;
  std::thread watcher;
  bool stopped = false;
};

RestoreOnSignal::RestoreOnSignal(base::Chan<int> signals, std::function<void()> restore)
    : shared_(std::make_shared<Shared>()) {
  shared_->signals = std::move(signals);
  shared_->restore = std::move(restore);
  shared_->watcher = std::thread([s = shared_] {
    if (!s->signals.Recv().has_value()) return;  // stopped
    s->restore();
    // _Exit runs no destructors or atexit handlers, so the terminal has to be restored before it.
    std::_Exit(130);
  });
}

RestoreOnSignal::~RestoreOnSignal() { Stop(); }

// A second call returns at once: Leave and the destructor both get here, and joining a thread
// twice throws.
void RestoreOnSignal::Stop() {
  if (shared_->stopped) return;
  shared_->stopped = true;
  base::StopSignals(shared_->signals);
  // Queued signals are taken out before Close, so that the watcher wakes to an empty channel and
  // returns instead of ending the process.
  while (shared_->signals.TryRecv().has_value()) {
  }
  shared_->signals.Close();
  shared_->watcher.join();
}

LockGateInput::~LockGateInput() { passhash::Wipe(line); }

void LockGateInput::EmptyLine() { passhash::Wipe(line); }

std::pair<int, bool> LockGateInput::Feed(std::string_view bytes) {
  using lock_input::Action;
  while (!bytes.empty()) {
    // Looked at before Step on each turn, so an end key also works in mid-chunk: "ab\x03" types
    // two bytes, then returns 130.
    if (bytes.front() == 0x03 || bytes.front() == 0x04) return {130, true};
    const lock_input::StepResult r = lock_input::Step(bytes);
    // Removing more than the view holds is undefined, hence the cap at its size.
    bytes.remove_prefix(std::min(r.consumed, bytes.size()));
    switch (r.action) {
      case Action::kType:
        line.push_back(static_cast<char>(r.byte));
        Redraw();
        break;
      case Action::kSubmit: {
        const base::Time t = now();
        const lock_gate::State rec = lock_gate::Current(path, t);
        if (const base::Duration wait = rec.Wait(t); wait > base::Duration::zero()) {
          // During a wait nothing is tried, not even the right passphrase.
          EmptyLine();
          Draw(LockWaitNotice(wait));
          break;
        }
        // The try counts as a failure until it is known to be none: one
        // that cannot be counted is not made.
        if (!lock_gate::RecordTry(path, rec, t).ok()) {
          EmptyLine();
          Draw(lock_gate::UnrecordedNotice(path));
          break;
        }
        // A wrong passphrase needs no further write, as the try is already on record; the right
        // one clears that record together with the earlier failures.
        if (state.TryUnlock(line)) {
          EmptyLine();
          (void)lock_gate::Clear(path);
          return {0, true};
        }
        EmptyLine();
        Redraw();
        break;
      }
      case Action::kBackspace:
        // Takes one byte, not one character: x followed by the two bytes of ä leaves x and 0xC3.
        if (!line.empty()) line.pop_back();
        Redraw();
        break;
      case Action::kClear:
        EmptyLine();
        Redraw();
        break;
      case Action::kReveal:
        reveal = !reveal;
        Redraw();
        break;
      case Action::kNone:
        break;
    }
  }
  return {0, false};
}

void LockGateInput::Redraw() {
  const base::Time t = now();
  Draw(LockWaitNotice(lock_gate::Current(path, t).Wait(t)));
}

void LockGateInput::Draw(const std::string& notice) {
  lock_screen::View v = LockGateView(line, reveal, notice, now());
  std::string text = lock_screen::Render(v);
  write(text);
  // The drawn screen holds the line itself when it was revealed.
  passhash::Wipe(v.Line);
  passhash::Wipe(text);
}

lock_screen::View LockGateView(std::string_view line, bool reveal, std::string notice, base::Time now) {
  lock_screen::View v;
  v.Gate = true;
  v.ClientVersion = std::string(build_version::Version());
  // The update check's newest versions are not known in this build.
  v.Line = std::string(line);
  v.Reveal = reveal;
  v.Notice = std::move(notice);
  v.Now = now.Unix();
  v.Clock = LocalClock(now);
  return v;
}

std::string LockWaitNotice(base::Duration wait) { return lock_gate::WaitNotice(wait); }

int RunLockGate(const std::string& hash, const std::string& backoff_path) {
  // Raw mode comes before the alternate screen, so a failure here is reported on the normal screen
  // with nothing to undo.
  base::Result<terminal_io::Restore> raw = terminal_io::MakeRaw(STDIN_FILENO);
  if (!raw.ok()) {
    (void)Stderr().Write(base::Sprintf("%s: %v\n", ProgramName(), raw.error()));
    return 1;
  }
  (void)base::WriteFull(STDOUT_FILENO, "\033[?1049h");
  auto once = std::make_shared<std::once_flag>();
  const terminal_io::Restore mode = *raw;
  const std::function<void()> restore = [once, mode] {
    std::call_once(*once, [&] {
      (void)base::WriteFull(STDOUT_FILENO, "\033[?1049l\033[?25h");
      (void)mode();
    });
  };
  RestoreOnSignal watch(base::NotifySignals({SIGINT, SIGTERM, SIGHUP}), restore);
  // Covers each return below. The watcher is joined first, so it is no longer running when this
  // thread restores the terminal; in, declared later, has wiped its line by then.
  struct Leave {
    RestoreOnSignal& watch;
    const std::function<void()>& restore;
    ~Leave() {
      watch.Stop();
      restore();
    }
  } leave{watch, restore};

  LockGateInput in;
  in.state.LockHash(hash);
  in.path = backoff_path;
  in.write = [](std::string_view s) { (void)base::WriteFull(STDOUT_FILENO, s); };
  in.now = [] { return base::DefaultClock().Now(); };
  in.Redraw();
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of input and read errors other than EINTR end the gate with the same code as Ctrl+C.
    if (n <= 0) {
      ::explicit_bzero(buf, sizeof buf);
      return 130;
    }
    const auto [code, done] = in.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    ::explicit_bzero(buf, sizeof buf);
    if (done) return code;
  }
}

}  // namespace vantel::verb_kit
