// The nested state as the remote output shows it: the reader thread scrubs
// the markers out of each frame and follows them; the key loop takes the
// changes from a small queue and applies each once; anyone may ask whether a
// nested client holds the terminal now.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

#include "base/chan.h"
#include "cli/internal/terminal/nest/nest.h"

namespace vantel::nest {

struct NestEvent {
  bool enter = false;
  bool implicit = false;  // a leave inferred, not announced
  bool operator==(const NestEvent&) const = default;
};

// Changes queued for the key loop; one more is dropped (the state itself is
// still followed).
inline constexpr std::size_t kEventQueue = 64;

class Follower {
 public:
  Follower() : events_(kEventQueue) {}

  struct Scrubbed {
    std::string_view output;  // valid until the next Scrub or Reset
    bool entered = false;
  };
  // The frame without markers; each marker sets the state and queues its
  // change, in order. Reader thread only.
  Scrubbed Scrub(std::string_view chunk);
  // A replay or repaint frame that brought no enter while a nested client was
  // on: it has gone without a word, so the state is cleared and an implicit
  // leave queued. Reader thread only.
  void InferLeave();
  // At every stream attach, while no reader runs: forgets a held marker
  // prefix. The state stays as it was.
  void Reset() { scan_.Reset(); }

  bool Active() const { return active_.load(); }
  // The user ended the nesting from the keyboard: the state is cleared and
  // no change is queued (the key loop applies the leave itself).
  void Clear() { active_.store(false); }
  // The key loop's side of the queue.
  const base::Chan<NestEvent>& Events() const { return events_; }

 private:
  void Post(NestEvent e) { (void)events_.TrySend(e); }

  Scanner scan_;
  std::atomic<bool> active_{false};
  base::Chan<NestEvent> events_;
};

}  // namespace vantel::nest
