// The program's direct dealings with the local terminal's line discipline:
// raw mode and its restore, the erase character, a read with a short time
// limit, the window size and the window-change signal.
#pragma once

#include <cstddef>
#include <functional>

#include "base/chan.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"

namespace vantel::terminal_io {

// Puts the attributes kept by MakeRaw back on the descriptor.
using Restore = std::function<base::Error()>;

// Puts the terminal on fd into raw mode (as cfmakeraw: no echo, no canonical
// input, no signals, no output processing, 8-bit, VMIN 1 and VTIME 0).
// On failure the terminal is left as it was and no restore is given.
base::Result<Restore> MakeRaw(int fd);

// Whether the terminal's erase character (VERASE) is Ctrl+H; false when it is
// anything else or the attributes cannot be read.
bool EraseIsCtrlH(int fd);

// One read of at most len bytes that returns once bytes arrive, or after the
// time limit with 0 bytes and no error. VMIN and VTIME are changed for this
// one read only.
base::Result<std::size_t> ReadWithTimeout(int fd, char* buf, std::size_t len, base::Duration limit);

// The VTIME (tenths of a second, 1 to 255) that ReadWithTimeout uses for a
// time limit.
int vtimeFor(base::Duration limit);

struct WinSize {
  int cols = 0;
  int rows = 0;
};

// The window size of the terminal behind fd (callers apply their own
// fallbacks).
base::Result<WinSize> Size(int fd);
// Size of fd, asked of the terminal again only when it may have changed:
// while SIGWINCH has a subscriber (WinchChan), once after each SIGWINCH;
// while it has none, every time. A stream writing to the terminal asks it
// for every frame, and the size changes only with the signal.
base::Result<WinSize> KnownSize(int fd);

// A queue of capacity 1 that receives SIGWINCH each time the window changes
// (a change while one is queued is merged into it). One signal thread feeds
// every queue handed out.
base::Chan<int> WinchChan();
// Stops feeding a queue returned by WinchChan.
void StopWinch(const base::Chan<int>& ch);

}  // namespace vantel::terminal_io
