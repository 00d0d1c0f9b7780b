#include "cli/internal/routes/client_auth/nettle_crypto.h"

#include <nettle/eddsa.h>

#include <cstdint>

#include "base/late_load.h"

namespace vantel::client_auth::nettle_crypto {

namespace {

// Found by name and typed by nettle's own declarations, as base/sha256.cc's.
constexpr char kHogweed[] = VANTEL_HOGWEED_SONAME;

template <typename F>
F Nettle(const char* name) {
  return base::LateFunction<F>(kHogweed, name);
}

}  // namespace

Ed25519Public Ed25519PublicOf(const Ed25519Seed& seed) {
  static const auto public_key =
      Nettle<decltype(&nettle_ed25519_sha512_public_key)>("nettle_ed25519_sha512_public_key");
  Ed25519Public pub;
  public_key(pub.data(), seed.data());
  return pub;
}

Ed25519Signature Ed25519Sign(const Ed25519Seed& seed, const Ed25519Public& pub, std::string_view data) {
  static const auto sign = Nettle<decltype(&nettle_ed25519_sha512_sign)>("nettle_ed25519_sha512_sign");
  Ed25519Signature sig;
  sign(pub.data(), seed.data(), data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), sig.data());
  return sig;
}

}  // namespace vantel::client_auth::nettle_crypto
