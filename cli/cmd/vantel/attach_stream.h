// The attached session: the pty stream: dial, init line, the current connection under connMu, write bound, consumed offset, stream times, resize to the daemon.
#pragma once

namespace vantel::cmd {

struct AttachSession;

// The fields of AttachSession this part owns.
struct StreamFields {};

}  // namespace vantel::cmd
