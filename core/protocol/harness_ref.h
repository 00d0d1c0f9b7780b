// Harness references (`<project>/<name>`) and project ids (a date and a slug).
//
// Both are written into endpoint addresses, harness init lines, grants and
// every harness record. Pure functions over text; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace vantel::protocol {

// Error kinds; every failure is one of these, bare or with a detail.
extern const base::Error& kErrHarnessRefEmptyPart;     // "protocol: harness reference has an empty part"
extern const base::Error& kErrHarnessRefBadByte;       // "protocol: harness reference has a control or non-ASCII byte"
extern const base::Error& kErrHarnessRefSlash;         // "protocol: harness reference needs exactly one /"
extern const base::Error& kErrHarnessRefDotDot;        // "protocol: harness reference holds .."
extern const base::Error& kErrHarnessProjectUpper;     // "protocol: harness project id holds upper case"
extern const base::Error& kErrInvalidHarnessProject;   // "protocol: invalid harness project id"
extern const base::Error& kErrHarnessNameTooLong;      // "protocol: harness name is too long"
extern const base::Error& kErrInvalidHarnessName;      // "protocol: invalid harness name"

// The longest harness name, in bytes.
inline constexpr std::size_t kMaxHarnessName = 64;

struct HarnessRef {
  std::string project;
  std::string name;
};

// Splits and checks "<project>/<name>".
base::Result<HarnessRef> ParseHarnessRef(std::string_view text);

// Checks a project id: YYYY-MM-DD-slug, all lower case (digits not range-tested).
base::Error ValidateHarnessProject(std::string_view text);

}  // namespace vantel::protocol
