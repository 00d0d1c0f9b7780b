// Base64 in the standard alphabet, padded ("Std") or not ("Raw"), and the
// URL-safe alphabet. Decoding is strict: unused trailing bits must be zero,
// padding must be exact, and no white space or foreign byte is accepted.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vantel::base::base64 {

enum class Encoding { kStd, kRawStd, kURL, kRawURL };

std::string Encode(std::string_view data, Encoding enc = Encoding::kStd);
Result<std::string> Decode(std::string_view text, Encoding enc = Encoding::kStd);

}  // namespace vantel::base::base64
