// The element of the attach's queues that carry only "something happened".
#pragma once

#include <variant>

namespace vantel::app::session {

using Pulse = std::monostate;

}  // namespace vantel::app::session
