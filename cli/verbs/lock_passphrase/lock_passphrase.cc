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
#include "cli/internal/screen_text/box_prompter/prompt_editor.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "cli/internal/lock/passhash/passhash.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_lock_gate_run.h"

namespace vantel::verbs::lock_passphrase {

const base::Error& kErrMismatch = base::Sentinel("passphrases do not match");
const base::Error& kErrEmpty = base::Sentinel("empty passphrase rejected");

namespace {

std::string EnvUser() {
  const char* u = std::getenv("USER");
  return u != nullptr ? u : "";
}

// The configuration at path with its lock_passphrase_hash set to hash
// (empty: the key left out), saved through the locked update.
base::Error StoreHash(const std::string& path, const std::function<base::Result<std::string>()>& hash) {
  const std::string user = EnvUser();
  client_config::Config cfg;
  if (base::Error err = client_config::LoadFromWithEnv(path, user, cfg); err && !base::Is(err, base::kNotExist)) {
    return err;
  }
  base::Result<std::string> h = hash();
  if (!h.ok()) return h.error();
  cfg.LockPassphraseHash = *h;
  return verb_kit::SaveConfigAt(path, cfg);
}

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

base::Error SetLockPassphrase(const std::string& path, std::string_view passphrase) {
  return StoreHash(path, [&] { return passhash::Hash(passphrase); });
}

base::Error ClearLockPassphrase(const std::string& path) {
  return StoreHash(path, [] { return base::Result<std::string>(std::string()); });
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
  if (base::Error err = SetLockPassphrase(client_config::DefaultPath(), *first)) return Fail(err);
  watch.Stop();
  (void)verb_kit::Stderr().Write("lock passphrase set.\n");
  return 0;
}

std::function<int()>& RunLockPassphraseStep() {
  static std::function<int()> fn = RunLockPassphrase;
  return fn;
}

std::pair<std::string, bool> ReadMaskedLineFrom(base::Writer& w, key_source::KeySource& keys,
                                                std::string_view prompt) {
  (void)w.Write("\r\n" + std::string(prompt));
  std::string line;
  auto cancel = [&line] {
    passhash::Wipe(line);
    return std::pair<std::string, bool>{"", false};
  };
  for (;;) {
    const std::optional<unsigned char> b = keys.next();
    if (!b) return cancel();
    const unsigned char c = *b;
    if (c == 0x0A || c == 0x0D) return {std::move(line), true};
    if (c == 0x1B) {
      box_prompter::PromptEscape e = box_prompter::promptEscape(keys, c);
      if (e.bare) return cancel();
      if (e.pasted) {
        std::string stars;
        for (char p : *e.pasted) {
          if (p >= 0x20 && p <= 0x7E) {
            line.push_back(p);
            stars.push_back('*');
          }
        }
        passhash::Wipe(*e.pasted);
        if (!stars.empty()) (void)w.Write(stars);
      }
      continue;
    }
    if (c == 0x08 || c == 0x7F) {
      if (!line.empty()) {
        (void)w.Write("\b \b");
        line.pop_back();
      }
      continue;
    }
    if (c >= 0x20 && c <= 0x7E) {
      line.push_back(static_cast<char>(c));
      (void)w.Write("*");
    }
  }
}

std::string PromptPassphraseOn(base::Writer& w, key_source::KeySource& keys, std::string& idle_lock_hash) {
  (void)w.Write("\033[?25h");
  auto [first, ok] = ReadMaskedLineFrom(w, keys, "new passphrase (empty to clear): ");
  std::string second;
  if (ok) std::tie(second, ok) = ReadMaskedLineFrom(w, keys, "confirm: ");
  (void)w.Write("\033[?25l");
  struct Wiped {
    std::string& a;
    std::string& b;
    ~Wiped() {
      passhash::Wipe(a);
      passhash::Wipe(b);
    }
  } wiped{first, second};
  if (!ok) return "passphrase: unchanged";
  const std::string path = client_config::DefaultPath();
  if (first.empty() && second.empty()) {
    if (base::Error err = ClearLockPassphrase(path)) return "passphrase: " + err.Text();
    idle_lock_hash.clear();
    return "passphrase: lock passphrase cleared";
  }
  if (!passhash::EqualConstantTime(first, second)) return "passphrase: entries do not match";
  if (base::Error err = SetLockPassphrase(path, first)) return "passphrase: " + err.Text();
  client_config::Config cfg;
  if (!client_config::LoadFromWithEnv(path, EnvUser(), cfg)) idle_lock_hash = cfg.LockPassphraseHash;
  return "passphrase: lock passphrase set";
}

}  // namespace vantel::verbs::lock_passphrase
