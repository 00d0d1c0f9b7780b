// The attached session: the output side: stdoutMu, the reader of remote frames, the filters and trackers reset at every stream attach, the observers, the output queue hand-off.
#pragma once

namespace vantel::cmd {

struct AttachSession;

// The fields of AttachSession this part owns.
struct OutputFields {};

}  // namespace vantel::cmd
