// The relay pickers other screens open without leaving themselves: the
// relays list screen drawn into the box picker and fed by its keys, and the
// quick relay switch of the session picker, a small panel that only moves a
// cursor and pins. Both read the caller's key source and report whether a
// relay was pinned, so the caller can act on it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/keys/key_source/key_source.h"
#include "cli/internal/boxes/relay_pref/list_view.h"
#include "cli/internal/routes/relay_select/selector.h"

namespace vantel::app::relay_pickers {

using Output = std::function<void(std::string_view)>;

// The relays list screen over the selector: its keys act as on the relays
// verb's screen (an i pin is saved at once); true only when Enter pinned the
// cursor row. q, Ctrl+C, a lone Esc and the end of input leave with false.
bool RunRelaySubPicker(key_source::KeySource& keys, const Output& out,
                       const std::shared_ptr<relay_select::Selector>& selector);

// What the quick switch did: pinned, and the relay the pin belongs to.
struct QuickPin {
  bool pinned = false;
  std::string relay;
  friend bool operator==(const QuickPin&, const QuickPin&) = default;
};
// The panel: ↑↓ (and k, j) move, Enter pins the cursor row, q, Ctrl+C, a
// lone Esc and the end of input leave without a pin.
QuickPin RunQuickRelaySwitch(key_source::KeySource& keys, const Output& out,
                             const std::shared_ptr<relay_select::Selector>& selector);

// The panel's lines: the bar titled "relay · " and the label (cut past 26
// characters), an empty line, then one line per relay list row with the
// cursor row marked.
std::vector<std::string> QuickRelayLines(std::string_view label, const relay_pref::ListView& view, int cursor);

// The where, health and latency cells of one row.
struct QuickCells {
  std::string where;
  std::string health;
  std::string latency;  // a blank and the latency, or empty
  friend bool operator==(const QuickCells&, const QuickCells&) = default;
};
QuickCells QuickRowCells(const relay_pref::Row& row, const relay_pref::Relay& relay,
                         const relay_pref::ListView& view);

}  // namespace vantel::app::relay_pickers
