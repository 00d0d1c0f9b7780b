// The take-over band of a viewer: while it decides whether to take write, or
// waits for the writer to hand it over, the view is frozen and the bottom
// row names the writer, how long ago it typed and how much output waits.
// These are the band's pure parts: durations, texts and the row's bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/timefmt.h"
#include "core/protocol/pty_frame.h"

namespace vantel::mode_band {
struct Band;
}

namespace vantel::app::view_core {

// 42 s, 7m, 3h: whole units, every division truncated.
std::string shortAgo(base::Duration d);
// now minus the frame's writer_input_at, never below 0; none when the time
// is empty or does not parse.
std::optional<base::Duration> sinceInput(const protocol::ModeFrame& frame, base::Time now);
// shortAgo of sinceInput, or empty.
std::string idleFor(const std::optional<protocol::ModeFrame>& frame, base::Time now);
// The typed-ago text of the asking band: "a moment" unless the time parses.
std::string typedAgo(const std::optional<protocol::ModeFrame>& frame, base::Time now);

// The band while deciding: the writer's label ("nobody writes" when
// nobody does), how long it has been idle, and the held frames.
mode_band::Band takeBandFor(std::string_view label, bool nobody, const std::optional<protocol::ModeFrame>& frame,
                            int held, base::Time now);
// The band while this viewer's take waits on the writer: the short label
// and how long ago it typed.
mode_band::Band askingBandFor(std::string_view label, const std::optional<protocol::ModeFrame>& frame, int held,
                              base::Time now);

// The band drawn on the last row with the cursor saved and restored; a
// size that cannot be read draws for 80 x 24.
std::string takeBandRow(const mode_band::Band& band, int cols, int rows);

}  // namespace vantel::app::view_core
