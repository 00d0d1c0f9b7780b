// The take operations of an attach: the set held in the record's `tio` when
// one is put there whole (the program never fills it), else a fresh set on
// every request over the attach's dial: the replaceable control-open step
// with the attach's relay socket and a snapshot of its credentials.
#pragma once

#include "cli/internal/sessions/take_io/take_io.h"

namespace vantel::app::attach {

struct AttachSession;

take_io::TakeIO AttachTakeIO(AttachSession& s);

}  // namespace vantel::app::attach
