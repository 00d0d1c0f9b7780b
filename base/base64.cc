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
  std::string out;
  AppendEncoded(out, data, enc);
  return out;
}

void AppendEncoded(std::string& out, std::string_view data, Encoding enc) {
  const char* a = Alphabet(enc).data();
  const std::size_t whole = data.size() / 3;
  const std::size_t rest = data.size() - whole * 3;
  const std::size_t tail = rest == 0 ? 0 : (Padded(enc) ? 4 : rest + 1);
  const std::size_t at = out.size();
  out.resize(at + whole * 4 + tail);
  // Written through a pointer: a push per character costs several times the
  // encoding itself on large payloads.
  char* o = out.data() + at;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  for (std::size_t g = 0; g < whole; ++g, in += 3, o += 4) {
    const uint32_t v = (uint32_t(in[0]) << 16) | (uint32_t(in[1]) << 8) | uint32_t(in[2]);
    o[0] = a[(v >> 18) & 63];
    o[1] = a[(v >> 12) & 63];
    o[2] = a[(v >> 6) & 63];
    o[3] = a[v & 63];
  }
  if (rest == 0) return;
  const uint32_t v = (uint32_t(in[0]) << 16) | (rest == 2 ? uint32_t(in[1]) << 8 : 0);
  o[0] = a[(v >> 18) & 63];
  o[1] = a[(v >> 12) & 63];
  if (rest == 2) {
    o[2] = a[(v >> 6) & 63];
    if (Padded(enc)) o[3] = '=';
  } else if (Padded(enc)) {
    o[2] = '=';
    o[3] = '=';
  }
}

namespace {

// One decoder for both modes. The text is read in groups of four symbols,
// CR and LF skipped wherever they are; errors name the offset of the byte
// that cannot be right.
Error DecodeText(std::string_view text, Encoding enc, bool strict, std::string& out) {
  static const auto kStdRev = ReverseTable(kStdAlphabet);
  static const auto kURLRev = ReverseTable(kURLAlphabet);
  const auto& rev = (enc == Encoding::kURL || enc == Encoding::kRawURL) ? kURLRev : kStdRev;
  const bool padded = Padded(enc);
  const std::size_t n = text.size();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t si = 0;
  auto skip_newlines = [&] {
    while (si < n && (text[si] == '\r' || text[si] == '\n')) ++si;
  };
  // Written by index into room for the most the text can hold; cut to size
  // at the end.
  out.resize(n / 4 * 3 + 3);
  char* dst = out.data();
  std::size_t w = 0;
  auto done = [&]() -> Error {
    out.resize(w);
    return {};
  };
  for (;;) {
    // Whole groups of four alphabet symbols, the bulk of any text, at once;
    // anything else (a line break, padding, a bad byte, the end) takes the
    // careful path below.
    while (si + 4 <= n) {
      const int8_t a = rev[in[si]], b = rev[in[si + 1]], c = rev[in[si + 2]], d = rev[in[si + 3]];
      if ((a | b | c | d) < 0) break;
      const uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
      dst[w] = static_cast<char>((v >> 16) & 0xFF);
      dst[w + 1] = static_cast<char>((v >> 8) & 0xFF);
      dst[w + 2] = static_cast<char>(v & 0xFF);
      w += 3;
      si += 4;
    }
    uint32_t sym[4] = {0, 0, 0, 0};
    int j = 0;    // symbols of this group read so far
    int got = 4;  // symbols the group holds
    bool last = false;
    Error trailing;  // text after the padding
    while (j < 4) {
      if (si == n) {
        if (j == 0) return done();
        // One symbol cannot make a byte; a padded text needs its padding.
        if (j == 1 || padded) return CorruptAt(si - static_cast<std::size_t>(j));
        got = j;
        last = true;
        break;
      }
      const unsigned char c = in[si++];
      if (c == '\r' || c == '\n') continue;
      const int8_t v = rev[c];
      if (v >= 0) {
        sym[j++] = static_cast<uint32_t>(v);
        continue;
      }
      if (!padded || c != '=' || j < 2) return CorruptAt(si - 1);
      if (j == 2) {
        // Two symbols take two '=' signs.
        skip_newlines();
        if (si == n) return CorruptAt(n);
        if (text[si] != '=') return CorruptAt(si - 1);
        ++si;
      }
      // Padding ends the text: only line breaks may follow it. A strict
      // reader's complaint about the group's unused bits comes first.
      skip_newlines();
      if (si < n) trailing = CorruptAt(si);
      got = j;
      last = true;
      break;
    }
    const uint32_t v = (sym[0] << 18) | (sym[1] << 12) | (sym[2] << 6) | sym[3];
    const char b0 = static_cast<char>((v >> 16) & 0xFF);
    const char b1 = static_cast<char>((v >> 8) & 0xFF);
    const char b2 = static_cast<char>(v & 0xFF);
    switch (got) {
      case 4:
        dst[w++] = b0;
        dst[w++] = b1;
        dst[w++] = b2;
        break;
      case 3:
        if (strict && b2 != 0) return CorruptAt(si - 1);
        dst[w++] = b0;
        dst[w++] = b1;
        break;
      default:
        if (strict && (b1 != 0 || b2 != 0)) return CorruptAt(si - 2);
        dst[w++] = b0;
        break;
    }
    if (trailing) return trailing;
    if (last) return done();
  }
}

Result<std::string> DecodeText(std::string_view text, Encoding enc, bool strict) {
  std::string out;
  if (Error err = DecodeText(text, enc, strict, out)) return err;
  return out;
}

}  // namespace

Result<std::string> Decode(std::string_view text, Encoding enc) { return DecodeText(text, enc, true); }

Result<std::string> DecodeLenient(std::string_view text, Encoding enc) { return DecodeText(text, enc, false); }

Error DecodeLenientInto(std::string_view text, std::string& out, Encoding enc) {
  return DecodeText(text, enc, false, out);
}

}  // namespace vantel::base::base64
