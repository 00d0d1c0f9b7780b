// The quota tab's detail view of one harness: its transport, sign-in,
// state, plan and program, its usage windows with their reset times, when
// it was measured and its last error.
#include <algorithm>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/sessions/picker/picker_internal.h"
#include "cli/internal/sessions/picker/quota_internal.h"
#include "cli/internal/harnesses/quota_row/quota_row.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "core/protocol/harness_quota.h"

namespace vantel::picker {

namespace {

// Pads to n screen columns, measured by display width rather than bytes. At least one space is
// added, so text of n columns or more pushes the next column right instead of touching it; the
// floor also keeps a negative count from becoming a huge size_t.
std::string PadRight(std::string_view s, int n) {
  const int w = text_width::String(s);
  return std::string(s) + std::string(static_cast<size_t>(std::max(n - w, 1)), ' ');
}

std::string OrNone(std::string s) { return s.empty() ? "—" : s; }

// Two spaces of indent plus the 16-column label make values start at column 18, counted from 0.
std::string Field(std::string_view label, std::string_view value) {
  return "  " + PadRight(label, 16) + std::string(value);
}

std::string Transport(const protocol::HarnessQuota& h) {
  std::string out = OrNone(display_text::Clean(h.transport));
  if (!h.source.empty()) out += " (" + display_text::Clean(h.source) + ")";
  return out;
}

std::string Program(const protocol::HarnessQuota& h) {
  std::string out = OrNone(display_text::Clean(h.program));
  if (!h.version.empty()) {
    std::string v = display_text::Clean(h.version);
    // Adds the prefix only when it is absent, so "1.2" and "v1.2" both read "v1.2".
    if (!v.starts_with("v")) v = "v" + v;
    out += " · " + v;
  }
  return out;
}

std::string Reset(const protocol::QuotaWindow& w, base::Time now) {
  base::Result<base::Time> at = base::ParseRFC3339(w.resets_at);
  // A reset time that cannot be parsed, or is not later than now, shows as a dash, so the duration
  // below is always positive.
  if (!at.ok() || !at->After(now)) return "—";
  // Uses the offset carried by now, so the weekday and clock time are in the caller's zone, not
  // the one written in resets_at.
  const base::Time local = at->In(now.Offset());
  return PadRight("in " + quota_row::Duration(at->Sub(now)), 11) + "· " +
         base::WeekdayName(local.Weekday()).substr(0, 3) + " " +
         base::Sprintf("%02d:%02d", local.Hour(), local.Minute());
}

std::string Measured(const protocol::HarnessQuota& h, base::Time now) {
  base::Result<base::Time> at = base::ParseRFC3339(h.measured_at);
  if (!at.ok()) return "—";
  const base::Time t = at->In(now.Offset());
  return base::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", t.Year(), t.Month(), t.Day(), t.Hour(), t.Minute(),
                       t.Second()) +
         " (" + quota_row::Age(at->Unix(), now.Unix()) + " ago)";
}

// Draws the usage table, or a single "none" field when there are no windows. The widths 18 and 8
// appear in both the heading and the rows and must change together; with the indent they put
// RESETS at column 28.
void WindowLines(std::vector<std::string>& out, const protocol::HarnessQuota& h, base::Time now, const Palette& p) {
  if (h.windows.empty()) {
    out.push_back(Field("windows", "none"));
    return;
  }
  out.push_back(p.dim + "  " + PadRight("WINDOW", 18) + PadRight("USED", 8) + "RESETS" + p.reset);
  for (const protocol::QuotaWindow& w : h.windows) {
    const quota_row::Cell used = quota_row::Window(w);
    std::string line = "  " + PadRight(display_text::Clean(w.name), 18);
    if (used.alert) {
      // The padding is computed from the bare text, outside the colour escapes, to match what
      // PadRight does for a plain cell: a 3-column text gets 5 spaces.
      line += std::string(kQuotaAlert) + used.text + p.reset +
              std::string(static_cast<size_t>(std::max(8 - text_width::String(used.text), 1)), ' ');
    } else {
      line += PadRight(used.text, 8);
    }
    out.push_back(line + Reset(w, now));
  }
}

}  // namespace

QuotaLines QuotaDetailLines(const Model& m, base::Time now, const Palette& p) {
  const int width = QuotaCols(m);
  auto [h, ok] = m.SelectedQuota();
  // Without a selection the view is still drawn, from an empty quota whose blank fields turn into
  // dashes or "none".
  if (!ok) h = protocol::HarnessQuota{};
  protocol::HarnessQuotaResponse one;
  one.harnesses.push_back(h);
  // Wrapping the one harness in a response reuses the row formatting of quota_row. front() relies
  // on Rows returning a row for it.
  const quota_row::Row row = quota_row::Rows(now, one).front();

  std::vector<std::string> body;
  body.push_back(TabCells(m, p));
  body.push_back(QuotaTitleLine(m, "  " + row.kind, now, p));
  body.push_back(QuotaRule(width));
  body.push_back(Field("transport", Transport(h)));
  body.push_back(Field("sign-in", QuotaMark(row.signed_in) + " " + (row.signed_in ? "signed in" : row.auth)));
  // Shows a state such as "not_ready" as "not ready".
  body.push_back(Field("state", base::strings::ReplaceAll(OrNone(display_text::Clean(h.state)), "_", " ")));
  body.push_back(Field("plan", OrNone(display_text::Clean(h.plan))));
  body.push_back(Field("program", Program(h)));
  WindowLines(body, h, now, p);
  body.push_back(Field("measured_at", Measured(h, now)));
  const std::string reason = display_text::Clean(h.reason);
  // Tested after cleaning, so a reason that Clean reduces to nothing also reads "none".
  body.push_back(Field("last error", reason.empty() ? "none" : reason));

  QuotaLines out;
  // Clipping comes last, once each line is complete with its colours; the footer lines are not
  // clipped here.
  for (const std::string& l : body) out.body.push_back(QuotaClipLine(l, width));
  std::vector<std::string> keys = {"esc back"};
  // The refresh hint is left out when QuotaRefreshKey returns nothing, and Join then leaves no gap
  // between the other two.
  if (std::string r = QuotaRefreshKey(m); !r.empty()) keys.push_back(std::move(r));
  keys.push_back("q quit");
  out.footer.push_back(QuotaRule(width));
  out.footer.push_back(p.dim + "  " + base::strings::Join(keys, "  ") + p.reset);
  return out;
}

}  // namespace vantel::picker
