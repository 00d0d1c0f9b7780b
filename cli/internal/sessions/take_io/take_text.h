// The texts of a take's end, shared by `sessions take`/`takes` and by the
// screens' take paths (view mode, the write role, the connections page).
#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace vantel::take_io {

// The text and exit code of a take's end: none 0; cancelled "take
// cancelled" 130; anything else explainTakeError.
std::pair<std::string, int> takeExit(const base::Error& err);
// A failed take: a read-only refusal's own wording, a refusing writer, a
// pending take (3); a daemon without the verb, anything else classified (1).
std::pair<std::string, int> explainTakeError(const base::Error& err);
// A failed log fetch.
std::string takesFailText(const base::Error& err);

}  // namespace vantel::take_io
