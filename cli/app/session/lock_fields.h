// The lock screen's share of the attach record: the key loop's lock and its
// passphrase line, and what the other threads of the attach read or swap
// while the lock is up. Types only, so that the record holds them without
// the lock's code.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/chan.h"
#include "cli/app/session/pulse.h"
#include "cli/internal/lock/lock_screen/lock_state.h"

namespace vantel::app::session {

// The composer as it was when a lock put it aside.
struct ComposerSnapshot {
  bool open = false;
  std::string line;
  int cur = 0;        // caret, in bytes
  std::string saved;  // the stored draft when the snapshot was taken
};

// The fields of AttachSession the lock owns.
struct LockFields {
  // Key loop only.
  lock_screen::State state;
  std::string line;  // the passphrase typed so far
  bool reveal = false;
  std::int64_t locked_at = 0;   // Unix seconds; 0 while unlocked
  bool typed = false;           // a key reached the lock since it engaged
  bool bare = false;            // the lock has no secret
  std::int64_t wait_until = 0;  // end of the back-off in force, Unix seconds; 0 none
  std::string refused;          // why the last try was not made, shown until the next
  bool alt = false;             // the lock switched to the alternate screen itself

  // Read and swapped by the control loop, the reconnect loop and probes.
  std::atomic<bool> stale_unlock{false};  // released after a full repaint arrived while locked
  std::atomic<std::int64_t> last_probe_ok{0};  // Unix ns of the lock screen's last good probe; 0 none
  std::atomic<std::shared_ptr<const ComposerSnapshot>> pre_lock;
  // Closed once an abandoned dial has finished (its late stream closed).
  std::atomic<std::shared_ptr<const base::Chan<Pulse>>> late_dial;
};

}  // namespace vantel::app::session
