// The program's version, stamped at build time, and the comparisons of
// version texts used across the program.
//
// The version is "v" major.minor.patch "." year.month.day "." and the first
// eight hex digits of the source revision: v0.1.0.2025.01.31.1a2b3c4d.
#pragma once

#include <string>
#include <string_view>

namespace vantel::build_version {

// The full version of this build.
std::string_view Version();

// A version's first three dot-separated parts (v1.2.3 of a full version);
// a version of fewer than three parts unchanged ("dev", "0.4").
std::string Short(std::string_view version);

// Three numbers read from the start of a version ("%d.%d.%d" after one
// leading 'v'); ok when all three were read. Text after the third is ignored.
struct Triple {
  long major = 0;
  long minor = 0;
  long patch = 0;
  bool ok = false;
};
Triple Parts(std::string_view version);

// Whether version a is older than b, numerically by major, minor and patch
// of Short(a) and Short(b); false when either does not parse.
bool Older(std::string_view a, std::string_view b);

// Whether a session's holder runs an older daemon than the box's daemon:
// both versions set and the holder's Older.
bool PtyBehind(std::string_view holder, std::string_view daemon);

}  // namespace vantel::build_version
