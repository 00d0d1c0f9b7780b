// The full-screen list of every route of a session's box, over the attach's
// screen: the gateway's relays with their faces, then the box's ssh hosts,
// then this machine's socket, the route in use marked. ⏎ switches the
// session to the row's route (through the route switch); on relay rows the
// keys K/J, s, i, a and p edit the gateway's relay preferences at once, as
// the relay screens do. It runs on the attach's key loop and reads its keys
// from the attach's stdin chunks. The same list serves the reconnect box's
// `t transport`: there a pick is not announced to other clients, and the
// route the reconnect is already trying is redialled at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/io.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/boxes/relay_pref/list_view.h"
#include "cli/internal/boxes/relay_pref/rows.h"
#include "cli/internal/routes/transport_target/transport_target.h"

namespace vantel::terminal_io {
class KeySource;
}

namespace vantel::app::route_list {

using transport_target::Box;
using transport_target::Target;

struct Row {
  Target target;
  relay_pref::Row row;  // relay rows: the relay list's row
  bool is_relay = false;
  bool current = false;
};

// The relay rows (faces, stale and undialable ones included) in priority
// order, then the ssh hosts, then the local socket; the view they were made
// with.
std::pair<std::vector<Row>, relay_pref::ListView> ListRows(const Box& box, bool connected);
// Why ⏎ cannot switch to a face row; empty when it can.
std::string FaceRefusal(const relay_pref::Row& row);

// One open list.
struct TransportList {
  Box tb;
  bool connected = false;
  int cursor = 0;
  std::string message;
  base::Writer* out = nullptr;

  std::string Bar() const;
  // The lines under the rows of view: the note, the gateway, the row that
  // dials first and the keys.
  std::vector<std::string> Bottom(const relay_pref::ListView& view) const;
  void Render();
  // Returns the row when the list ends with it.
  std::optional<Row> Enter();
  void RelayKey(unsigned char key);
  void Probe(bool clear_first);
  // The row picked (or none) and whether the list ends.
  std::pair<std::optional<Row>, bool> HandleKey(unsigned char key);
  std::optional<Row> Run(terminal_io::KeySource& keys);
  void StartOnCurrent();

 private:
  std::optional<Row> RowAt() const;
};

// `/transport` without a target: the notice the composer shows.
std::string RunTransportPicker(attach::AttachSession& s, bool this_only, const std::string& message, const Box& box);

// The reconnect box's choice: offered when the box has another route.
bool HasOtherRoute(bool connected);
void TransportFromBox(attach::AttachSession& s);
void SwitchFromBox(attach::AttachSession& s, const Box& box, const Target& target);

// The route list for `/transport`, once for the process; the reconnect
// box's hooks, per attach.
void InstallRouteList();
void WireRouteList(attach::AttachSession& s);

}  // namespace vantel::app::route_list
