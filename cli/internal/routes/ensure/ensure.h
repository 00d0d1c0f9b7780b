// Makes sure the relay daemon's control socket answers before the client
// registers with it or opens relayed streams: when it is silent and the user
// allows it, the relay program's daemon is started in the background,
// detached from us, with its output in a dated log, and the socket is given
// a short while to come up.
#pragma once

#include <string>

#include "base/duration.h"
#include "base/error.h"

namespace vantel::ensure {

// "no quillane gateway binding — pair this device with `quillane bootstrap
// <blob> <pin>` (blob + PIN from the console)"
extern const base::Error& ErrNoGatewayBinding;

// Returns once the socket answers. Otherwise, with autostart on and the relay
// program paired on this machine, starts `<relay_program> daemon` in a
// session of its own (never our zombie), its output appended to
// <user folder>/logs/quillane-daemon-<local date>.log, and waits up to 5 s
// for the socket. A socket held by another user's process is refused with an
// error that Is quillane_transport::ErrDial, and nothing is started.
base::Error Socket(const std::string& socket, const std::string& relay_program, bool autostart);

// How long Socket waits for a started daemon's socket. Tests may shorten it
// for a scope; the failure message names the wait.
class ScopedStartWait {
 public:
  explicit ScopedStartWait(base::Duration wait);
  ~ScopedStartWait();
  ScopedStartWait(const ScopedStartWait&) = delete;
  ScopedStartWait& operator=(const ScopedStartWait&) = delete;

 private:
  base::Duration old_;
};

}  // namespace vantel::ensure
