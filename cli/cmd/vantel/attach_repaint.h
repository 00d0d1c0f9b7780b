// The attached session: repaint requests and the daemon version gate: repaintAsks, refreshMu, refreshTimer, refreshGen, restartAt.
#pragma once

namespace vantel::cmd {

struct AttachSession;

// The fields of AttachSession this part owns.
struct RepaintFields {};

}  // namespace vantel::cmd
