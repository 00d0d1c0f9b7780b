// What the person types in the stand-alone viewer, one byte at a time: Esc
// timing (a lone Esc closes or redraws after 50 ms, two reload, Esc Ctrl+K
// clears), arrows and letters that pan, the / line and its commands, the
// command box and the take confirmation. Nothing typed here reaches the
// session.
#pragma once

#include <optional>
#include <string_view>

#include "cli/app/viewer/viewer_model.h"

namespace vantel::app::viewer {

inline constexpr std::string_view kViewerOnlyNotice = "this device is viewer-only: it cannot take the session";

// One key byte, or the end of the keys (nullopt); true: leave the viewer.
bool onKeyByte(ViewerModel& m, std::optional<unsigned char> b);
// The Esc timer fired: no byte followed the Esc within 50 ms.
void onEscDue(ViewerModel& m);
// Starts the take unless one runs.
void startTake(ViewerModel& m);
// A / command (the leading slash optional); true: leave.
bool runViewerCommand(ViewerModel& m, std::string_view text);

}  // namespace vantel::app::viewer
