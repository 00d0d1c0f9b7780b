/*
 * Checks signatures against an ordered key list and parses the compiled-in release key separately
 * for the start-up check, the cached id and the one-key trust list. All three read it through
 * CompiledReleaseKey().
 */
#include "core/extension/trust.h"

#include <unistd.h>

#include "base/fd.h"
#include "base/format.h"

namespace vantel::extension {

const base::Error& kErrSignedByNoTrustedKey = base::Sentinel("extension: signed by no trusted key");

base::Result<minisign::Signed> VerifyTrusted(const Trust& keys, std::string_view message, std::string_view sig_file) {
  base::Error last = kErrSignedByNoTrustedKey;
  for (const minisign::PublicKey& key : keys) {
    base::Result<minisign::Signed> r = minisign::Verify(key, message, sig_file);
    // Only a key mismatch moves the loop on, so a signature that fails under its own key cannot be
    // rescued by a later one.
    if (r.ok() || !base::Is(r.error(), minisign::kErrSignedByAnotherKey)) return r;
    last = r.error();
  }
  return last;
}

base::Error CheckReleaseKey(std::string_view text) {
  base::Result<minisign::PublicKey> key = minisign::ParsePublicKey(text);
  if (!key.ok()) return base::Errorf("extension: the compiled-in release key does not parse: %v", key.error());
  return {};
}

bool ReleaseKeyStartup() {
  base::Error err = CheckReleaseKey(CompiledReleaseKey());
  if (!err) return true;
  (void)base::WriteFull(STDERR_FILENO, err.Text() + "\n");
  return false;
}

const minisign::KeyID& ReleaseKeyID() {
  // Parsed once, on the first call; the language makes this initialisation thread-safe, and the
  // returned reference stays good for the program's life.
  static const minisign::KeyID id = [] {
    base::Result<minisign::PublicKey> key = minisign::ParsePublicKey(CompiledReleaseKey());
    return key.ok() ? key->key_id : minisign::KeyID{};
  }();
  return id;
}

base::Result<Trust> ReleaseTrust() {
  VANTEL_ASSIGN_OR_RETURN(minisign::PublicKey key, minisign::ParsePublicKey(CompiledReleaseKey()));
  return Trust{key};
}

}  // namespace vantel::extension
