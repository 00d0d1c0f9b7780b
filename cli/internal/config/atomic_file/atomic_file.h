// The general atomic write of small private files (session records, the
// session cache, install markers): the target is replaced in one rename, so
// readers see the old content or the new, never a mixture.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vantel::atomic_file {

// Writes bytes to a ".tmp-NNN" file beside path (mode 0600) and renames it
// over path. The folder must exist; it is never created. durable: the file's
// data is synchronised before the rename and the folder after it (a failure
// of that last step is returned although path has been replaced). Any failure
// before the rename leaves path untouched and removes the temporary file.
base::Error write(const std::string& path, std::string_view bytes, bool durable);

}  // namespace vantel::atomic_file
