/*
 * Checks the needed version first, then the running one, and compares them only when both hold a
 * version, so a malformed need is reported even to a dev build.
 */
#include "core/extension/version.h"

#include <string>

#include "base/format.h"
#include "core/semver/semver.h"

namespace vantel::extension {

const base::Error& kErrVersionUnknown = base::Sentinel("extension: version unknown");
const base::Error& kErrTooOld = base::Sentinel("extension: too old");

base::Error CheckMin(std::string_view component, std::string_view running, std::string_view need) {
  if (!semver::Valid(need)) {
    return base::Errorf("%w: the extension needs %s %q, which is not MAJOR.MINOR.PATCH", kErrVersionUnknown,
                        component, need);
  }
  if (running == "dev") {
    return base::Errorf("%w: %s reports %q, which only a dev build accepts", kErrVersionUnknown, component, running);
  }
  const std::string have = semver::ParseSemver(running);
  if (have.empty()) {
    return base::Errorf("%w: %s reports %q, which is not a version", kErrVersionUnknown, component, running);
  }
  // Only the version inside the stamp counts: 0.5.0-3-gabc meets a need of 0.5.0, where semver
  // would rank it lower as a prerelease.
  if (semver::Compare(have, need) >= 0) return {};
  return base::Errorf("%w: needs %s %s or newer, this is %s %s", kErrTooOld, component, need, component, have);
}

}  // namespace vantel::extension
