// Staged pastes: a long text pasted into the composer is written into the
// client's temporary folder before it is uploaded, under the same date folder
// and name as its remote copy. Also the random ids in those names, the file
// tests the paste flows share, and the housekeeping sweep of the temporary
// upload folders that the session picker runs in the background.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "cli/internal/transfers/transfer/transfer_home.h"

namespace vantel::app::composer {

// "paste: no home folder for the staging folder" (an invalid argument).
extern const base::Error& kErrNoStagingHome;

// The per-user folder (an error without a home folder) and its ".tmp" entry
// (empty without one).
using transfer::vantelHome;
using transfer::clientTmpRoot;

// "paste-<unix seconds>-<id>.txt".
std::string stagedPasteName(base::Time now, std::string_view id);

// Writes text to <tmp root>/<UTC date>/<stagedPasteName>, folders 0700 and
// the file 0600, and returns its path. Without a home folder it fails with
// kErrNoStagingHome and writes nothing.
base::Result<std::string> stageClientPasteFile(std::string_view text, base::Time now, std::string_view id);

// 16 lower-case hex digits from the kernel's random source.
using transfer::randHex16;

// Whether path stats (links followed) as a regular file.
bool clientFileExists(const std::string& path);
// Its size in bytes (links followed), or the stat error.
base::Result<std::int64_t> clientFileSize(const std::string& path);

// The four sweeps of old temporary upload files (staged pastes, trell's
// upload folder and its views' upload folders, unfinished transfer records);
// the number of folders and files removed.
int sweepClientTmp(base::Time now);

}  // namespace vantel::app::composer
