/*
 * Decodes minisign public keys and signature files from strict base64 and checks their Ed25519
 * signatures through OpenSSL. Verify drives the path: ParseSignature splits the file and checks
 * the length of each field, the key ids are compared, the second signature is checked over the
 * first one plus the trusted comment, and the message comes last. DecodeStrict stands in front of
 * the fixed-offset copies, which rely on the lengths checked right after it.
 */
#include "core/extension/minisign/minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/base64.h"
#include "base/format.h"
#include "base/strings.h"

namespace vantel::extension::minisign {

// Errors with more detail wrap one of these through %w, so match them with base::Is and not by
// text.
const base::Error& kErrMalformedPublicKey = base::Sentinel("minisign: malformed public key");
const base::Error& kErrMalformedSignatureFile = base::Sentinel("minisign: malformed signature file");
const base::Error& kErrSignedByAnotherKey = base::Sentinel("minisign: signed by another key");
const base::Error& kErrTrustedCommentVerification = base::Sentinel("minisign: trusted comment verification failed");
const base::Error& kErrSignatureVerification = base::Sentinel("minisign: signature verification failed");

namespace {

constexpr std::string_view kUntrustedLine = "untrusted comment: signature from minisign secret key";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// '=' passes at any position here; whether the padding is right is left to the decoder.
bool InAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

// N comes from the array type, and from must hold at least N bytes: nothing here checks it.
// Callers compare the decoded size first.
template <std::size_t N>
void CopyTo(std::array<uint8_t, N>& out, std::string_view from) {
  std::memcpy(out.data(), from.data(), N);
}

// Plain Ed25519 (no context) of msg under a raw 32-byte key.
bool Ed25519Verify(const std::array<uint8_t, 32>& key, std::string_view msg, const uint8_t* sig) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  // Ed25519 hashes internally, so the digest type given to init is null and the whole message goes
  // in with one call.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // OpenSSL answers 1 only for a valid signature; 0 and negative errors both count as not
  // verified. sig must point at 64 bytes.
  return EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

// An empty result means the digest failed; a real one is 64 bytes long, so the two cannot be
// confused.
std::string Blake2b512(std::string_view msg) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(msg.data(), msg.size(), out, &len, EVP_blake2b512(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<char*>(out), len);
}

// The message check of one algorithm; the prehashed digest is computed at
// most once between the two tries.
class MessageCheck {
 public:
  // Keeps references and a view, so the key, message and signature must outlive the object.
  MessageCheck(const PublicKey& key, std::string_view msg, const Signature& sig) : key_(key), msg_(msg), sig_(sig) {}
  bool Under(std::string_view algorithm) {
    if (algorithm == "ED") {
      if (!digest_) digest_ = Blake2b512(msg_);
      // Without the empty test a failed digest would be verified as if it were an empty message.
      return !digest_->empty() && Ed25519Verify(key_.key, *digest_, sig_.signature.data());
    }
    return Ed25519Verify(key_.key, msg_, sig_.signature.data());
  }

 private:
  const PublicKey& key_;
  std::string_view msg_;
  const Signature& sig_;
  std::optional<std::string> digest_;
};

}  // namespace

base::Result<std::string> DecodeStrict(std::string_view text) {
  static const base::Error& kNotBase64 = base::Sentinel("minisign: not base64");
  if (text.empty()) return kNotBase64;
  for (char c : text) {
    if (!InAlphabet(c)) return kNotBase64;
  }
  base::Result<std::string> out = base::base64::Decode(text);
  if (!out.ok()) return kNotBase64;
  return out;
}

std::string KeyIDHex(const KeyID& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : id) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

base::Result<PublicKey> ParsePublicKey(std::string_view text) {
  const base::Result<std::string> raw = DecodeStrict(base::strings::TrimSpace(text));
  // 42 is 2 + 8 + 32 bytes. The size test comes before the offsets below are used.
  if (!raw.ok() || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return kErrMalformedPublicKey;
  PublicKey k;
  CopyTo(k.key_id, std::string_view(*raw).substr(2, 8));
  CopyTo(k.key, std::string_view(*raw).substr(10, 32));
  return k;
}

base::Result<Signature> ParseSignature(std::string_view sig_file) {
  std::vector<std::string> lines = base::strings::Split(sig_file, "\n");
  // A final line feed makes Split return an empty fifth piece. Just one is forgiven: two give six
  // pieces and are refused.
  if (lines.size() == 5 && lines[4].empty()) lines.pop_back();
  if (lines.size() != 4 || lines[0] != kUntrustedLine || !lines[2].starts_with(kTrustedPrefix)) {
    return base::Errorf("%w: not the four lines minisign writes", kErrMalformedSignatureFile);
  }
  const base::Result<std::string> sig = DecodeStrict(lines[1]);
  // 74 is 2 algorithm bytes, 8 of key id and 64 of signature.
  if (!sig.ok() || sig->size() != 74) return base::Errorf("%w: signature line", kErrMalformedSignatureFile);
  const base::Result<std::string> global = DecodeStrict(lines[3]);
  if (!global.ok() || global->size() != 64) {
    return base::Errorf("%w: trusted comment signature line", kErrMalformedSignatureFile);
  }
  Signature s;
  s.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  // The comment is the one line where a carriage return could survive: the first is compared whole
  // and the other two are strict base64.
  if (s.trusted_comment.find('\r') != std::string::npos) {
    return base::Errorf("%w: trusted comment line", kErrMalformedSignatureFile);
  }
  s.algorithm = sig->substr(0, 2);
  if (s.algorithm != "Ed" && s.algorithm != "ED") {
    return base::Errorf("%w: unknown signature algorithm %q", kErrMalformedSignatureFile, s.algorithm);
  }
  CopyTo(s.key_id, std::string_view(*sig).substr(2, 8));
  CopyTo(s.signature, std::string_view(*sig).substr(10, 64));
  CopyTo(s.global_signature, *global);
  return s;
}

base::Result<Signed> Verify(const PublicKey& key, std::string_view message, std::string_view sig_file) {
  VANTEL_ASSIGN_OR_RETURN(Signature sig, ParseSignature(sig_file));
  if (sig.key_id != key.key_id) return kErrSignedByAnotherKey;
  // The signed bytes are the 64 raw signature bytes, then the comment without its prefix: 65 bytes
  // for the comment "c". This ties a comment to one signature.
  std::string global_msg(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global_msg += sig.trusted_comment;
  if (!Ed25519Verify(key.key, global_msg, sig.global_signature.data())) return kErrTrustedCommentVerification;
  MessageCheck check(key, message, sig);
  if (check.Under(sig.algorithm)) return Signed{sig.trusted_comment, sig.key_id};
  // The algorithm bytes are not part of global_msg, so a wrong label gets this far. A digest
  // signature labelled "Ed" fails the first try and passes this one as "ED".
  if (check.Under(sig.algorithm == "ED" ? "Ed" : "ED")) {
    return base::Errorf("%w: algorithm %q does not match the signature", kErrMalformedSignatureFile, sig.algorithm);
  }
  return kErrSignatureVerification;
}

}  // namespace vantel::extension::minisign
