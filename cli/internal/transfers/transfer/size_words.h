// Byte counts as short size words in multiples of 1,024: K, M, G and T.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantel::transfer {

// "100M", "100m", "8K", "5": bytes. A number with an optional sign and at
// most one suffix letter, not negative, within 64 bits; no white space.
base::Result<std::int64_t> parseSize(std::string_view text);

// "0B", "512B", "1.5K", "8K", "1024.0K", "3M", "1.2M", "1.0G", "2.5T": T and G
// with one decimal always, M and K without one for whole multiples. Halves
// round to the even digit.
std::string formatSize(std::int64_t n);

// "512.00B", "1.50KB", "100.00MB", "1.00GB": two decimals.
std::string formatUploadSize(std::int64_t n);

}  // namespace vantel::transfer
