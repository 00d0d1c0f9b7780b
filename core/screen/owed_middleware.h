// The owed-row hooks a model merges into its emulator: before an erase, a
// line insertion or deletion, a reset or a region change destroys or moves
// rows, the tee records or moves what those rows owe. Without a tee every
// hook only runs the emulator's own action.
#pragma once

#include <memory>
#include <utility>

#include "core/screen/tee_scrollback.h"
#include "headless-term/middleware.h"
#include "headless-term/terminal.h"

namespace vantel::screen {

// What the hooks reach: the emulator (set once it is built) and its tee.
struct owedHost {
  term::Terminal* t = nullptr;
  TeeScrollback* tee = nullptr;
};

// A copy of row r of the emulator's active screen, one cell per column, and
// its wrapped flag.
std::pair<term::Line, bool> gridRow(const term::Terminal& t, int r);
// After a resize: the tee's owed rows from what the screen now shows.
void settleOwed(const owedHost& h);
void syncOwedRegion(const owedHost& h);
void dropOwedAtCursor(const owedHost& h);

// The hooks, built once per emulator; they hold the host.
term::Middleware owedMiddleware(std::shared_ptr<owedHost> h);

}  // namespace vantel::screen
