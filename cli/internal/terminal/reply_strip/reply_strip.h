// Terminal query replies and queries, and the caret-echoed text such replies
// leave behind when a shell echoes them as typed keys ("^[[12;1R"), removed
// from bytes about to be shown: history bytes before they are paged, and
// the attach's replayed and live output. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vantel::reply_strip {

// The raw replies and queries, then the caret echoes: for history and for
// the daemon's replay frames.
std::string StripScrollback(std::string_view bytes);

// The caret echoes only: for the other output frames.
std::string StripCaretReplies(std::string_view bytes);

}  // namespace vantel::reply_strip
