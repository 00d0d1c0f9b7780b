/*
 * Builds the errors that carry a file, a step and a cause, checks the two text forms that packages
 * use, and takes SHA-256 digests, of one buffer or of pieces fed to a Hasher. Both digest routes
 * end in HexOf, so their results compare as plain strings and pass IsSHA256Hex.
 */
#include "core/extension/verify_error.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace vantel::extension {

base::Error VerifyFail(std::string file, std::string step, base::Error err) {
  // Put together before file and step are moved from below. The cause goes in twice, as a member
  // and as the wrapped error that base::Is finds.
  std::string text = file + ": " + step + ": " + err.Text();
  return base::Error::Make(VerifyError{std::move(file), std::move(step), err}, std::move(text), {err});
}

bool IsExtensionName(std::string_view name) {
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool IsSHA256Hex(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

namespace {

std::string HexOf(const unsigned char (&md)[SHA256_DIGEST_LENGTH]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : md) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

std::string Digest(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return HexOf(md);
}

struct Hasher::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Hasher::Hasher() : ctx_(std::make_unique<Ctx>()) { EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr); }
Hasher::~Hasher() = default;

void Hasher::Add(std::string_view piece) { EVP_DigestUpdate(ctx_->md, piece.data(), piece.size()); }

// Finishes the context, so it is called once, after the last Add.
std::string Hasher::Hex() {
  unsigned char md[SHA256_DIGEST_LENGTH];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->md, md, &len);
  return HexOf(md);
}

}  // namespace vantel::extension
