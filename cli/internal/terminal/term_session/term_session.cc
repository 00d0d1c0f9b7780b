#include "cli/internal/terminal/term_session/term_session.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "base/fd.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/routes/ssh_tunnel/ssh_tunnel.h"
#include "cli/internal/terminal/term_out/term_out.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"
#include "cli/internal/screen_text/view_style/view_style.h"

namespace vantel::term_session {

namespace {

// The restore's state: shared by every copy of the restore function, so
// whichever thread comes first does the work and the others wait for it.
struct RestoreOnce {
  std::once_flag once;
  Terminal t;
  terminal_io::Restore raw;
};

// Set when the restore's final bytes did not get out in time: the terminal
// has stopped reading, and what is written to it after may never leave.
std::atomic<bool> g_stalled{false};

// How long the end of a run waits for its own lines once the terminal has
// been seen stalled: the line may go to a file, but must not hold the exit.
constexpr base::Duration kStalledLineWait = std::chrono::milliseconds(250);

// Set by the exit on a signal: the run's threads go on until the process
// ends, so the restore's bytes must stay the last the terminal gets.
std::atomic<bool> g_sealOnRestore{false};

// fd points at /dev/null from here on.
void SealFd(int fd) {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  (void)::dup2(null, fd);
  ::close(null);
}

std::mutex g_beforeNestOffMu;
std::function<void()> g_beforeNestOff;

void RestoreWork(RestoreOnce& r) {
  if (term_out::published() != nullptr) term_out::stopPublished(kRestoreStep);
  std::function<void()> before;
  {
    std::lock_guard lk(g_beforeNestOffMu);
    before = std::move(g_beforeNestOff);
    g_beforeNestOff = nullptr;
  }
  if (before) before();
  int out = r.t.out;
  int priv = -1;
  if (g_sealOnRestore.load()) {
    // The seal may cover the input's descriptor too (one terminal fd for
    // both): the saved mode goes back first.
    if (r.raw) (void)r.raw();
    r.raw = nullptr;
    // Whatever another thread writes from here on (a title, a repaint)
    // goes to /dev/null; the final bytes go out through a private copy of
    // the terminal's descriptor, so nothing can come after them.
    priv = ::fcntl(out, F_DUPFD_CLOEXEC, 0);
    if (priv >= 0) {
      SealFd(out);
      out = priv;
    }
  }
  // A terminal that stopped reading must not hold the exit: the final bytes
  // are written on a thread of their own and abandoned after the bound.
  const bool done = RunBounded(kRestoreStep, [out] {
    std::string bytes;
    bytes.reserve(kNestOff.size() + kExitSequence.size());
    bytes.append(kNestOff).append(kExitSequence);
    (void)base::WriteFull(out, bytes);
  });
  if (!done) g_stalled.store(true);
  // An abandoned write still holds priv; the process is about to end.
  if (done && priv >= 0) ::close(priv);
  if (r.raw) (void)r.raw();
  route::closeSelectedRoute();
}

}  // namespace

void SetBeforeNestOff(std::function<void()> fn) {
  std::lock_guard lk(g_beforeNestOffMu);
  g_beforeNestOff = std::move(fn);
}

base::Result<Restore> Enter(Terminal t) {
  VANTEL_ASSIGN_OR_RETURN(terminal_io::Restore raw, terminal_io::MakeRaw(t.in));
  std::string bytes;
  if (::isatty(t.in) == 1) bytes.append(kNestOn);
  bytes.append(kPasteOn);
  (void)base::WriteFull(t.out, bytes);
  auto state = std::make_shared<RestoreOnce>();
  state->t = t;
  state->raw = std::move(raw);
  return Restore([state] { std::call_once(state->once, [&] { RestoreWork(*state); }); });
}

// --- the exit on a signal ----------------------------------------------------

namespace {

// The signal handler only writes the signal's number to a pipe; a thread
// turns the bytes into queue sends (the window-change signal works the same
// way), so no thread's signal mask matters and nothing else runs in the
// handler.
std::atomic<int> g_sigWrite{-1};
std::atomic<bool> g_delivering{false};

void OnSignal(int sig) {
  const int saved = errno;
  const int w = g_sigWrite.load(std::memory_order_relaxed);
  if (w >= 0) {
    const char b = static_cast<char>(sig);
    [[maybe_unused]] ssize_t n = ::write(w, &b, 1);
  }
  errno = saved;
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct Watch {
  std::mutex mu;
  std::shared_ptr<SignalExit> installed;
};

Watch& W() {
  static Watch* w = new Watch;  // lives as long as the process and its threads
  return *w;
}

void SetHandlers(void (*handler)(int)) {
  for (int sig : kSignals) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

base::Chan<int> SignalExit::Queue() const { return queue_; }

void SignalExit::Stop() { g_delivering.store(false); }

std::shared_ptr<SignalExit> InstallSignalExit(Restore restore) {
  std::lock_guard lk(W().mu);
  if (W().installed != nullptr) return W().installed;
  std::shared_ptr<SignalExit> s(new SignalExit());
  int p[2];
  if (::pipe2(p, O_CLOEXEC) == 0) {
    ::fcntl(p[1], F_SETFL, ::fcntl(p[1], F_GETFL) | O_NONBLOCK);
    g_sigWrite.store(p[1]);
    std::thread([r = p[0], q = s->Queue()] {
      char buf[16];
      for (;;) {
        const ssize_t n = ::read(r, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        if (g_delivering.load()) (void)q.TrySend(static_cast<unsigned char>(buf[0]));
      }
    }).detach();
  }
  g_delivering.store(true);
  SetHandlers(OnSignal);
  std::thread([q = s->Queue(), restore = std::move(restore)] {
    for (;;) {
      if (!q.Recv().has_value()) return;
      // A run that is already finishing ends by its own road.
      if (!g_delivering.load()) continue;
      term_out::stopPublished(base::Duration::zero());
      // The stop gave standard output back to the terminal; what stdio
      // still holds goes ahead of the restore's bytes, and the restore
      // seals the terminal before writing them (a title written after them
      // would stay).
      std::fflush(nullptr);
      g_sealOnRestore.store(true);
      if (restore) restore();
      // The normal road's restore may have run first, without the seal.
      SealFd(STDOUT_FILENO);
      ExitProcess(130);
    }
  }).detach();
  W().installed = s;
  return s;
}

void Interrupt() {
  std::shared_ptr<SignalExit> s;
  {
    std::lock_guard lk(W().mu);
    s = W().installed;
  }
  if (s != nullptr) (void)s->Queue().TrySend(SIGINT);
}

// --- probes --------------------------------------------------------------------

namespace {

ProbeResults& Results() {
  static ProbeResults* r = new ProbeResults;
  return *r;
}

}  // namespace

const ProbeResults& Probed() { return Results(); }

const ProbeResults& ProbeTerminal(Terminal t, terminal_io::KeySource& keys) {
  ProbeResults& r = Results();
  terminal_io::CursorRowProbe row = terminal_io::detectCursorRow(t.in, t.out);
  r.cursor_style = terminal_io::detectCursorStyle(t.in, t.out);
  r.colors = terminal_io::detectTermColors(t.in, t.out);
  std::string stray = std::move(row.stray);
  stray += r.cursor_style.stray;
  stray += r.colors.stray;
  r.cursor_style.stray.clear();
  r.colors.stray.clear();
  terminal_io::takeLateAnswers(stray, row, r.cursor_style, r.colors);
  r.cursor_row = row.row;
  r.input_band = view_style::InputBandFor(r.colors.bg);
  view_style::SetInputBand(r.input_band);
  r.erase_is_ctrl_h = terminal_io::EraseIsCtrlH(t.in);
  if (!stray.empty()) keys.Pending().insert(0, stray);
  return r;
}

// --- the end ---------------------------------------------------------------------

void FinishRun(SignalExit* signals, const Restore& restore, const base::Error& err, const Finish& how,
               Terminal t) {
  if (signals != nullptr) signals->Stop();
  if (restore) restore();
  // Standard error is most often the same terminal: the last lines are
  // bounded like the restore's own bytes, and hardly waited for once the
  // terminal is known to have stopped reading.
  const base::Duration wait = g_stalled.load() ? kStalledLineWait : kRestoreStep;
  if (err) {
    const std::string prefix = std::string(build_channel::Names().Client) + ": ";
    std::string line = how.classify ? how.classify(err) : err.Text();
    if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
    RunBounded(wait, [text = "\n" + prefix + line + "\n"] { (void)base::WriteFull(STDERR_FILENO, text); });
    ExitProcess(1);
  }
  RunBounded(wait, [out = t.out, summary = how.exit_summary] {
    (void)base::WriteFull(out, kCleanEnd);
    if (summary) summary();
  });
  ExitProcess(0);
}

bool RunBounded(base::Duration d, std::function<void()> fn) {
  base::Chan<bool> done(0);
  std::thread([done, fn = std::move(fn)] {
    // Whatever fn does, the waiter learns that it ended.
    struct Closer {
      base::Chan<bool> c;
      ~Closer() { c.Close(); }
    } closer{done};
    fn();
  }).detach();
  base::ChanStatus status = base::ChanStatus::kOk;
  (void)done.RecvFor(d, &status);
  return status == base::ChanStatus::kClosed;
}

void ExitProcess(int code) {
  // _exit runs no exit handler: the ssh tunnels (open or still opening, on
  // whichever route) end here, so no ssh child or folder outlives the run.
  ssh_tunnel::CloseAtExit();
  // The program writes by stdio and its own fds, never by iostreams: an
  // include of <iostream> would set up the C++ streams and their locale at
  // every start, for nothing to flush.
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace vantel::term_session
