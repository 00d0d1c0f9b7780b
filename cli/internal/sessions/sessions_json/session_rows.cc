/*
 * Builds the whole listing as one string, either JSON or plain lines, and hands it to the writer
 * in a single call. Row lines pass through unchanged in both forms.
 */
#include "cli/internal/sessions/sessions_json/session_rows.h"

#include <optional>

namespace vantel::sessions_json {
namespace {

struct RowsJSON {
  std::string header;
  std::optional<std::vector<SessionRow>> rows;  // engaged: [] rather than null
};
VANTEL_JSON(RowsJSON, (header, "header"), (rows, "rows"))

}  // namespace

base::Result<std::string> SessionRowsText(bool json, const std::string& header,
                                          const std::vector<SessionRow>& rows) {
  if (json) {
    VANTEL_ASSIGN_OR_RETURN(std::string text, base::json::Marshal(RowsJSON{.header = header, .rows = rows}));
    return text + "\n";
  }
  std::string text = header + "\n";
  for (const SessionRow& row : rows) {
    // An empty line still gets its newline, so a row keeps its height.
    for (const std::string& line : row.lines) text += line + "\n";
    text += "\n";
  }
  return text;
}

base::Error WriteSessionRows(base::Writer& out, bool json, const std::string& header,
                             const std::vector<SessionRow>& rows) {
  // An encoding error returns here, before anything has reached out.
  VANTEL_ASSIGN_OR_RETURN(std::string text, SessionRowsText(json, header, rows));
  return out.Write(text);
}

}  // namespace vantel::sessions_json
