#include "cli/verbs/lock_passphrase/lock_passphrase.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/fd.h"
#include "base/format.h"
#include "base/signals.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/lock/lock_prompt/lock_prompt.h"
#include "cli/internal/lock/passhash/passhash.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_lock_gate_run.h"

namespace vantel::verbs::lock_passphrase {

const base::Error& kErrMismatch = base::Sentinel("passphrases do not match");
const base::Error& kErrEmpty = base::Sentinel("empty passphrase rejected");

namespace {

// The terminal state of standard input as found, put back on a signal.
struct SavedTerminal {
  std::optional<termios> state;
};

int Fail(const base::Error& err) {
  (void)verb_kit::Stderr().Write(base::Sprintf("%s: %v\n", verb_kit::ProgramName(), err));
  return 1;
}

// The entry after prompt; the line break that echo would have written is
// written after it.
base::Result<std::string> Entry(std::string_view prompt) {
  (void)verb_kit::Stderr().Write(prompt);
  base::Result<std::string> line = ReadNoEcho(STDIN_FILENO);
  (void)verb_kit::Stderr().Write("\n");
  return line;
}

}  // namespace

base::Result<std::string> ReadNoEcho(int fd) {
  termios old{};
  if (::tcgetattr(fd, &old) != 0) return base::ErrnoError(errno);
  termios t = old;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  t.c_lflag |= ICANON | ISIG;
  t.c_iflag |= ICRNL;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return base::ErrnoError(errno);
  std::string line;
  base::Error err;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = base::ErrnoError(errno);
      break;
    }
    if (n == 0) {
      if (line.empty()) err = base::kEOF;
      break;
    }
    if (c == '\n') break;
    if (c == '\r') continue;
    if (c == '\b') {
      if (!line.empty()) line.pop_back();
      continue;
    }
    line.push_back(c);
  }
  (void)::tcsetattr(fd, TCSANOW, &old);
  if (err) {
    passhash::Wipe(line);
    return err;
  }
  return line;
}

int RunLockPassphrase() {
  // Without a terminal there is nowhere to type the passphrase unseen: say
  // so before any prompt, in the words of the other verbs that need one,
  // rather than the terminal call's own error after it.
  if (::isatty(STDIN_FILENO) != 1) {
    (void)verb_kit::Stderr().Write(base::Sprintf("%s: lock-passphrase: needs a terminal\n", verb_kit::ProgramName()));
    return 1;
  }
  auto saved = std::make_shared<SavedTerminal>();
  if (termios t{}; ::tcgetattr(STDIN_FILENO, &t) == 0) saved->state = t;
  // A hang-up too: it would otherwise leave the terminal with echo off.
  verb_kit::RestoreOnSignal watch(base::NotifySignals({SIGINT, SIGTERM, SIGHUP}), [saved] {
    if (saved->state) (void)::tcsetattr(STDIN_FILENO, TCSANOW, &*saved->state);
    (void)base::WriteFull(STDERR_FILENO, "\n");
  });
  base::Result<std::string> first = Entry("new lock passphrase: ");
  if (!first.ok()) return Fail(first.error());
  base::Result<std::string> second = Entry("confirm: ");
  struct Wiped {
    base::Result<std::string>& a;
    base::Result<std::string>& b;
    ~Wiped() {
      if (a.ok()) passhash::Wipe(*a);
      if (b.ok()) passhash::Wipe(*b);
    }
  } wiped{first, second};
  if (!second.ok()) return Fail(second.error());
  if (first->empty()) return Fail(kErrEmpty);
  if (!passhash::EqualConstantTime(*first, *second)) return Fail(kErrMismatch);
  if (base::Error err = lock_prompt::SetLockPassphrase(client_config::DefaultPath(), *first)) return Fail(err);
  watch.Stop();
  (void)verb_kit::Stderr().Write("lock passphrase set.\n");
  return 0;
}

std::function<int()>& RunLockPassphraseStep() {
  static std::function<int()> fn = RunLockPassphrase;
  return fn;
}

}  // namespace vantel::verbs::lock_passphrase
