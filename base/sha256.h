// SHA-256 digests, computed here rather than by a crypto library: a digest
// is all most verbs ask of one (the configuration's revision at every load),
// and loading any of them costs such a verb's start more than the digest.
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
