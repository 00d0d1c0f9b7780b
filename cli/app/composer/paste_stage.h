// The housekeeping sweep of the temporary upload folders that the session
// picker runs in the background, and the names the attach's paste flows take
// from the shared paste rules: the staging of long pasted texts, the random
// ids in their names and the file tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "cli/internal/composing/paste_rules/paste_stage.h"
#include "cli/internal/transfers/transfer/transfer_home.h"

namespace vantel::app::composer {

// The per-user folder (an error without a home folder) and its ".tmp" entry
// (empty without one).
using transfer::vantelHome;
using transfer::clientTmpRoot;

using paste_rules::kErrNoStagingHome;
using paste_rules::stagedPasteName;
using paste_rules::stageClientPasteFile;

// 16 lower-case hex digits from the kernel's random source.
using transfer::randHex16;

using paste_rules::clientFileExists;
using paste_rules::clientFileSize;

// The four sweeps of old temporary upload files (staged pastes, trell's
// upload folder and its views' upload folders, unfinished transfer records);
// the number of folders and files removed.
int sweepClientTmp(base::Time now);

}  // namespace vantel::app::composer
