// `sessions --rows`: the picker's header and two-line rows written as text
// or as one JSON object. The rows are laid out by the picker; this only
// writes them. Pure; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/json.h"

namespace vantel::sessions_json {

struct SessionRow {
  std::string sid;                 // the full sid
  std::vector<std::string> lines;  // exactly two
};
VANTEL_JSON(SessionRow, (sid, "sid"), (lines, "lines"))

// With json, {"header":…,"rows":[{"sid":…,"lines":[…,…]}…]} on one line and a
// newline (no rows give "rows":[]); the lines are the text form's bytes.
// Otherwise the header and a newline, then each row's two lines, each ended
// by a newline, and a blank line after every row.
base::Result<std::string> SessionRowsText(bool json, const std::string& header,
                                          const std::vector<SessionRow>& rows);

// Writes SessionRowsText to out in one write; returns the encoding or write error.
base::Error WriteSessionRows(base::Writer& out, bool json, const std::string& header,
                             const std::vector<SessionRow>& rows);

}  // namespace vantel::sessions_json
