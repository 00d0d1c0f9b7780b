// Detector: follows, in the remote program's output, how many kitty keyboard
// protocol frames it has pushed (ESC [ > flags u) and not popped
// (ESC [ < n u). It never changes the output. A sequence cut at a chunk
// boundary is held (at most 64 bytes) and completed by the next chunk.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace vantel::kitty_kbd {

class Detector {
 public:
  void Feed(std::string_view chunk);
  int64_t Depth() const;
  // Depth 0 and the held tail dropped.
  void Reset();
  void DropPending();

 private:
  mutable std::mutex mu_;
  int64_t depth_ = 0;
  std::string pending_;
};

}  // namespace vantel::kitty_kbd
