#include "base/base64.h"

#include <array>
#include <cstdint>

#include "base/error.h"

namespace vantel::base::base64 {
namespace {

constexpr std::string_view kStdAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURLAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool Padded(Encoding e) { return e == Encoding::kStd || e == Encoding::kURL; }
std::string_view Alphabet(Encoding e) {
  return (e == Encoding::kURL || e == Encoding::kRawURL) ? kURLAlphabet : kStdAlphabet;
}

std::array<int8_t, 256> ReverseTable(std::string_view alpha) {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (std::size_t i = 0; i < alpha.size(); ++i) t[static_cast<unsigned char>(alpha[i])] = static_cast<int8_t>(i);
  return t;
}

Error CorruptAt(std::size_t offset) {
  return MakeError("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string Encode(std::string_view data, Encoding enc) {
  const std::string_view a = Alphabet(enc);
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = (uint32_t(uint8_t(data[i])) << 16) | (uint32_t(uint8_t(data[i + 1])) << 8) |
                       uint32_t(uint8_t(data[i + 2]));
    out.push_back(a[(v >> 18) & 63]);
    out.push_back(a[(v >> 12) & 63]);
    out.push_back(a[(v >> 6) & 63]);
    out.push_back(a[v & 63]);
  }
  const std::size_t rest = data.size() - i;
  if (rest == 1) {
    const uint32_t v = uint32_t(uint8_t(data[i])) << 16;
    out.push_back(a[(v >> 18) & 63]);
    out.push_back(a[(v >> 12) & 63]);
    if (Padded(enc)) out.append("==");
  } else if (rest == 2) {
    const uint32_t v = (uint32_t(uint8_t(data[i])) << 16) | (uint32_t(uint8_t(data[i + 1])) << 8);
    out.push_back(a[(v >> 18) & 63]);
    out.push_back(a[(v >> 12) & 63]);
    out.push_back(a[(v >> 6) & 63]);
    if (Padded(enc)) out.push_back('=');
  }
  return out;
}

Result<std::string> Decode(std::string_view text, Encoding enc) {
  static const auto kStdRev = ReverseTable(kStdAlphabet);
  static const auto kURLRev = ReverseTable(kURLAlphabet);
  const auto& rev = (enc == Encoding::kURL || enc == Encoding::kRawURL) ? kURLRev : kStdRev;
  std::string_view body = text;
  std::size_t pad = 0;
  if (Padded(enc)) {
    if (text.size() % 4 != 0) {
      // Point at the first byte that cannot be right, as the classic decoder does.
      return Error(CorruptAt(text.size() - text.size() % 4));
    }
    while (pad < 2 && !body.empty() && body.back() == '=') {
      body.remove_suffix(1);
      ++pad;
    }
  } else if (text.size() % 4 == 1) {
    return Error(CorruptAt(text.size() - 1));
  }
  std::string out;
  out.reserve(body.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const int8_t v = rev[static_cast<unsigned char>(body[i])];
    if (v < 0) return Error(CorruptAt(i));
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero (strict decoding), and a padded text must have
  // exactly the padding its length calls for.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return Error(CorruptAt(body.size() - 1));
  if (Padded(enc) && pad > 0) {
    const std::size_t rem = body.size() % 4;
    if ((pad == 1 && rem != 3) || (pad == 2 && rem != 2)) return Error(CorruptAt(body.size()));
  }
  if (body.size() % 4 == 1) return Error(CorruptAt(body.size() - 1));
  return out;
}

}  // namespace vantel::base::base64
