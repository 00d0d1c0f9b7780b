// The relay list: one gateway's relays in their saved order, each followed
// by the LAN faces the route matrix publishes for it and, when the face the
// user picked is no longer published, a stale row for that pick. The relay
// screens, the quick relay switch and the route list all walk these rows,
// so a row index means the same thing on each of them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"
#include "cli/internal/boxes/relay_pref/state.h"

namespace vantel::relay_pref {

// Relay id to the faces the matrix lists for it, in the matrix's order.
using FacesMap = std::map<std::string, std::vector<quillane_matrix::Face>>;

struct Row {
  int relay = 0;    // index of the relay in the State's list
  std::string id;   // the relay id
  std::optional<quillane_matrix::Face> face;  // none: the relay's own row
  bool stale = false;  // the relay's saved pick, which no published face offers
  bool IsChild() const { return face.has_value(); }
  friend bool operator==(const Row&, const Row&) = default;
};

// For each relay in order: its own row, a row for each of its "lan" faces,
// then a stale row (not dialable, kind "lan") for a saved pick that none of
// them carries. Faces of other kinds give no rows.
std::vector<Row> Rows(const State& state, const FacesMap& faces);

}  // namespace vantel::relay_pref
