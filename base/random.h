// Random bytes from the kernel (getrandom), for ids, names and nonces.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace vantel::base {

// Fills out with n random bytes; fails only when the kernel refuses.
Error RandomBytes(void* out, std::size_t n);

// A random unsigned 32-bit number in decimal, for temporary file names.
std::string RandomDigits();

}  // namespace vantel::base
