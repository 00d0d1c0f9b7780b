// Detector: follows the DEC private mouse modes 9, 1000, 1002 and 1003 that
// the remote program sets (ESC [ ? ... h) and resets (ESC [ ? ... l) in its
// output. It never changes the output. A sequence cut at a chunk boundary is
// held (at most 64 bytes) and completed by the next chunk.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace vantel::mouse_mode {

class Detector {
 public:
  void Feed(std::string_view chunk);
  // Any of the four modes is on.
  bool On() const;
  // The remote program's mouse state is not known (until it sets any mode).
  bool Unknown() const;
  void MarkUnknown();
  void Reset();
  void DropPending();

 private:
  void Apply(std::string_view params, bool set);

  mutable std::mutex mu_;
  bool m9_ = false;
  bool m1000_ = false;
  bool m1002_ = false;
  bool m1003_ = false;
  bool unknown_ = false;
  std::string pending_;
};

}  // namespace vantel::mouse_mode
