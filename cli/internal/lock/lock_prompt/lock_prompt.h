// The lock passphrase's store and the settings editor's masked prompt. The
// store keeps only a bcrypt hash, through the configuration's locked update,
// so other keys and other processes' changes stay; the lock-passphrase verb
// and the prompt inside an attach, which can also clear it, both write
// through it. The passphrase itself lives only in memory and is wiped after
// use.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/io.h"

namespace vantel::key_source {
class KeySource;
}

namespace vantel::lock_prompt {

// Stores passphrase's cost-10 bcrypt hash in lock_passphrase_hash of the
// configuration file at path (a missing file is created).
base::Error SetLockPassphrase(const std::string& path, std::string_view passphrase);
// Removes lock_passphrase_hash from the configuration file at path.
base::Error ClearLockPassphrase(const std::string& path);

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

}  // namespace vantel::lock_prompt
