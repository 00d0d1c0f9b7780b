// The lone-Escape hold of an attach. While the pane is only viewing (another
// device holds write), a read that is exactly one Escape byte may be the
// Escape key or the first byte of a key sequence the terminal split across
// two reads: it is held for 50 ms. More key bytes in time are joined to it;
// otherwise the Escape key refreshes the view (or, if write was granted
// meanwhile, goes to the remote program after all).
//
// Owned by the key loop thread, which waits on Due() beside its key queue.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/chan.h"
#include "base/clock.h"
#include "base/duration.h"
#include "base/timefmt.h"
#include "base/timer.h"

namespace vantel::terminal_io {

inline constexpr base::Duration kLoneEscHold = 50 * base::kMillisecond;

class LoneEsc {
 public:
  explicit LoneEsc(base::Clock& clock = base::DefaultClock());

  struct Held {
    std::string chunk;  // the bytes to route on (empty when held)
    bool held = false;
  };
  // holdLoneEsc: viewing is whether the write gate is in its viewing state.
  Held holdLoneEsc(std::string_view chunk, bool viewing);

  // Fires once the held Escape's time is up; Nil while nothing is held.
  base::Chan<base::Time> Due() const;
  bool Holding() const { return timer_ != nullptr; }

  enum class Timeout {
    kRefreshView,    // still viewing: refresh the view, send nothing
    kForwardEscape,  // route a single ESC byte as if just typed
  };
  // onLoneEscTimeout: the hold ends; what to do with the Escape.
  Timeout onLoneEscTimeout(bool viewing);

 private:
  base::Clock* clock_;
  std::unique_ptr<base::Timer> timer_;
};

}  // namespace vantel::terminal_io
