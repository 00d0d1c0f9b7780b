// The Harnesses tab's screen: the quota table with its heading, the problem
// note under it, the refresh and failure lines and the key legend; the
// detail view of one harness is quota_detail.cc's. The whole screen is one
// write.
#include <algorithm>
#include <string>
#include <vector>

#include "base/strings.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/sessions/picker/picker_internal.h"
#include "cli/internal/sessions/picker/quota_internal.h"
#include "cli/internal/harnesses/quota_row/quota_row.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "core/protocol/harness_quota.h"

namespace vantel::picker {

namespace {

// Six widths serve seven columns: QuotaJoin gives the last one, RESETS, whatever the line has
// left. Each width includes a one-cell gap, since cells are clipped to one less. At 80 columns the
// narrow set uses 2 + 62 cells and leaves 16 for the resets; at 120 the wide set uses 2 + 83 and
// leaves 35. Widening a column here shortens that remainder.
constexpr int kNarrowWidths[] = {13, 5, 16, 6, 8, 14};
constexpr int kWideWidths[] = {14, 6, 20, 8, 10, 25};
constexpr std::string_view kColumns[] = {"HARNESS", "VIA", "AUTH", "5 H", "WEEKLY", "OTHER", "RESETS"};

std::string Spaces(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

// The narrow AUTH column holds 15 cells, of which the mark and its space take 2, leaving 13.
// "sign-in needed" has 14, so it gets a shorter wording of 12 instead of losing its end to the
// ellipsis. A signed-in text keeps what stands before its first " · ".
std::string NarrowAuthText(const quota_row::Row& row) {
  if (row.signed_in) return base::strings::Cut(row.auth, " · ").before;
  if (row.auth == "sign-in needed") return "sign-in req.";
  return row.auth;
}

QuotaCell WindowCell(const quota_row::Cell& c) { return {c.text, c.alert ? std::string(kQuotaAlert) : ""}; }

// The windows share one cell and a cell has one colour, so a single alerting window turns the
// whole joined text into an alert. With no windows the cell shows a dash.
QuotaCell OtherCell(bool wide, const quota_row::Row& row) {
  if (row.other.empty()) return {"—", ""};
  std::vector<std::string> texts;
  bool alert = false;
  for (const quota_row::Cell& c : row.other) {
    texts.push_back(wide ? c.text : QuotaNarrowLabel(c.text));
    alert = alert || c.alert;
  }
  return {base::strings::Join(texts, ", "), alert ? std::string(kQuotaAlert) : ""};
}

std::vector<std::string> RowLines(const Model& m, const Palette& p, base::Time now, int width) {
  const bool wide = width >= 120;
  const std::vector<int> widths = wide ? std::vector<int>(std::begin(kWideWidths), std::end(kWideWidths))
                                       : std::vector<int>(std::begin(kNarrowWidths), std::end(kNarrowWidths));
  std::vector<std::string> out;
  std::vector<QuotaCell> heading;
  for (std::string_view c : kColumns) heading.push_back({std::string(c), ""});
  out.push_back(p.dim + QuotaJoin("  ", heading, widths, width, "") + p.reset);
  // The row index is matched against the cursor here, and QuotaProblemNote uses the same index on
  // resp.harnesses, so rows and harnesses must stay in step, one row per harness in the same
  // order.
  const std::vector<quota_row::Row> rows = quota_row::Rows(now, m.quota().resp);
  const glyph::Set g = glyph::Now();
  for (size_t j = 0; j < rows.size(); ++j) {
    const bool at = static_cast<int>(j) == m.quota().cursor;
    const std::string prefix = at ? p.accent + g.Cursor + " " : "  ";
    const std::string base = at ? p.accent : "";
    // QuotaJoin ends by switching the base colour back on, so without this reset the accent of the
    // selected row would run into the following line.
    out.push_back(QuotaJoin(prefix, QuotaRowCells(wide, rows[j], p), widths, width, base) + p.reset);
  }
  return out;
}

}  // namespace

int QuotaCols(const Model& m) { return m.cols > 0 ? m.cols : 80; }

std::string QuotaRule(int width) { return base::strings::Repeat("─", static_cast<size_t>(std::max(width, 0))); }

std::string QuotaMark(bool signed_in) {
  if (glyph::TextInForce()) return signed_in ? "+" : "-";
  return signed_in ? "●" : "○";
}

// Works in two passes: a text that fits comes back untouched, otherwise whole UTF-8 sequences are
// added until the next would pass w − 1 cells. With w = 6, "日本語です" takes 2 + 2 cells; a third
// character would make 6, more than 5, so the result is "日本…", which is 5 cells wide. Double-width
// characters can thus leave the result a cell short of w.
std::string QuotaClip(std::string_view text, int w) {
  if (text_width::String(text) <= w) return std::string(text);
  std::string out;
  int used = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t n = 1;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte tells the length of the sequence, so a character is never split between its
    // bytes.
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    // A sequence cut short at the end of the text is taken as the bytes that remain, which keeps i
    // from passing the end.
    n = std::min(n, text.size() - i);
    const int cw = text_width::String(text.substr(i, n));
    if (used + cw > w - 1) break;
    out.append(text.substr(i, n));
    used += cw;
    i += n;
  }
  return out + "…";
}

std::string QuotaClipLine(std::string_view line, int w) {
  // QuotaClip would count or cut through the escape sequences and could drop the closing reset,
  // letting the colour run on.
  if (line.find('\x1b') != std::string_view::npos) return std::string(line);
  return QuotaClip(line, w);
}

std::string QuotaNarrowLabel(std::string_view text) {
  const size_t last = text.rfind(' ');
  // Without a trailing "%" the last word is not a percentage, so there is no label to shorten in
  // front of it.
  if (last == std::string_view::npos || !text.ends_with("%")) return std::string(text);
  const std::string_view before = text.substr(0, last);
  // Counted in characters, not bytes.
  std::vector<size_t> starts;
  for (size_t i = 0; i < before.size(); ++i) {
    if ((static_cast<unsigned char>(before[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  // A label of up to six characters stays as it is. "Sonnet only 12%" has eleven before the last
  // space, so it is cut at the seventh character's offset, 6, and becomes "Sonnet" + "." + " 12%".
  if (starts.size() <= 6) return std::string(text);
  return std::string(before.substr(0, starts[6])) + "." + std::string(text.substr(last));
}

std::string QuotaNarrowResets(std::string_view resets) {
  if (resets == "—") return std::string(resets);
  std::vector<std::string> parts = base::strings::Split(resets, " · ");
  for (std::string& part : parts) {
    const long at = base::strings::Index(part, " in ");
    // A part without " in " has no time to extract and stays whole. For "5h in 2h 5m" the match is
    // at 2, the text from 6 on is "2h 5m", and removing its space gives "2h5m".
    if (at < 0) continue;
    std::string rest = part.substr(static_cast<size_t>(at) + 4);
    rest.erase(std::remove(rest.begin(), rest.end(), ' '), rest.end());
    part = rest;
  }
  return base::strings::Join(parts, " · ");
}

std::string QuotaJoin(std::string_view prefix, const std::vector<QuotaCell>& cells, const std::vector<int>& widths,
                      int total, std::string_view base) {
  std::string out(prefix);
  // The prefix counts as two cells whatever its byte length, because it may carry colour codes. A
  // caller must pass one that is two cells wide on screen, or the columns shift.
  int used = 2;
  for (size_t i = 0; i < cells.size(); ++i) {
    const bool last = i + 1 == cells.size();
    const int w = i < widths.size() ? widths[i] : total - used;
    // Inner cells are clipped to one less than their width so that a blank always separates
    // neighbours. The last is clipped to the rest of the line: with widths 4 and 3 and a total of
    // 12 it gets 12 − 2 − 7 = 5 cells.
    const std::string text = QuotaClip(cells[i].text, last ? std::max(total - used, 0) : std::max(w - 1, 1));
    std::string colour = cells[i].fg.empty() ? std::string(base) : cells[i].fg;
    if (!base.empty() && cells[i].fg != kQuotaAlert) colour = std::string(base);
    // The reset ends the cell's own colour and the base is switched on again, so with a base the
    // line ends still coloured and the caller has to close it.
    out += colour + text + "\x1b[0m" + std::string(base);
    if (!last) out += Spaces(w - text_width::String(text));
    used += w;
  }
  return out;
}

// The order must match kColumns, because heading and rows go through QuotaJoin with the same
// widths and are lined up by position alone. The sign-in colour shows on rows without a base
// colour; on the selected row the accent replaces it.
std::vector<QuotaCell> QuotaRowCells(bool wide, const quota_row::Row& row, const Palette& p) {
  std::vector<QuotaCell> cells;
  cells.push_back({row.kind, ""});
  cells.push_back({row.via, ""});
  cells.push_back({QuotaMark(row.signed_in) + " " + (wide ? row.auth : NarrowAuthText(row)),
                   row.signed_in ? p.green : p.auth_fg});
  cells.push_back(WindowCell(row.five_hour));
  cells.push_back(WindowCell(row.weekly));
  cells.push_back(OtherCell(wide, row));
  cells.push_back({wide ? row.resets : QuotaNarrowResets(row.resets), ""});
  return cells;
}

std::string QuotaProblem(const quota_row::Row& row, const protocol::HarnessQuota& h) {
  std::vector<std::string> parts;
  std::string auth_part;
  if (!row.signed_in) {
    auth_part = row.auth;
    parts.push_back(auth_part);
  }
  if (h.state != "ok") {
    std::string state;
    if (h.state == "no_reader") {
      state = std::string(build_channel::Names().Daemon) + " has no reader for " + row.via;
    } else if (!row.other.empty()) {
      state = row.other.front().text;
    }
    // When the state merely repeats the sign-in text, it is left out so the note does not say the
    // same thing twice.
    if (!state.empty() && state != auth_part) parts.push_back(state);
  }
  return base::strings::Join(parts, ", ");
}

std::string QuotaProblemNote(const Model& m, base::Time now) {
  const protocol::HarnessQuotaResponse& resp = m.quota().resp;
  const std::vector<quota_row::Row> rows = quota_row::Rows(now, resp);
  const int cursor = m.quota().cursor;
  // An empty harness list or a cursor outside it gives no note, and the check keeps the two index
  // accesses below in range.
  if (cursor < 0 || cursor >= static_cast<int>(rows.size())) return {};
  if (QuotaProblem(rows[cursor], resp.harnesses[cursor]).empty()) return {};
  std::vector<std::pair<std::vector<std::string>, std::string>> groups;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string problem = QuotaProblem(rows[i], resp.harnesses[i]);
    if (problem.empty()) continue;
    // Only the latest group is compared. Healthy harnesses are skipped before this point, so one
    // standing between two equal problems does not part them, but a different problem does and
    // starts a new group.
    if (!groups.empty() && groups.back().second == problem) {
      groups.back().first.push_back(display_text::Clean(resp.harnesses[i].kind));
    } else {
      groups.push_back({{display_text::Clean(resp.harnesses[i].kind)}, std::move(problem)});
    }
  }
  std::vector<std::string> texts;
  for (const auto& [kinds, problem] : groups) texts.push_back(base::strings::Join(kinds, ", ") + ": " + problem);
  return "  " + base::strings::Join(texts, " · ");
}

std::string QuotaTitleLine(const Model& m, std::string_view left, base::Time now, const Palette& p) {
  const QuotaState& q = m.quota();
  std::string right;
  if (!q.loaded) {
    // A failed first read is over: its line says why, nothing is coming.
    if (q.failure.empty()) right = "refreshing…";
  } else if (q.refreshing) {
    right = display_text::Clean(q.resp.user) + "@" + display_text::Clean(q.resp.box) + " · refreshing…";
  } else {
    right = quota_row::Header(now, q.resp);
  }
  // Pushes the right text to the edge: at 80 columns a left of 15 cells and a right of 29 get 36
  // spaces. When both do not fit, one space still separates them and the line runs past the width.
  const int gap = std::max(QuotaCols(m) - text_width::String(left) - text_width::String(right), 1);
  return std::string(left) + Spaces(gap) + p.dim + right + p.reset;
}

std::string QuotaRefreshKey(const Model& m) {
  const QuotaState& q = m.quota();
  if (!q.loaded || !q.resp.can_refresh) return {};
  return q.refreshing ? "r refreshing…" : "r refresh now";
}

// Body and footer are returned apart because RenderQuota pins the footer to the bottom rows and
// cuts the body to the space above it.
QuotaLines QuotaListLines(const Model& m, base::Time now, const Palette& p) {
  const int width = QuotaCols(m);
  const QuotaState& q = m.quota();
  QuotaLines out;
  out.body.push_back(TabLine(m, p));
  out.body.push_back(QuotaTitleLine(m, "  harness quota", now, p));
  out.body.push_back(QuotaRule(width));
  if (q.loaded) {
    for (std::string& l : RowLines(m, p, now, width)) out.body.push_back(std::move(l));
    const std::string note = QuotaProblemNote(m, now);
    // Clipping comes before colouring: the colour codes must not count towards the width, and the
    // reset has to survive the cut.
    if (!note.empty()) out.body.push_back(p.dim + QuotaClip(note, width) + p.reset);
  } else {
    out.body.push_back("  reading harness quota…");
  }
  if (q.refreshing) {
    out.body.push_back(p.dim + "  ↻ asking " + std::string(build_channel::Names().Daemon) +
                       " to read every harness now (owner device) …" + p.reset);
  }
  if (!q.failure.empty()) {
    out.body.push_back(p.auth_fg + QuotaClip("  ! " + display_text::Clean(q.failure), width) + p.reset);
  }
  std::vector<std::string> keys = {"↑↓ move", "enter detail"};
  if (std::string r = QuotaRefreshKey(m); !r.empty()) keys.push_back(std::move(r));
  keys.push_back("←→ tab");
  if (m.gateway_switch) keys.push_back("b box");
  keys.push_back("q quit");
  out.footer.push_back(QuotaRule(width));
  out.footer.push_back(p.dim + "  " + base::strings::Join(keys, "  ") + p.reset);
  return out;
}

base::Time QuotaNow(const Model& m, int64_t now) {
  const base::Time t = base::Time::FromUnix(now);
  return m.zone == "UTC" ? t.UTC() : t.Local();
}

void RenderQuota(const std::function<void(std::string_view)>& write, Model& m, int64_t now_unix, const Palette& p) {
  const base::Time now = QuotaNow(m, now_unix);
  const QuotaLines lines = m.quota().detail ? QuotaDetailLines(m, now, p) : QuotaListLines(m, now, p);
  const int rows = m.footer_rows;
  std::string out;
  // With no known height rows cannot be addressed, so the screen is cleared and body and footer
  // follow each other from the top.
  if (rows <= 0) {
    std::vector<std::string> all = lines.body;
    all.insert(all.end(), lines.footer.begin(), lines.footer.end());
    out = "\x1b[?25l\x1b[2J\x1b[H" + base::strings::Join(all, "\r\n");
    write(out);
    return;
  }
  // One slot per screen row, filled or not: an empty slot is still painted below and so erases
  // what the previous paint left there.
  std::vector<std::string> screen(static_cast<size_t>(rows));
  const int footer = static_cast<int>(lines.footer.size());
  // The footer has priority. With 24 rows and two footer lines the body gets slots 0 to 21 and its
  // further lines are dropped, while the footer takes slots 22 and 23.
  const int body_rows = std::max(rows - footer, 0);
  for (int i = 0; i < body_rows && i < static_cast<int>(lines.body.size()); ++i) screen[i] = lines.body[i];
  for (int i = 0; i < footer; ++i) {
    const int row = rows - footer + i;
    // On a screen shorter than the footer the row goes negative for its first lines; those are
    // dropped and its last ones stay.
    if (row >= 0) screen[row] = lines.footer[i];
  }
  // Automatic wrapping is off while painting, so a line wider than the screen cannot spill into
  // the next row, and it is switched on again after the last row. Each row is addressed by number
  // and erased first; no newline is sent, so nothing scrolls.
  out = "\x1b[?25l\x1b[?7l";
  for (int i = 0; i < rows; ++i) out += "\x1b[" + std::to_string(i + 1) + ";1H\x1b[K" + screen[i];
  out += "\x1b[?7h";
  write(out);
}

}  // namespace vantel::picker
