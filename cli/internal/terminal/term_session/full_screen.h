// A one-shot verb's full-screen view (the relays list, the gateways list):
// the terminal in raw mode on the alternate screen for the length of one
// call, and every way out (the end of the view, SIGINT or SIGTERM, a failure
// escaping the view) giving the terminal back exactly once. Signals come
// through a base::NotifySignals subscription watched by one thread, which
// ends the process with 130 once the terminal is restored.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"
#include "cli/internal/terminal/term_session/term_session.h"

namespace vantel::term_session {

// Written after raw mode is entered: the alternate screen, the cursor hidden.
inline constexpr std::string_view kFullScreenEnter = "\x1b[?1049h\x1b[?25l";
// Written on every way out: the cursor shown, the alternate screen left.
inline constexpr std::string_view kFullScreenLeave = "\x1b[?25h\x1b[?1049l";

// Runs view with t.in in raw mode between kFullScreenEnter and
// kFullScreenLeave on t.out. Leaving: kFullScreenLeave, the terminal mode put
// back, the signal watch stopped (a signal already delivered dropped).
// A signal meanwhile: the mode put back, kFullScreenLeave, ExitProcess(130).
// A failure thrown by view: the mode put back and kFullScreenLeave written
// before it goes on up. When raw mode cannot be entered the error comes back
// and nothing is written or run.
base::Error RunFullScreen(const std::function<void()>& view, Terminal t = {});

}  // namespace vantel::term_session
