// minisign public keys and signature files, and their verification: an
// Ed25519 signature of a file (the "Ed" form) or of its BLAKE2b-512 digest
// (the prehashed "ED" form), and a second one over the trusted comment, which
// is checked first. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace vantel::extension::minisign {

extern const base::Error& kErrMalformedPublicKey;          // "minisign: malformed public key"
extern const base::Error& kErrMalformedSignatureFile;      // "minisign: malformed signature file"
extern const base::Error& kErrSignedByAnotherKey;          // "minisign: signed by another key"
extern const base::Error& kErrTrustedCommentVerification;  // "minisign: trusted comment verification failed"
extern const base::Error& kErrSignatureVerification;       // "minisign: signature verification failed"

using KeyID = std::array<uint8_t, 8>;  // compared as the bytes in file order

struct PublicKey {
  KeyID key_id{};
  std::array<uint8_t, 32> key{};
};

// White space at both ends ignored, then strict standard base64 of 42 bytes:
// "Ed", the key id, the key. Every defect is kErrMalformedPublicKey alone.
base::Result<PublicKey> ParsePublicKey(std::string_view text);

struct Signed {
  std::string trusted_comment;
  KeyID key_id{};
};

// Checks sig_file (the four lines minisign writes) over message with key:
// another key's signature fails at once, then the trusted comment, then the
// message under the declared algorithm. A message that verifies only under
// the other algorithm is a malformed file naming the wrong algorithm.
base::Result<Signed> Verify(const PublicKey& key, std::string_view message, std::string_view sig_file);

// --- the steps of Verify, for its tests ---

struct Signature {
  std::string algorithm;  // "Ed" or "ED"
  KeyID key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

base::Result<Signature> ParseSignature(std::string_view sig_file);

// Standard base64, only its alphabet and '=' (no line breaks), exact padding
// and zero leftover bits; else "minisign: not base64".
base::Result<std::string> DecodeStrict(std::string_view text);

// The key id as 16 lower-case hexadecimal digits.
std::string KeyIDHex(const KeyID& id);

}  // namespace vantel::extension::minisign
