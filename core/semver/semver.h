// Version texts. A build stamp ("v0.4.26.2026.12.10.995c611e", "1.2.3-rc1")
// carries a MAJOR.MINOR.PATCH version; packages name versions strictly
// ("1.2.3"). Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vantel::semver {

// The MAJOR.MINOR.PATCH of a version text: white space around it trimmed, one
// leading "v" dropped, everything from the first dash on cut, the rest split
// at the dots; with at least three parts whose first three each read as a
// decimal integer (an optional sign, digits, 64 bits), those three as written
// joined with dots ("v0.4.26.2026" gives "0.4.26"); otherwise "".
std::string ParseSemver(std::string_view text);

// The version of a stamp written plainly: ParseSemver's result when the text,
// after one optional leading "v", begins with it as written and goes on with
// nothing or a dot ("v1.2.3", "0.4.26.2026.12.10"); "" for a stamp that
// needs trimming or a dash cut (" 1.2.3", "1.2.3-rc1").
std::string PlainSemver(std::string_view text);

// Whether v is exactly three dot-separated decimal numbers without leading
// zeros: no "v", no suffix ("0.0.0" and "1.10.3" are; "1.02.3" is not).
bool Valid(std::string_view v);

// -1, 0 or 1 for two MAJOR.MINOR.PATCH texts, number by number. A part that
// is not plain decimal digits counts as 0, one too large for 64 bits as the
// largest 64-bit value, a missing part as 0.
int Compare(std::string_view a, std::string_view b);

// Whether a and b are both Valid and a is the greater.
bool Newer(std::string_view a, std::string_view b);

}  // namespace vantel::semver
