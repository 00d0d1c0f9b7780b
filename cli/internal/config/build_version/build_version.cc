/*
 * Reads versions as text and compares them as numbers. Older cuts both texts with Short, turns
 * them into Triples with Parts and compares major, minor and patch in that order; PtyBehind also
 * demands that both texts are set. Parts calls ScanInt up to three times on one shrinking view, so
 * a call starts where the last one stopped.
 */
#include "cli/internal/config/build_version/build_version.h"

#include <cctype>
#include <climits>

#include "build_version_stamp.h"

namespace vantel::build_version {
namespace {

// One "%d" conversion: optional blanks, an optional sign, digits.
bool ScanInt(std::string_view& s, long* out) {
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  std::size_t digits = i;
  long v = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    int d = s[i] - '0';
    // Tested before multiplying, because overflow of a signed long is undefined: with d = 7, v may
    // be at most (LONG_MAX - 7) / 10.
    if (v > (LONG_MAX - d) / 10) return false;  // out of range
    v = v * 10 + d;
    ++i;
  }
  // Blanks or a sign alone are no number; s and *out stay untouched.
  if (i == digits) return false;
  *out = neg ? -v : v;
  s.remove_prefix(i);
  return true;
}

}  // namespace

std::string_view Version() { return VANTEL_VERSION; }

std::string Short(std::string_view version) {
  // At most four pieces: the fourth keeps the rest.
  std::size_t first = version.find('.');
  if (first == std::string_view::npos) return std::string(version);
  std::size_t second = version.find('.', first + 1);
  if (second == std::string_view::npos) return std::string(version);
  std::size_t third = version.find('.', second + 1);
  // Without a third dot, third is npos and substr keeps the whole text.
  return std::string(version.substr(0, third));
}

Triple Parts(std::string_view version) {
  Triple t;
  if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  if (!ScanInt(version, &t.major)) return t;
  if (version.empty() || version.front() != '.') return t;
  version.remove_prefix(1);
  if (!ScanInt(version, &t.minor)) return t;
  if (version.empty() || version.front() != '.') return t;
  version.remove_prefix(1);
  if (!ScanInt(version, &t.patch)) return t;
  // Set only here. An early return can leave numbers behind, as "0.4" leaves minor = 4, so ok must
  // be read first.
  t.ok = true;
  return t;
}

bool Older(std::string_view a, std::string_view b) {
  Triple x = Parts(Short(a));
  Triple y = Parts(Short(b));
  if (!x.ok || !y.ok) return false;
  if (x.major != y.major) return x.major < y.major;
  if (x.minor != y.minor) return x.minor < y.minor;
  return x.patch < y.patch;
}

bool PtyBehind(std::string_view holder, std::string_view daemon) {
  return !holder.empty() && !daemon.empty() && Older(holder, daemon);
}

}  // namespace vantel::build_version
