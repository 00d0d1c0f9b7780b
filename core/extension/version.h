// The version test an installer applies before it installs a package: the
// running program must be at least as new as the package needs. Pure.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vantel::extension {

extern const base::Error& kErrVersionUnknown;  // "extension: version unknown"
extern const base::Error& kErrTooOld;          // "extension: too old"

// Nil when `running` (the program's own version text, a build stamp such as
// "0.5.0-3-gabc") is at least `need` (MAJOR.MINOR.PATCH). `component` is the
// program's name as the messages show it. A need that is no version, a dev
// build and a stamp without a version wrap kErrVersionUnknown; an older
// program wraps kErrTooOld.
base::Error CheckMin(std::string_view component, std::string_view running, std::string_view need);

}  // namespace vantel::extension
