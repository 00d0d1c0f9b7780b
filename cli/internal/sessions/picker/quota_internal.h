// The quota tab's screen pieces, shared by its list and detail files and
// their tests; not for other packages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/timefmt.h"
#include "cli/internal/sessions/picker/picker.h"

namespace vantel::quota_row {
struct Row;
}

namespace vantel::picker {

// Bold red: every usage text that alerts.
inline constexpr std::string_view kQuotaAlert = "\x1b[38;2;255;107;94m\x1b[1m";

// One table cell: its text and colour (empty: none).
struct QuotaCell {
  std::string text;
  std::string fg;
};

struct QuotaLines {
  std::vector<std::string> body;
  std::vector<std::string> footer;
};

// The model's width, 80 when unknown.
int QuotaCols(const Model& m);
std::string QuotaRule(int width);
// "●"/"○", or "+"/"-" with the plain-text glyph set.
std::string QuotaMark(bool signed_in);
// A text wider than w keeps what fits in w − 1 cells, then "…".
std::string QuotaClip(std::string_view text, int w);
// QuotaClip for lines without an escape byte; coloured lines stay whole.
std::string QuotaClipLine(std::string_view line, int w);
// "Sonnet only 12%" → "Sonnet. 12%".
std::string QuotaNarrowLabel(std::string_view text);
// "5h in 2h 5m · weekly in 3d" → "2h5m · 3d".
std::string QuotaNarrowResets(std::string_view resets);
// The cells after prefix, each padded to its width (the last takes what is
// left); base colours every cell but the alerting ones.
std::string QuotaJoin(std::string_view prefix, const std::vector<QuotaCell>& cells, const std::vector<int>& widths,
                      int total, std::string_view base);
std::vector<QuotaCell> QuotaRowCells(bool wide, const quota_row::Row& row, const Palette& p);
// What is wrong with one harness: its sign-in text and its state; empty when
// nothing is.
std::string QuotaProblem(const quota_row::Row& row, const protocol::HarnessQuota& h);
// The note under the table while the selected harness has a problem.
std::string QuotaProblemNote(const Model& m, base::Time now);
std::string QuotaTitleLine(const Model& m, std::string_view left, base::Time now, const Palette& p);
// "r refresh now", "r refreshing…", or empty when a refresh cannot be asked.
std::string QuotaRefreshKey(const Model& m);
QuotaLines QuotaListLines(const Model& m, base::Time now, const Palette& p);
QuotaLines QuotaDetailLines(const Model& m, base::Time now, const Palette& p);
// now in the model's zone (UTC, else the local zone).
base::Time QuotaNow(const Model& m, int64_t now);

}  // namespace vantel::picker
