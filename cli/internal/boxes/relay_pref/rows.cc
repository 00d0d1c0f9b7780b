/*
 * Flattens the saved relays and the published faces into one list in a single pass, so each
 * relay's own row comes out in saved order with its children directly below it.
 */
#include "cli/internal/boxes/relay_pref/rows.h"

#include "cli/internal/routes/quillane_matrix/pick.h"

namespace vantel::relay_pref {

std::vector<Row> Rows(const State& state, const FacesMap& faces) {
  std::vector<Row> rows;
  rows.reserve(state.relays.size());
  for (int j = 0; j < static_cast<int>(state.relays.size()); ++j) {
    const Relay& r = state.relays[j];
    rows.push_back(Row{.relay = j, .id = r.id});
    bool pick_found = false;
    if (auto it = faces.find(r.id); it != faces.end()) {
      for (const quillane_matrix::Face& f : it->second) {
        if (!f.IsLAN()) continue;
        rows.push_back(Row{.relay = j, .id = r.id, .face = f});
        // An empty token is no pick, so it must not count as a match.
        if (!f.Pick.empty() && f.Pick == r.pick) pick_found = true;
      }
    }
    // The saved token is all that is known of a withdrawn face, so its address is split back out
    // of the token.
    if (!r.pick.empty() && !pick_found) {
      rows.push_back(Row{.relay = j,
                         .id = r.id,
                         .face = quillane_matrix::Face{.Address = quillane_matrix::SplitPickToken(r.pick).address,
                                                       .Kind = "lan",
                                                       .Pick = r.pick,
                                                       .Dialable = false},
                         .stale = true});
    }
  }
  return rows;
}

}  // namespace vantel::relay_pref
