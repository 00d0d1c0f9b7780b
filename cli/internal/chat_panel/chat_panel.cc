#include "cli/internal/chat_panel/chat_panel.h"

namespace vantel::chat_panel {

ChatCounts Counts() { return ChatCounts{}; }

}  // namespace vantel::chat_panel
