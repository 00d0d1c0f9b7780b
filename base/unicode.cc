#include "base/unicode.h"

#include <utf8proc.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace vantel::base::unicode {

namespace {

constexpr char32_t kMaxRune = 0x10FFFF;

utf8proc_category_t Category(char32_t r) {
  if (r > kMaxRune) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(r));
}

bool InRange(utf8proc_category_t c, utf8proc_category_t lo, utf8proc_category_t hi) {
  return c >= lo && c <= hi;
}

}  // namespace

bool IsLetter(char32_t r) { return InRange(Category(r), UTF8PROC_CATEGORY_LU, UTF8PROC_CATEGORY_LO); }
bool IsMark(char32_t r) { return InRange(Category(r), UTF8PROC_CATEGORY_MN, UTF8PROC_CATEGORY_ME); }
bool IsNumber(char32_t r) { return InRange(Category(r), UTF8PROC_CATEGORY_ND, UTF8PROC_CATEGORY_NO); }
bool IsPunct(char32_t r) { return InRange(Category(r), UTF8PROC_CATEGORY_PC, UTF8PROC_CATEGORY_PO); }
bool IsSymbol(char32_t r) { return InRange(Category(r), UTF8PROC_CATEGORY_SM, UTF8PROC_CATEGORY_SO); }
bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return Category(r) == UTF8PROC_CATEGORY_ND;
}
bool IsControl(char32_t r) { return Category(r) == UTF8PROC_CATEGORY_CC; }
bool IsUpper(char32_t r) { return Category(r) == UTF8PROC_CATEGORY_LU; }
bool IsLower(char32_t r) { return Category(r) == UTF8PROC_CATEGORY_LL; }
bool IsTitle(char32_t r) { return Category(r) == UTF8PROC_CATEGORY_LT; }
bool IsFormat(char32_t r) { return Category(r) == UTF8PROC_CATEGORY_CF; }

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r <= 0x7E;
  // L, M, N, P and S are contiguous in utf8proc's numbering.
  return InRange(Category(r), UTF8PROC_CATEGORY_LU, UTF8PROC_CATEGORY_SO);
}

bool IsGraphic(char32_t r) { return IsPrint(r) || Category(r) == UTF8PROC_CATEGORY_ZS; }

bool IsSpace(char32_t r) {
  if (r <= 0xFF) {
    switch (r) {
      case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
        return true;
      default:
        return false;
    }
  }
  if (r >= 0x2000 && r <= 0x200A) return true;
  switch (r) {
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

char32_t ToLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  if (r > kMaxRune) return r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

// utf8proc upper-cases U+00DF to U+1E9E, which the Unicode simple mappings do
// not: sharp s has no one-rune upper case.
constexpr char32_t kSharpS = 0xDF;

char32_t ToUpper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - ('a' - 'A') : r;
  if (r > kMaxRune || r == kSharpS) return r;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

char32_t ToTitle(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - ('a' - 'A') : r;
  if (r > kMaxRune || r == kSharpS) return r;
  return static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(r)));
}

// Upper-casing first joins the runes that only differ in their lower form
// (U+212A KELVIN SIGN, 'K' and 'k' all reach 'k'; so do 's', 'S', U+017F).
// The dotted capital I and the dotless small i fold only in Turkic rules, so
// they stay apart from 'i' and 'I' here.
char32_t FoldKey(char32_t r) {
  if (r < 0x80) return ToLower(r);
  if (r == 0x130 || r == 0x131) return r;
  return ToLower(ToUpper(r));
}

namespace {

// Every rune that shares its fold class with another, mapped to its class
// sorted ascending. Built once on first use.
const std::unordered_map<char32_t, std::vector<char32_t>>& Orbits() {
  static const auto orbits = [] {
    std::unordered_map<char32_t, std::vector<char32_t>> by_key;
    for (char32_t r = 0; r <= kMaxRune; ++r) {
      if (r >= 0xD800 && r <= 0xDFFF) continue;
      const char32_t k = FoldKey(r);
      if (k != r) by_key[k].push_back(r);
    }
    std::unordered_map<char32_t, std::vector<char32_t>> out;
    for (auto& [key, members] : by_key) {
      if (FoldKey(key) == key) members.push_back(key);
      std::sort(members.begin(), members.end());
      if (members.size() < 2) continue;
      for (char32_t m : members) out[m] = members;
    }
    return out;
  }();
  return orbits;
}

}  // namespace

char32_t SimpleFold(char32_t r) {
  if (r > kMaxRune) return r;
  if (r < 0x80) {
    if (r >= 'A' && r <= 'Z') return r + ('a' - 'A');
    // 'k' and 's' have a third, non-ASCII member.
    if (r == 'k') return 0x212A;
    if (r == 's') return 0x17F;
    if (r >= 'a' && r <= 'z') return r - ('a' - 'A');
    return r;
  }
  const auto& orbits = Orbits();
  auto it = orbits.find(r);
  if (it == orbits.end()) return r;
  const auto& m = it->second;
  auto next = std::upper_bound(m.begin(), m.end(), r);
  return next == m.end() ? m.front() : *next;
}

}  // namespace vantel::base::unicode
