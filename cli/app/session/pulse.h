// The element of the attach's queues that carry only "something happened".
#pragma once

#include <variant>

namespace vantel::cmd {

using Pulse = std::monostate;

}  // namespace vantel::cmd
