/*
 * Turns the daemon's quota answer into table text, measured from a time the caller gives. Each
 * harness becomes a row whose sign-in text is set whatever its state, but its usage windows are
 * read only when the state is "ok"; otherwise one cell names the state. A window goes by its kind
 * to the five-hour cell, the weekly cell or the list of others, and the first two also add the
 * span until their reset.
 */
#include "cli/internal/harnesses/quota_row/quota_row.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "cli/internal/screen_text/display_text/display_text.h"
#include "core/protocol/harness_quota.h"

namespace vantel::quota_row {
namespace {

constexpr std::string_view kDash = "—";

std::string orDash(std::string s) { return s.empty() ? std::string(kDash) : s; }

bool kindIn(std::string_view kind, std::initializer_list<std::string_view> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

bool isFiveHour(std::string_view kind) { return kindIn(kind, {"session", "five_hour"}); }
bool isWeekly(std::string_view kind) { return kindIn(kind, {"weekly_all", "seven_day"}); }

bool kimiWithoutKey(const protocol::HarnessQuota& h) { return h.kind == "kimi" && h.auth == "auth_required"; }

bool alerts(const protocol::QuotaWindow& w) {
  // A severity from the daemon overrides the limit: 95 percent with "warning" does not alert, and
  // 10 percent with "critical" does.
  if (!w.severity.empty()) return w.severity == "critical";
  return w.percent >= 90;
}

// The whole-number part of the percent, any fraction dropped.
std::string percentText(double percent) {
  // NaN and infinity have no whole-number form, and casting a double outside the range of long
  // long is undefined, so this check and both bounds must stay ahead of the cast.
  if (!std::isfinite(percent)) return "0%";
  double t = std::trunc(percent);
  if (t > 1e15) t = 1e15;
  if (t < -1e15) t = -1e15;
  return std::to_string(static_cast<long long>(t)) + "%";
}

Cell windowCell(std::string_view prefix, const protocol::QuotaWindow& w) {
  return Cell{std::string(prefix) + percentText(w.percent), alerts(w)};
}

std::string windowLabel(std::string_view kind, std::string_view name) {
  std::string label = display_text::Clean(name);
  constexpr std::string_view kScoped = "Weekly · ";
  // "Weekly · Opus" becomes "Opus" for this kind; a window of another kind keeps its name in full.
  if (kind == "weekly_scoped" && std::string_view(label).starts_with(kScoped)) label.erase(0, kScoped.size());
  return label;
}

std::string authText(const protocol::HarnessQuota& h) {
  if (h.auth == "signed_in" && !h.plan.empty()) return "signed in · " + display_text::Clean(h.plan);
  if (h.auth == "signed_in") return "signed in";
  // Has to come before the general auth_required case, or a kimi harness would read "sign-in
  // needed".
  if (kimiWithoutKey(h)) return "no key";
  if (h.auth == "auth_required") return "sign-in needed";
  if (h.auth == "not_installed") return "not installed";
  if (!h.auth.empty()) return display_text::Clean(h.auth);
  return std::string(kDash);
}

std::string stateText(const protocol::HarnessQuota& h) {
  // The missing key wins over the state, so "not_logged_in" also reads "no key" here.
  if (kimiWithoutKey(h)) return "no key";
  std::string s = orDash(display_text::Clean(h.state));
  std::replace(s.begin(), s.end(), '_', ' ');
  return s;
}

void appendReset(std::vector<std::string>& parts, base::Time now, std::string_view label,
                 const protocol::QuotaWindow& w) {
  base::Result<base::Time> at = base::ParseRFC3339(w.resets_at);
  // A time that does not parse or is not after now adds no part, so Duration gets a positive span
  // here.
  if (!at.ok() || !at->After(now)) return;
  parts.push_back(std::string(label) + " in " + Duration(at->Sub(now)));
}

Row rowOf(base::Time now, const protocol::HarnessQuota& h) {
  Row row;
  row.kind = display_text::Clean(h.kind);
  row.via = orDash(display_text::Clean(h.transport));
  row.auth = authText(h);
  row.signed_in = h.auth == "signed_in";
  if (h.state != "ok") {
    row.other.push_back(Cell{stateText(h), false});
    return row;
  }
  std::vector<std::string> resets;
  for (const protocol::QuotaWindow& w : h.windows) {
    if (isFiveHour(w.kind)) {
      // A later window of this class replaces the cell, while its reset is added to those already
      // there.
      row.five_hour = Window(w);
      appendReset(resets, now, "5h", w);
    } else if (isWeekly(w.kind)) {
      row.weekly = Window(w);
      appendReset(resets, now, "weekly", w);
    } else {
      row.other.push_back(windowCell(windowLabel(w.kind, w.name) + " ", w));
    }
  }
  if (!resets.empty()) {
    // The field starts out as a dash, which would otherwise stand in front of the joined parts.
    row.resets.clear();
    for (std::size_t i = 0; i < resets.size(); ++i) {
      if (i > 0) row.resets += " · ";
      row.resets += resets[i];
    }
  }
  return row;
}

}  // namespace

Cell Window(const protocol::QuotaWindow& window) { return windowCell("", window); }

std::vector<Row> Rows(base::Time now, const protocol::HarnessQuotaResponse& response) {
  std::vector<Row> rows;
  rows.reserve(response.harnesses.size());
  for (const protocol::HarnessQuota& h : response.harnesses) rows.push_back(rowOf(now, h));
  return rows;
}

std::string Header(base::Time now, const protocol::HarnessQuotaResponse& response) {
  std::string out = display_text::Clean(response.user) + "@" + display_text::Clean(response.box);
  base::Result<base::Time> at = base::ParseRFC3339(response.updated_at);
  if (!at.ok()) return out + " · never updated";
  return out + " · updated " + Age(at->Unix(), now.Unix()) + " ago";
}

std::string Age(int64_t t, int64_t now) {
  // Zero stands for no time and must be caught before the subtraction, or it would read as an age
  // of decades.
  if (t == 0) return std::string(kDash);
  int64_t d = std::max<int64_t>(now - t, 0);
  if (d < 60) return std::to_string(d) + "s";
  if (d < 3600) return std::to_string(d / 60) + "m";
  // Days begin at 48 hours, so 47 hours reads "47h" and "1d" does not occur.
  if (d >= 48 * 3600) return std::to_string(d / 86400) + "d";
  return std::to_string(d / 3600) + "h";
}

std::string Duration(base::Duration span) {
  int64_t mins = std::chrono::duration_cast<std::chrono::minutes>(span).count();
  if (span < std::chrono::hours(1)) return std::to_string(mins) + "m";
  // Days begin at 24 hours here, unlike in Age. 71 hours is 4260 minutes, which whole division by
  // 1440 makes "2d".
  if (span >= std::chrono::hours(24)) return std::to_string(mins / (24 * 60)) + "d";
  std::string out = std::to_string(mins / 60) + "h";
  if (mins % 60 != 0) out += " " + std::to_string(mins % 60) + "m";
  return out;
}

}  // namespace vantel::quota_row
