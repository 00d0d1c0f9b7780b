// key-events: puts the terminal in raw mode and prints the key filter's
// events for everything typed, one line each, until Ctrl+\ (a lock event) or
// the end of input. The terminal is restored on the way out, also on SIGTERM
// and SIGHUP.
//
//   key-events [--out FILE] [--probe]
//
// --out also appends each line to FILE; --probe first runs the start-up
// probes and prints what the terminal answered.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/format.h"
#include "cli/internal/keys/key_filter/key_filter.h"
#include "cli/internal/keys/terminal_io/probe.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"

namespace {

using vantel::key_filter::Event;
using vantel::key_filter::Kind;

// Passes terminal input through one Filter and writes a text line for each event. main saves the
// terminal settings, enters raw mode and installs the signal handlers before it prints "ready".
// Keys already waiting in pendingKeys are fed first, then the chunks from the reader's channel.
// The saved settings are global because a signal handler has no other way to reach them.
termios g_saved;
bool g_haveSaved = false;

// _exit runs no destructors or exit handlers, so the terminal is restored here first. The status
// follows the shell's convention: SIGTERM, 15, gives 143.
void RestoreAndExit(int sig) {
  if (g_haveSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  ::_exit(128 + sig);
}

std::string Describe(const Event& e) {
  using namespace vantel::key_filter;
  std::string s = KindName(e.Kind);
  if (!e.Bytes.empty()) s += " " + vantel::base::Quote(e.Bytes);
  switch (e.Kind) {
    // The line is printed even when empty, so a cleared composer shows as Line "" cur=0.
    case KindLine:
    case KindSubmit:
    case KindComplete:
      s += " " + vantel::base::Quote(e.Line) + " cur=" + std::to_string(e.Cur);
      break;
    case KindPaste:
      s += " " + vantel::base::Quote(e.Paste) + " line=" + vantel::base::Quote(e.Line) +
           " cur=" + std::to_string(e.Cur);
      break;
    case KindReconnectMove:
      s += " n=" + std::to_string(e.N);
      break;
    default:
      break;
  }
  if (e.Key != 0) s += " key=" + vantel::base::QuoteRune(e.Key);
  return s;
}

class Printer {
 public:
  explicit Printer(int out) : out_(out) {}
  void Line(const std::string& text) {
    // Raw mode may leave a newline without its carriage return, so the screen gets both; the file
    // gets a plain newline.
    const std::string screen = text + "\r\n";
    (void)!::write(STDOUT_FILENO, screen.data(), screen.size());
    if (out_ >= 0) {
      const std::string file = text + "\n";
      (void)!::write(out_, file.data(), file.size());
    }
  }

 private:
  // Borrowed, not closed here; -1 means there is no file.
  int out_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string outPath;
  bool probe = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // An --out without a value falls through to the usage message and status 2.
    if (a == "--out" && i + 1 < argc) {
      outPath = argv[++i];
    } else if (a == "--probe") {
      probe = true;
    } else {
      std::fprintf(stderr, "usage: key-events [--out FILE] [--probe]\n");
      return 2;
    }
  }
  // Opened before raw mode, so a failure is reported on a normal terminal.
  const int out = outPath.empty() ? -1 : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (!outPath.empty() && out < 0) {
    std::fprintf(stderr, "key-events: open %s: %s\n", outPath.c_str(), std::strerror(errno));
    return 1;
  }
  // Must come before MakeRaw, or the handler would bring back raw settings. The flag keeps it from
  // applying settings that were never read.
  if (::tcgetattr(STDIN_FILENO, &g_saved) == 0) g_haveSaved = true;
  auto restore = vantel::terminal_io::MakeRaw(STDIN_FILENO);
  if (!restore.ok()) {
    std::fprintf(stderr, "key-events: %s\n", restore.error().Text().c_str());
    return 1;
  }
  ::signal(SIGTERM, RestoreAndExit);
  ::signal(SIGHUP, RestoreAndExit);
  Printer print(out);

  if (probe) {
    namespace tio = vantel::terminal_io;
    tio::CursorRowProbe row = tio::detectCursorRow(STDIN_FILENO, STDOUT_FILENO);
    tio::CursorStyleProbe style = tio::detectCursorStyle(STDIN_FILENO, STDOUT_FILENO);
    tio::ColorsProbe colors = tio::detectTermColors(STDIN_FILENO, STDOUT_FILENO);
    print.Line("probe row=" + std::to_string(row.row) + " style=" + std::to_string(style.style) +
               " fg=" + vantel::base::Quote(colors.fg) + " bg=" + vantel::base::Quote(colors.bg) +
               " cursor=" + vantel::base::Quote(colors.cursor));
    // Bytes the probes return as stray go ahead of the keys already pending, in the order the
    // probes ran.
    tio::pendingKeys() = row.stray + style.stray + colors.stray + tio::pendingKeys();
  }
  print.Line("ready");

  vantel::key_filter::Filter filter;
  vantel::base::Chan<std::string> chunks = vantel::terminal_io::stdinChunks();
  // A moved-from string has an unspecified value, hence the explicit clear that follows.
  std::string first = std::move(vantel::terminal_io::pendingKeys());
  vantel::terminal_io::pendingKeys().clear();
  bool done = false;
  auto feed = [&](std::string_view bytes) {
    for (const Event& e : filter.Feed(bytes)) {
      print.Line(Describe(e));
      // The loop does not stop here: any further events from the same Feed are still printed. A
      // lock among the pending keys also keeps the read loop from starting.
      if (e.Kind == vantel::key_filter::KindLock) done = true;
    }
  };
  if (!first.empty()) feed(first);
  while (!done) {
    std::optional<std::string> chunk = chunks.Recv();
    // An empty result means the channel is closed, which is the end of input.
    if (!chunk) break;
    feed(*chunk);
  }
  print.Line("end");
  (void)(*restore)();
  return 0;
}
