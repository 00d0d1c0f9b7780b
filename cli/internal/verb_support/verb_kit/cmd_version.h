// The version as the program shows it: the `version` verb, the picker's
// badge and the doctor's component lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "cli/internal/routes/route/stream.h"
#include "core/protocol/session.h"

namespace vantel::verb_kit {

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

// One line per live session, in the order given: the name (else the first
// eight characters of the id, else an em dash; cut to 20 characters), the
// holder's and the attached client's short versions, and a warning when the
// holder is older than a known daemon version.
std::vector<VersionLine> SessionVersionLines(const std::vector<protocol::SessionInfo>& sessions,
                                             std::string_view daemon_version);

// The "uploads" line: nothing when the daemon reported no version; the
// reported root (marked shared when it is not this user's folder), else the
// note of an older daemon that advertises none.
std::vector<VersionLine> UploadRootLine(const route::DaemonHello& hello);

// The doctor's versions block: the component lines, the live sessions, the
// uploads line and, for a known daemon version, "vudo first". Without a
// hello (the daemon was not reached), the component lines alone.
std::vector<VersionLine> DoctorVersionLines(const route::DaemonHello* hello,
                                            const std::vector<protocol::SessionInfo>& sessions);

// `version`: the version line on out, 0; any word fails as a stray
// argument of the `version` node, 2.
int RunVersion(const std::vector<std::string>& words, base::Writer& out);

}  // namespace vantel::verb_kit
