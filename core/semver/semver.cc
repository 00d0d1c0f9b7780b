#include "core/semver/semver.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "base/strings.h"

namespace vantel::semver {

namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The value of plain decimal digits when it is at most limit.
std::optional<uint64_t> DigitsValue(std::string_view s, uint64_t limit) {
  if (!AllDigits(s)) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// An optional sign and decimal digits whose value fits a signed 64-bit
// integer.
bool ReadsAsInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  return DigitsValue(s, limit).has_value();
}

// The number of plain decimal digits, saturated at the largest 64-bit value;
// anything else counts as 0.
uint64_t PartValue(std::string_view s) {
  if (!AllDigits(s)) return 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  return DigitsValue(s, kMax).value_or(kMax);
}

// The first n dot-separated parts of s (fewer when s has fewer).
std::vector<std::string_view> LeadingParts(std::string_view s, std::size_t n) {
  std::vector<std::string_view> parts;
  while (parts.size() < n) {
    const std::size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts;
}

}  // namespace

std::string ParseSemver(std::string_view text) {
  const std::string trimmed = base::strings::TrimSpace(text);
  std::string_view s = trimmed;
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  s = s.substr(0, s.find('-'));
  const std::vector<std::string_view> parts = LeadingParts(s, 3);
  if (parts.size() < 3) return "";
  for (std::string_view p : parts) {
    if (!ReadsAsInteger(p)) return "";
  }
  return std::string(parts[0]) + "." + std::string(parts[1]) + "." + std::string(parts[2]);
}

std::string PlainSemver(std::string_view text) {
  std::string v = ParseSemver(text);
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  const bool plain = !v.empty() && text.substr(0, v.size()) == v && (text.size() == v.size() || text[v.size()] == '.');
  return plain ? v : std::string();
}

bool Valid(std::string_view v) {
  const std::vector<std::string_view> parts = LeadingParts(v, 4);
  if (parts.size() != 3) return false;
  for (std::string_view p : parts) {
    if (!AllDigits(p) || (p.size() > 1 && p.front() == '0')) return false;
  }
  return true;
}

int Compare(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> pa = LeadingParts(a, 3);
  const std::vector<std::string_view> pb = LeadingParts(b, 3);
  for (std::size_t i = 0; i < 3; ++i) {
    const uint64_t x = i < pa.size() ? PartValue(pa[i]) : 0;
    const uint64_t y = i < pb.size() ? PartValue(pb[i]) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool Newer(std::string_view a, std::string_view b) { return Valid(a) && Valid(b) && Compare(a, b) == 1; }

}  // namespace vantel::semver
