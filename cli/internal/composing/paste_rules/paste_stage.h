// Staged pastes: a long text pasted into a composer is written into the
// client's temporary folder before it is uploaded, under the same date folder
// and name as its remote copy; and the file tests the paste flows share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/timefmt.h"

namespace vantel::paste_rules {

// "paste: no home folder for the staging folder" (an invalid argument).
extern const base::Error& kErrNoStagingHome;

// "paste-<unix seconds>-<id>.txt".
std::string stagedPasteName(base::Time now, std::string_view id);

// Writes text to <tmp root>/<UTC date>/<stagedPasteName>, folders 0700 and
// the file 0600, and returns its path. Without a home folder it fails with
// kErrNoStagingHome and writes nothing.
base::Result<std::string> stageClientPasteFile(std::string_view text, base::Time now, std::string_view id);

// Whether path stats (links followed) as a regular file.
bool clientFileExists(const std::string& path);
// Its size in bytes (links followed), or the stat error.
base::Result<std::int64_t> clientFileSize(const std::string& path);

}  // namespace vantel::paste_rules
