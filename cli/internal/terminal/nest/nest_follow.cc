/*
 * Turns the markers the scanner finds into a nested state and queued changes.
 */
#include "cli/internal/terminal/nest/nest_follow.h"

namespace vantel::nest {

Follower::Scrubbed Follower::Scrub(std::string_view chunk) {
  const Scanner::Fed fed = scan_.Feed(chunk);
  bool entered = false;
  for (Event e : fed.Events) {
    const bool enter = e == Event::kEnter;
    entered = entered || enter;
    active_.store(enter);
    Post(NestEvent{enter, false});
  }
  return Scrubbed{fed.Output, entered};
}

void Follower::InferLeave() {
  // Testing and clearing in one step means a Clear that came first leaves no implicit leave to
  // queue.
  if (!active_.exchange(false)) return;
  Post(NestEvent{false, true});
}

}  // namespace vantel::nest
