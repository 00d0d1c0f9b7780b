/*
 * Splits terminal escape sequences into key codes and modifier values. The parsers that return a
 * key check the start and the final byte, cut the middle with Split and read its fields with
 * Number; a bad key number fails the parse, while some optional fields fall back to defaults.
 * ModKey::Text then gives the character a parsed key types. The last three functions look at the
 * bytes after an ESC, and the key sources use them to find where a sequence ends.
 */
#include "cli/internal/keys/key_parse/key_parse.h"

#include <limits>
#include <vector>

namespace vantel::key_parse {

namespace {

// A decimal field: digits only, not empty, at most the largest int64.
std::optional<int64_t> Number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Tested before multiplying, so v * 10 + d cannot overflow: with v at 922337203685477580 a
    // final 7 gives exactly kMax, and an 8 is refused.
    if (v > (kMax - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Keeps empty fields, so "97;;99" gives "97", "" and "99", and an empty input gives one empty
// field. Callers can therefore read element 0 unchecked. The views point into the bytes of s.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// The shifted symbol of a US keyboard key, or 0.
char32_t ShiftSymbol(int64_t code) {
  switch (code) {
    case '1': return '!';
    case '2': return '@';
    case '3': return '#';
    case '4': return '$';
    case '5': return '%';
    case '6': return '^';
    case '7': return '&';
    case '8': return '*';
    case '9': return '(';
    case '0': return ')';
    case '-': return '_';
    case '=': return '+';
    case '[': return '{';
    case ']': return '}';
    case '\\': return '|';
    case ';': return ':';
    case '\'': return '"';
    case ',': return '<';
    case '.': return '>';
    case '/': return '?';
    case '`': return '~';
    default: return 0;
  }
}

}  // namespace

std::optional<char32_t> ModKey::Text() const {
  if (HasMod(Mods, kModCtrl) || HasMod(Mods, kModAlt)) return std::nullopt;
  if (Code < 32 || Code == 127) return std::nullopt;
  // The private use range, where kitty places its functional keys.
  if (Code >= 0xE000 && Code <= 0xF8FF) return std::nullopt;
  // Beyond Unicode there is no character to type.
  if (Code > 0x10FFFF) return std::nullopt;
  if (!HasMod(Mods, kModShift)) return static_cast<char32_t>(Code);
  // The terminal's own shifted code comes before the US layout: 'a' with Shifted 196 types U+00C4,
  // not 'A'.
  if (Shifted != 0) {
    if (Shifted < 0 || Shifted > 0x10FFFF) return std::nullopt;
    return static_cast<char32_t>(Shifted);
  }
  if (Code >= 'a' && Code <= 'z') return static_cast<char32_t>(Code - 32);
  if (char32_t s = ShiftSymbol(Code)) return s;
  // Shift changes nothing on a key without a known shifted form, such as 'é'.
  return static_cast<char32_t>(Code);
}

std::optional<ModKey> ParseKittyCSIu(std::string_view seq) {
  if (seq.size() < 4 || seq[0] != '\x1b' || seq[1] != '[' || seq.back() != 'u') return std::nullopt;
  std::vector<std::string_view> fields = Split(seq.substr(2, seq.size() - 3), ';');
  if (fields.empty() || fields.size() > 3) return std::nullopt;
  ModKey k;
  std::vector<std::string_view> codes = Split(fields[0], ':');
  std::optional<int64_t> code = Number(codes[0]);
  if (!code) return std::nullopt;
  k.Code = *code;
  if (codes.size() > 1) {
    // A malformed shifted part is ignored and Shifted stays 0; the key itself is still good.
    if (std::optional<int64_t> sh = Number(codes[1])) k.Shifted = *sh;
  }
  if (fields.size() > 1) {
    // Cuts off the event type: "5:3" leaves "5". Without a colon, find gives npos and substr takes
    // the whole field.
    std::string_view mods = fields[1].substr(0, fields[1].find(':'));
    if (!mods.empty()) {
      std::optional<int64_t> m = Number(mods);
      if (!m) return std::nullopt;
      k.Mods = *m;
    }
  }
  if (fields.size() > 2 && !fields[2].empty()) {
    // The text is checked but not kept, so one empty part, as in "97:", fails the whole sequence.
    for (std::string_view part : Split(fields[2], ':')) {
      if (!Number(part)) return std::nullopt;
    }
  }
  return k;
}

std::optional<ModKey> ParseXtermModKey(std::string_view seq) {
  constexpr std::string_view kPrefix = "\x1b[27;";
  if (seq.size() <= 4 || !seq.starts_with(kPrefix) || seq.back() != '~') return std::nullopt;
  if (seq.size() < kPrefix.size() + 1) return std::nullopt;
  std::vector<std::string_view> fields = Split(seq.substr(kPrefix.size(), seq.size() - kPrefix.size() - 1), ';');
  if (fields.size() != 2) return std::nullopt;
  std::optional<int64_t> mods = Number(fields[0]);
  std::optional<int64_t> code = Number(fields[1]);
  if (!mods || !code) return std::nullopt;
  // The sequence carries the modifier first, while ModKey takes the code first.
  return ModKey{*code, *mods, 0};
}

std::optional<FnKey> ParseXtermFnKeyMod(std::string_view seq) {
  if (seq.size() < 4 || seq[0] != '\x1b' || seq[1] != '[' || seq.back() != '~') return std::nullopt;
  std::string_view params = seq.substr(2, seq.size() - 3);
  // Without this test "27;5" would pass as key number 27 with modifier 5.
  if (params.starts_with("27;")) return std::nullopt;
  std::vector<std::string_view> fields = Split(params, ';');
  if (fields.empty() || fields.size() > 2) return std::nullopt;
  std::optional<int64_t> num = Number(fields[0]);
  if (!num) return std::nullopt;
  FnKey k{*num, 1};
  if (fields.size() == 2) {
    std::optional<int64_t> m = Number(fields[1]);
    // A bad, empty or zero modifier leaves 1 here, where ParseKittyCSIu fails on a bad one: "15;0"
    // gives {15, 1}.
    if (m && *m > 0) k.Mods = *m;
  }
  return k;
}

std::optional<int64_t> CSICursorMod(std::string_view seq) {
  if (seq.size() < 3 || seq[0] != '\x1b' || seq[1] != '[') return std::nullopt;
  const char f = seq.back();
  if (f < 'A' || f > 'Z') return std::nullopt;
  if (seq.size() == 3) return 1;
  std::string_view params = seq.substr(2, seq.size() - 3);
  const std::size_t last = params.rfind(';');
  // A single parameter is no modifier, so ESC [ 5 A gives 1.
  if (last == std::string_view::npos) return 1;
  return Number(params.substr(last + 1));
}

// ArrowReader::Feed leaves kEscape for a sequence on the same bytes; keep the two lists alike, or
// the readers disagree on what a lone ESC is.
bool IsSequenceIntroducer(unsigned char b) {
  switch (b) {
    case '[':
    case 'O':
    case 'P':
    case 'X':
    case ']':
    case '^':
    case '_':
      return true;
    default:
      return false;
  }
}

std::size_t ScanCSILen(std::string_view s) {
  if (s.empty() || s[0] != '[') return 0;
  // Starts behind the '[', which lies in the final byte range itself.
  for (std::size_t j = 1; j < s.size(); ++j) {
    const auto c = static_cast<unsigned char>(s[j]);
    if (c >= 0x40 && c <= 0x7E) return j + 1;
  }
  return 0;
}

bool IsSS3Sequence(std::string_view s) {
  return s.size() >= 2 && s[0] == 'O' && static_cast<unsigned char>(s[1]) >= 0x40 &&
         static_cast<unsigned char>(s[1]) <= 0x7E;
}

}  // namespace vantel::key_parse
