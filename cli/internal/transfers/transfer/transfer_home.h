// The folders of transfers on this machine: the per-user folder, its ".tmp"
// entry and the fresh names of packed folder archives in it; the random
// names they carry.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vantel::transfer {

// The per-user folder when the process has a home folder ($HOME set and not
// empty), else an error.
base::Result<std::string> vantelHome();

// The per-user folder's ".tmp" entry (in the channel's naming); empty without
// a home folder.
std::string clientTmpRoot();

// A fresh path for a packed archive of the folder named base:
// <tmp root>/<UTC date>/<base>-<unix seconds>-<16 hex>.tar.gz, the date
// folder made (0700) on the way; empty without a home folder or when the
// folder cannot be made.
std::string clientTmpArchivePath(std::string_view base);

// 16 lower-case hex digits from the kernel's random source; the clock's
// nanoseconds when that fails.
std::string randHex16();

}  // namespace vantel::transfer
