/*
 * Decides by version whether a daemon has a feature: the stamp is reduced to plain numbers, read
 * into three integers and compared with the version wanted.
 */
#include "cli/internal/routes/daemon_version/daemon_version.h"

#include <charconv>
#include <string>
#include <tuple>

#include "core/semver/semver.h"

namespace vantel::daemon_version {

namespace {

// A decimal integer with an optional sign, the whole text.
std::optional<std::int64_t> ParseVersionNumber(std::string_view t) {
  // std::from_chars accepts a leading '-' but not a '+', so the plus is removed by hand.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Refuses overflow and trailing text: "3x" stops before the x.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<StampedVersion> ParseStampedSemver(std::string_view text) {
  if (text.empty() || text.front() != 'v') return std::nullopt;
  const std::string plain = semver::PlainSemver(text);
  if (plain.empty()) return std::nullopt;
  std::string_view rest = plain;
  StampedVersion v;
  for (std::int64_t* out : {&v.major, &v.minor, &v.patch}) {
    const std::size_t dot = rest.find('.');
    auto n = ParseVersionNumber(rest.substr(0, dot));
    if (!n) return std::nullopt;
    *out = *n;
    // From "1.2.3" the first pass takes 1 and leaves "2.3". After the last dot nothing is left, so
    // a missing number fails on the next pass.
    rest.remove_prefix(dot == std::string_view::npos ? rest.size() : dot + 1);
  }
  return v;
}

bool RavudidAtLeast(std::string_view have, std::string_view want) {
  // Tested first because "dev" has no leading 'v' and would not parse.
  if (have == "dev") return true;
  auto h = ParseStampedSemver(have);
  if (!h) return false;
  const StampedVersion w = ParseStampedSemver(want).value_or(StampedVersion{});
  // Compared as numbers, major first: v0.1.100 is above v0.1.53, though as text it would sort
  // below.
  return std::tie(h->major, h->minor, h->patch) >= std::tie(w.major, w.minor, w.patch);
}

bool RavudidSupportsPlanB(std::string_view version) { return RavudidAtLeast(version, kPlanBSince); }

}  // namespace vantel::daemon_version
