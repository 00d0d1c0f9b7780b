// The connections page of a session, opened from the picker with c: who is
// connected, with which role, route and streams and since when, who created
// the session and whose take is pending; t takes write, Esc cancels a take
// in flight, q goes back. This header holds the page's text, built without
// side effects, and the page itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/session.h"

namespace vantel::app::picker {

// The connections of one client, merged from the daemon's per-stream entries.
struct ConnectionGroup {
  std::string device, fp, kind, via, role, origin;
  std::vector<std::string> streams;  // distinct, first seen first
  std::int64_t since = 0;            // the earliest positive since
  bool bound = false;                // a bound writer entry: auto write

  void absorb(const protocol::SessionConnection& c);
};

struct ConnectionRow {
  std::string icon, who, route, role, stream, since, tail;
};

// Groups by device, fingerprint, kind and origin, in first-seen order.
std::vector<ConnectionGroup> groupConnections(const std::vector<protocol::SessionConnection>& conns);
ConnectionRow connectionRowOf(const ConnectionGroup& g, std::int64_t now, std::string_view ownFP,
                              std::string_view ownKind);

std::vector<std::string> wideConnectionTable(const std::vector<ConnectionRow>& rows);
std::vector<std::string> narrowConnectionTable(const std::vector<ConnectionRow>& rows, int columns);

// The page's lines, the title first.
std::vector<std::string> connectionsLines(std::string_view ownFP, std::string_view ownKind, std::int64_t now,
                                          int columns, const protocol::SessionInfo& info);
// The title bar: one line wide, two narrow.
std::vector<std::string> connectionsBar(std::string_view title, int columns);

std::vector<std::string> createdByLines(std::int64_t now, int columns, const protocol::SessionInfo& info);
std::vector<std::string> degradedConnectionLines(const protocol::SessionInfo& info);
std::string pendingTakeLine(std::int64_t now, const protocol::SessionTake& take);

// text kept to cells - 1 cells and ended in "…".
std::string capEnd(std::string_view text, int cells);
// text padded with spaces to cells; never cut.
std::string padCells(std::string_view text, int cells);

// Two clients are one when the fingerprints match and the kinds, each read
// as "app", "tui" or "agent" (anything else as none), are the same kind.
bool samePrincipal(std::string_view fpA, std::string_view kindA, std::string_view fpB, std::string_view kindB);

}  // namespace vantel::app::picker

#include <functional>

#include "base/clock.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "cli/internal/sessions/take_io/take_io.h"

namespace vantel::app::picker {

class PickerPass;

// Where the page draws, and the terminal's columns (0 when unknown).
struct ConnectionsOut {
  std::function<void(std::string_view)> write;
  std::function<int()> columns;
};

// Runs the page until q, Ctrl+C, a bare Esc with no take in flight or the end
// of the keys; a take still in flight is cancelled on the way out. The
// caller redraws its own screen.
void runConnectionsView(key_source::DeadlineKeySource& keys, const ConnectionsOut& out, take_io::TakeIO io,
                        std::string ownFP, std::string ownKind, protocol::SessionInfo info,
                        base::Clock& clock = base::DefaultClock());

// The picker's c on a listed session; replaceable as a whole.
using OpenConnectionsViewFn = std::function<void(PickerPass&, const protocol::SessionInfo&)>;
OpenConnectionsViewFn& OpenConnectionsView();

}  // namespace vantel::app::picker
