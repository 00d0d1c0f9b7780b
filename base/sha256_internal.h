// The digest's own parts, for its tests: not for use outside base/sha256*.
#pragma once

#include <string_view>

#include "base/sha256.h"

namespace vantel::base::internal {

// The digest by the portable rounds alone, whatever the processor offers:
// what the rounds on the SHA extensions are held to.
Sha256Digest PortableSha256(std::string_view data);

}  // namespace vantel::base::internal
