// Base64 in the standard alphabet, padded ("Std") or not ("Raw"), and the
// URL-safe alphabet. Decoding skips CR and LF wherever they are; padding must
// be exact and nothing but line breaks may follow it; any other byte outside
// the alphabet is an error. Errors name the offset of the first byte that
// cannot be right: "illegal base64 data at input byte 4".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace vantel::base::base64 {

enum class Encoding { kStd, kRawStd, kURL, kRawURL };

std::string Encode(std::string_view data, Encoding enc = Encoding::kStd);
// Encode, appended to out.
void AppendEncoded(std::string& out, std::string_view data, Encoding enc = Encoding::kStd);
// Strict: the unused bits of a final partial group must be zero ("Zh=="
// fails at byte 2).
Result<std::string> Decode(std::string_view text, Encoding enc = Encoding::kStd);
// As Decode, with the unused bits of a final partial group ignored ("Zh=="
// reads as "f"): what the JSON reader takes for byte members.
Result<std::string> DecodeLenient(std::string_view text, Encoding enc = Encoding::kStd);
// As DecodeLenient, into out, whose room is reused (a reader of many large
// frames decodes each into the same buffer). On an error out holds no
// meaningful bytes.
Error DecodeLenientInto(std::string_view text, std::string& out, Encoding enc = Encoding::kStd);

}  // namespace vantel::base::base64
