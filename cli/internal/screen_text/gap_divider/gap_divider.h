// The three-line box the attach writes into the terminal's scrollback where
// it skipped earlier output on reattaching: how many lines, since when, for
// how long, and where to see them ("/history"). Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/timefmt.h"

namespace vantel::gap_divider {

// Three lines each exactly width columns, none below width 7. start is the
// zero time when the gap's start is unknown; it is shown in the local zone.
std::vector<std::string> Render(int width, std::int64_t skipped, bool known, base::Time start, base::Time now);

// The centred text for width columns (before Render cuts it).
std::string FitText(int width, std::int64_t skipped, bool known, base::Time start, base::Time now);

// 1234567 → "1,234,567"; a minus sign stays in front.
std::string Thousands(std::int64_t n);

// "<1 min", "1 h 30 min", "1 d 1 h", "1 d": at most two units, stopping at
// a zero unit.
std::string Duration(base::Duration d);

}  // namespace vantel::gap_divider
