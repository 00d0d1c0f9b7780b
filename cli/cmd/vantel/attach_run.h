// The attached session: the run: done, the ticker counts, the queues between threads (drop, verdict, refreshPulse, flushPulse, nestEvents, uiCalls…), the control loop's own bookkeeping.
#pragma once

namespace vantel::cmd {

struct AttachSession;

// The fields of AttachSession this part owns.
struct RunFields {};

}  // namespace vantel::cmd
