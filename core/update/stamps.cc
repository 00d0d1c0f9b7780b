// The version stamps of builds and release tags, and their order.
#include <cstdint>
#include <string>

#include "base/strings.h"
#include "core/semver/semver.h"
#include "core/update/update.h"

namespace vantel::update {
namespace {

// An optional sign and decimal digits that fit 64 bits, as a number reads.
bool ReadInt(std::string_view s, int64_t* out = nullptr) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint64_t v = 0;
  const uint64_t limit = static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0);
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  if (out != nullptr) *out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

std::vector<std::string> SplitDots(std::string_view s) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t dot = s.find('.');
    parts.emplace_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

std::string ChannelOf(std::string_view stamp) {
  const std::vector<std::string> f = SplitStampFields(stamp);
  if (f.size() > 3 && ReadInt(f[0]) && ReadInt(f[1]) && ReadInt(f[2]) && f[3] == kBeta) return std::string(kBeta);
  return std::string(kProduction);
}

std::string StampBody(std::string_view text) {
  std::string s = base::strings::TrimSpace(text);
  if (const std::size_t slash = s.find('/'); slash != std::string::npos) s.erase(0, slash + 1);
  if (!s.empty() && s.front() == 'v') s.erase(0, 1);
  if (const std::size_t dash = s.find('-'); dash != std::string::npos) s.resize(dash);
  return s;
}

std::vector<std::string> SplitStampFields(std::string_view text) { return SplitDots(StampBody(text)); }

StampDate TagStamp(std::string_view text) {
  std::vector<std::string> f = SplitStampFields(text);
  if (f.size() >= 4 && f[3] == kBeta) f.erase(f.begin() + 3);
  StampDate d;
  int64_t y = 0, m = 0, day = 0;
  if (f.size() >= 6 && ReadInt(f[3], &y) && ReadInt(f[4], &m) && ReadInt(f[5], &day)) {
    d.date = y * 10000 + m * 100 + day;
    if (f.size() >= 7) d.commit = f[6];
  }
  return d;
}

std::string TagSemver(std::string_view tag, std::string_view component) {
  if (tag.size() <= component.size() || !tag.starts_with(component) || tag[component.size()] != '/') return "";
  return semver::ParseSemver(tag.substr(component.size() + 1));
}

int CmpSemver(std::string_view a, std::string_view b) {
  const std::vector<std::string> pa = SplitDots(a), pb = SplitDots(b);
  if (pa.size() < 3 || pb.size() < 3) return 0;
  for (int i = 0; i < 3; ++i) {
    int64_t x = 0, y = 0;
    if (!ReadInt(pa[i], &x)) x = 0;
    if (!ReadInt(pb[i], &y)) y = 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

int CmpStamp(std::string_view a, std::string_view b) {
  if (int c = CmpSemver(semver::ParseSemver(StampBody(a)), semver::ParseSemver(StampBody(b))); c != 0) return c;
  const int64_t da = TagStamp(a).date, db = TagStamp(b).date;
  if (da != 0 && db != 0 && da != db) return da < db ? -1 : 1;
  return 0;
}

bool NewerBuildAvailable(std::string_view current, std::string_view tag) {
  if (int c = CmpStamp(current, tag); c != 0) return c == -1;
  const StampDate a = TagStamp(current), b = TagStamp(tag);
  // A rebuild of the same version on the same day counts as newer.
  return a.date != 0 && b.date != 0 && a.commit != b.commit;
}

bool UpdateAvailable(std::string_view current, const Release& release) {
  if (ChannelOf(current) == release.channel) return NewerBuildAvailable(current, release.tag);
  return CmpSemver(release.semver, semver::ParseSemver(current)) >= 0;
}

}  // namespace vantel::update
