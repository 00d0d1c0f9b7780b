// The version as the program shows it: the `version` verb, the picker's
// badge and the doctor's component lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"

namespace vantel::cmd {

// The client's name, a blank and the full version ("vantel v0.1.0.…").
std::string VersionString();

// The picker's badge: the short version; on the beta channel the beta
// client's name, a blank and the short version.
std::string BadgeVersion();

struct VersionLine {
  std::string key;
  std::string value;
};

// The client's and the daemon's lines of the doctor's versions block.
std::vector<VersionLine> ComponentVersionLines(std::string_view client_version, std::string_view daemon_version);

// `version`: the version line on out, 0; any word fails as a stray
// argument of the `version` node, 2.
int RunVersion(const std::vector<std::string>& words, base::Writer& out);

}  // namespace vantel::cmd
