// What the picker's tests share: a readable form of a Step in failures.
#pragma once

#include <ostream>

#include "cli/app/harness_picker/harness_picker.h"

namespace vantel::app::harness_picker {

inline void PrintTo(const Step& s, std::ostream* os) { *os << "{" << s.outcome << ", \"" << s.key << "\"}"; }

}  // namespace vantel::app::harness_picker
