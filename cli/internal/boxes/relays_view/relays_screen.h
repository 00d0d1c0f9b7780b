// The relay list screen of a bare `relays` on a terminal: one gateway's
// relays and their faces under a cursor; keys reorder, skip, pin, return to
// automatic order and probe, and the selector saves each change at once.
// The screen's thread owns its state and draws; a probe runs on it, so the
// screen waits for the probe with "probing N relay(s)…" drawn.
#pragma once

#include <memory>
#include <string>

#include "base/io.h"
#include "cli/internal/keys/key_parse/arrow_reader.h"
#include "cli/internal/routes/relay_select/selector.h"

namespace vantel::relays_view {

// The screen's state.
struct RelaysUI {
  std::shared_ptr<relay_select::Selector> selector;
  int cursor = 0;       // relay rows and face rows counted together
  std::string message;  // the status line; empty: the selector's stale-pick note
  base::Writer* out = nullptr;  // null: standard output

  // Applies one key; true when it ends the screen (Enter, q).
  bool handleKey(unsigned char key);
  // Feeds bytes through the arrow reader, drawing after each key; true when
  // the screen ends (Enter pins the cursor row first).
  bool feedKeys(key_parse::ArrowReader& reader, std::string_view bytes);
  // Reads standard input until the screen ends: end of input, a lone Escape
  // or Ctrl+C, Enter or q.
  void readKeys();
  int clamp(int row) const;
  void render();
};

// The stand-alone screen over the selector, its relays reloaded first; 0.
// Without raw mode the table is printed instead.
int RunRelaysREPL(const std::shared_ptr<relay_select::Selector>& selector);

}  // namespace vantel::relays_view
