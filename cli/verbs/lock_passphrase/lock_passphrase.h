// The lock passphrase's two writers: the lock-passphrase verb, which asks
// for a new passphrase twice on the terminal without echo, and the masked
// prompt the settings editor runs inside an attach, which can also clear
// it. Both store only a bcrypt hash, through the configuration's locked
// update, so other keys and other processes' changes stay. The passphrase
// itself lives only in memory and is wiped after use.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/io.h"
#include "base/result.h"

namespace vantel::key_source {
class KeySource;
}

namespace vantel::verbs::lock_passphrase {

// "passphrases do not match", "empty passphrase rejected"
extern const base::Error& kErrMismatch;
extern const base::Error& kErrEmpty;

// The verb: two entries, then the hash saved; the exit code. Everything it
// writes goes to standard error. SIGINT, SIGTERM or SIGHUP at a prompt give
// the terminal its state back and end the process with 130.
int RunLockPassphrase();
// The verb as the dispatch runs it; replaceable as a whole.
std::function<int()>& RunLockPassphraseStep();

// Stores passphrase's cost-10 bcrypt hash in lock_passphrase_hash of the
// configuration file at path (a missing file is created).
base::Error SetLockPassphrase(const std::string& path, std::string_view passphrase);
// Removes lock_passphrase_hash from the configuration file at path.
base::Error ClearLockPassphrase(const std::string& path);

// One line read from the terminal on fd with echo off and its own line
// editing kept, up to a line feed (not stored); the terminal's state is put
// back. A descriptor that is no terminal fails as the ioctl does; the end
// of input before any byte is kEOF.
base::Result<std::string> ReadNoEcho(int fd);

// The settings editor's passphrase prompt on the attach's screen: a new
// passphrase and its confirmation, each shown masked; both empty clears
// it. Sets idle_lock_hash to what the configuration now holds and gives
// the message line ("passphrase: lock passphrase set", "passphrase:
// unchanged", ...).
std::string PromptPassphraseOn(base::Writer& w, key_source::KeySource& keys, std::string& idle_lock_hash);

// Writes "\r\n" and prompt, then reads printable ASCII up to Enter, one "*"
// written for each byte; pasted text enters its printable bytes. (line,
// accepted): Esc or the end of input is (empty, false).
std::pair<std::string, bool> ReadMaskedLineFrom(base::Writer& w, key_source::KeySource& keys,
                                                std::string_view prompt);

}  // namespace vantel::verbs::lock_passphrase
