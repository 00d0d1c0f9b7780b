// SHA-256 digests, by nettle's libnettle, loaded on the first digest as
// libcrypto is (late_load.h). A digest is all most verbs ask of a crypto
// library (the configuration's revision at every load), and libcrypto's
// loading and set-up, its configuration files read among them, cost such a
// verb's start more than the rest of it.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vantel::base {

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest Sha256(std::string_view data);

// The digest as 32 bytes of a string.
std::string Sha256Bytes(std::string_view data);

}  // namespace vantel::base
