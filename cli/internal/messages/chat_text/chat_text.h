// The line shown for a failed chat exchange, shared by `sessions chat` and
// the attach's chat send and room watch.
#pragma once

#include <string>

#include "base/error.h"

namespace vantel::chat_text {

// The line shown after "<program>: " for a failed chat exchange: the
// too-old text when the daemon does not know the verb, the join refusal,
// else the connection chain's line.
std::string ExplainChatError(const base::Error& err);

}  // namespace vantel::chat_text
