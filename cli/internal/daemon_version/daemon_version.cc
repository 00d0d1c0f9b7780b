/*
 * Reads stamps that start with "v" and three dotted numbers, and orders them by those numbers
 * alone. The feature test rests on the ordering test, which puts both sides through the same
 * parser.
 */
#include "cli/internal/daemon_version/daemon_version.h"

#include <charconv>
#include <string>
#include <tuple>
#include <vector>

namespace vantel::cmd {

namespace {

// A decimal integer with an optional sign, the whole text.
std::optional<std::int64_t> ParseVersionNumber(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The end test refuses "27abc", where from_chars stops early; a number too large for 64 bits is
  // reported in ec.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<StampedVersion> ParseStampedSemver(std::string_view text) {
  if (text.empty() || text.front() != 'v') return std::nullopt;
  text.remove_prefix(1);
  std::vector<std::string_view> parts;
  // Stops after three parts, so in "v0.4.27.2026.12.19.abc" everything after 27 is ignored, while
  // "v0.4" yields two parts and is refused.
  while (parts.size() < 3) {
    const std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (parts.size() < 3) return std::nullopt;
  StampedVersion v;
  std::int64_t* out[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = ParseVersionNumber(parts[i]);
    if (!n || *n < 0) return std::nullopt;
    *out[i] = *n;
  }
  return v;
}

bool RavudidAtLeast(std::string_view have, std::string_view want) {
  if (have == "dev") return true;
  auto h = ParseStampedSemver(have);
  if (!h) return false;
  const StampedVersion w = ParseStampedSemver(want).value_or(StampedVersion{});
  // Compared as numbers from major to patch, so 0.10.0 ranks above 0.9.9.
  return std::tie(h->major, h->minor, h->patch) >= std::tie(w.major, w.minor, w.patch);
}

bool RavudidSupportsPlanB(std::string_view version) { return RavudidAtLeast(version, kPlanBSince); }

}  // namespace vantel::cmd
