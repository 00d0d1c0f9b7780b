// Ed25519 keys and signatures, by nettle. Signing in with an Ed25519 key
// starts most verbs; libcrypto's loading and set-up (its four thousand
// symbols bound, its configuration files read) cost such a start more than
// everything else it does before it dials. nettle's libhogweed (with
// libnettle and libgmp behind it) is loaded on the first call, as libcrypto
// is (base/late_load.h).
#pragma once

#include <array>
#include <string_view>

namespace vantel::client_auth::nettle_crypto {

using Ed25519Seed = std::array<unsigned char, 32>;  // the private key
using Ed25519Public = std::array<unsigned char, 32>;
using Ed25519Signature = std::array<unsigned char, 64>;

// The public key of a private one.
Ed25519Public Ed25519PublicOf(const Ed25519Seed& seed);

// The signature of data (RFC 8032's Ed25519, deterministic) by the key
// whose public half is pub.
Ed25519Signature Ed25519Sign(const Ed25519Seed& seed, const Ed25519Public& pub, std::string_view data);

}  // namespace vantel::client_auth::nettle_crypto
