#include "cli/internal/terminal/term_session/full_screen.h"

#include <signal.h>

#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "base/fd.h"
#include "base/select.h"
#include "base/signals.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"

namespace vantel::term_session {

base::Error RunFullScreen(const std::function<void()>& view, Terminal t) {
  base::Result<terminal_io::Restore> raw = terminal_io::MakeRaw(t.in);
  if (!raw.ok()) return raw.error();
  auto once = std::make_shared<std::once_flag>();
  // Safe from both threads; the first caller puts the mode back.
  auto restore = [once, fn = *raw] { std::call_once(*once, [&] { (void)fn(); }); };
  auto leave = [out = t.out] { (void)base::WriteFull(out, kFullScreenLeave); };

  base::Chan<int> signals = base::NotifySignals({SIGINT, SIGTERM});
  base::Chan<std::monostate> stop(0);
  std::thread watch([signals, stop, restore, leave] {
    bool signalled = false;
    base::Select sel;
    sel.OnRecv(signals, [&](std::optional<int> sig) { signalled = sig.has_value(); });
    sel.OnRecv(stop);
    sel.Wait();
    if (!signalled) return;
    restore();
    leave();
    ExitProcess(130);
  });
  auto unwatch = [&] {
    base::StopSignals(signals);
    (void)signals.TryRecv();
    stop.Close();
    watch.join();
  };

  (void)base::WriteFull(t.out, kFullScreenEnter);
  try {
    view();
  } catch (...) {
    restore();
    leave();
    unwatch();
    throw;
  }
  leave();
  // The mode goes back while the watch still stands: a signal from here on
  // finds the terminal restored either way.
  restore();
  unwatch();
  return {};
}

}  // namespace vantel::term_session
