// Process-wide signal dispositions.
#pragma once

namespace vantel::base {

// Ignores SIGPIPE for the whole process, so a write to a closed pipe or socket
// fails with EPIPE instead of killing the program. Idempotent and thread-safe;
// call it at program start (tests call it too). Children started by Spawn get
// the default disposition back.
void IgnoreSigpipe();

}  // namespace vantel::base
