// The route switch's share of the attach record.
#pragma once

#include <atomic>

namespace vantel::app::session {

struct TransportFields {
  // True while a route switch of this attach is under way: one at a time.
  std::atomic<bool> busy{false};
};

}  // namespace vantel::app::session
