// Drawing the relay list: the whole relays screen (RenderList) and single
// rows for another screen's frame (ListView::RenderRow, PlainRow), aligned
// under one header (ColumnHeader). Widths and cuts count characters, not
// bytes. Everything the relay tool supplied (ids, URLs, face addresses, pick
// tokens, kinds) and the note are made safe to draw here; a clean text is
// left as it is, so the columns stand.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/io.h"
#include "base/timefmt.h"
#include "cli/internal/boxes/relay_pref/rows.h"
#include "cli/internal/boxes/relay_pref/state.h"

namespace vantel::relay_pref {

// 24-bit foreground styles of the rows.
inline constexpr std::string_view kRowAmber = "\033[38;2;245;200;120m";  // the cursor row and mark
inline constexpr std::string_view kRowGreen = "\033[38;2;150;225;150m";  // usable relays, the pinned face
inline constexpr std::string_view kRowGrey = "\033[38;2;116;120;128m";   // skipped or cooling; face rows
inline constexpr std::string_view kRowDim = "\033[2m";
inline constexpr std::string_view kRowReset = "\033[0m";

// Column widths. The TTL column holds the longest text a failed probe
// gives a relay ("cooldown 59m59s", "cooldown 1h0m0s").
inline constexpr int kAddrWidth = 34;
inline constexpr int kTTLWidth = 15;

// A row's style (an escape text, possibly empty) and its text.
struct StyledRow {
  std::string style;
  std::string text;
  friend bool operator==(const StyledRow&, const StyledRow&) = default;
};

// What a screen hands in to draw relay rows: one gateway's preferences and
// the facts the relay selector knows of each relay.
struct ListView {
  State prefs;
  std::string chosen;                                  // the chosen relay's id
  std::map<std::string, std::string> url;              // relay id to its URL
  std::map<std::string, std::vector<std::string>> lan;  // relay id to its LAN URLs
  FacesMap faces;
  std::map<std::string, std::string> kinds;            // relay id to its kind
  std::map<std::string, base::Duration> latency;       // the last measured round trip
  std::map<std::string, std::string> ttl;              // the TTL column's text
  base::Time instant;                                  // decides whether a cool-down runs
  std::string head;  // the relay the next dial tries first; empty when none would be
  bool show_address = false;  // face rows show the face's address, not its pick token

  // The row as the relays screen draws it, without the cursor prefix; the
  // calling screen adds its own mark and colours. current: the row is the
  // route in use ("● current").
  StyledRow RenderRow(const Row& row, bool current) const;
};

// The whole relays screen in one write: the cursor hidden, the screen
// cleared, the bar, the header, the rows with the cursor row marked (a
// cursor past the end marks the last row), the note (when not empty) and the
// footer line.
base::Error RenderList(base::Writer& out, const ListView& view, int cursor, std::string_view note);

// Which row of the list the next dial tries first ("row 3 dials first"), or
// that none would be dialled: the rows stand in the saved order, and a
// relay cooling, skipped or off-subnet gives up its turn.
std::string DialsFirst(const ListView& view);

// A row for a route that is no relay (the local route, an ssh host).
std::string PlainRow(std::string_view address, std::string_view type, bool current);

// The header every relay row aligns with, in dim.
std::string ColumnHeader();

// text fitted to kAddrWidth characters: "—" for an empty text, a longer one
// cut to 33 characters and "…", a shorter one padded with blanks.
std::string addrCell(std::string_view text);

// d rounded to the nearest millisecond, as duration text (42ms, 1.235s).
std::string LatencyText(base::Duration d);

}  // namespace vantel::relay_pref
