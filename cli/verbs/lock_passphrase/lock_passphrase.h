// The lock-passphrase verb: asks for a new passphrase twice on the terminal
// without echo and stores only its bcrypt hash (lock_prompt, which the
// settings editor's masked prompt shares). The passphrase itself lives only
// in memory and is wiped after use.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/io.h"
#include "base/result.h"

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

// One line read from the terminal on fd with echo off and its own line
// editing kept, up to a line feed (not stored); the terminal's state is put
// back. A descriptor that is no terminal fails as the ioctl does; the end
// of input before any byte is kEOF.
base::Result<std::string> ReadNoEcho(int fd);

}  // namespace vantel::verbs::lock_passphrase
