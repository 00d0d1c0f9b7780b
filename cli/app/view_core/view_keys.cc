/*
 * Turns raw terminal bytes into view actions, wheel keys and taps. parseViewKeys accepts a chunk
 * only if the whole of it is view keys, while splitMouseReports accepts anything and lifts the
 * reports out of it. Both read SGR reports through sgrParts. Nothing is remembered between calls,
 * so the caller passes in whether the view is scrolled.
 */
#include "cli/app/view_core/view_keys.h"

#include <algorithm>
#include <array>

namespace vantel::app::view_core {
namespace {

struct KeyRow {
  std::string_view seq;
  ViewAct act;
};

// Tried in this order against the start of the input.
constexpr std::array<KeyRow, 12> kViewKeyTable{{
    {"\x1b[A", {-1, 0, false}},
    {"\x1bOA", {-1, 0, false}},
    {"\x1b[B", {1, 0, false}},
    {"\x1bOB", {1, 0, false}},
    {"\x1b[C", {0, 1, false}},
    {"\x1bOC", {0, 1, false}},
    {"\x1b[D", {0, -1, false}},
    {"\x1bOD", {0, -1, false}},
    {"\x1b[F", {0, 0, true}},
    {"\x1bOF", {0, 0, true}},
    {"\x1b[4~", {0, 0, true}},
    {"\x1b[8~", {0, 0, true}},
}};

constexpr std::string_view kSgrLead = "\x1b[<";
constexpr std::string_view kLegacyLead = "\x1b[M";

bool isDecimal(std::string_view s) {
  // Nine digits at most keep decimal() within a 32-bit int; it checks nothing itself, so call this
  // first.
  if (s.empty() || s.size() > 9) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int decimal(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// Empty fields are kept: "65;;5" gives three fields, and an empty string gives one.
std::vector<std::string_view> splitFields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t semi = s.find(';', start);
    if (semi == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, semi - start));
    start = semi + 1;
  }
}

// The end (index of the final letter) of the SGR report at the start of b,
// with its three fields; npos when b holds none.
struct SgrParts {
  std::size_t final = std::string_view::npos;
  std::vector<std::string_view> fields;
};

SgrParts sgrParts(std::string_view b) {
  SgrParts p;
  if (!b.starts_with(kSgrLead)) return p;
  const std::size_t end = b.find_first_of("Mm", kSgrLead.size());
  if (end == std::string_view::npos) return p;
  p.fields = splitFields(b.substr(kSgrLead.size(), end - kSgrLead.size()));
  // Only the button is checked here; sgrPress checks column and row. Fields may be filled even on
  // failure, so callers test final.
  if (p.fields.size() != 3 || !isDecimal(p.fields[0])) return p;
  p.final = end;
  return p;
}

}  // namespace

ViewKeyRead sgrMouseAct(std::string_view b) {
  const SgrParts p = sgrParts(b);
  if (p.final == std::string_view::npos) return {};
  ViewKeyRead r{.len = p.final + 1, .ok = true};
  const int code = decimal(p.fields[0]);
  // Bit 64 marks the wheel and the low two bits its direction: 64 is up, 65 down, and 81 (65 plus
  // a modifier bit) still down. Other reports stay ok with an empty action, so they are swallowed.
  if ((code & 64) != 0) {
    if ((code & 3) == 0) r.act.dr = -3;
    if ((code & 3) == 1) r.act.dr = 3;
  }
  return r;
}

ViewKeyRead nextViewKey(std::string_view b, bool scrolled) {
  for (const KeyRow& row : kViewKeyTable) {
    if (b.starts_with(row.seq)) return {row.act, row.seq.size(), true};
  }
  if (!b.empty() && b[0] == 'g' && scrolled) return {{0, 0, true}, 1, true};
  if (b.size() > 2 && b.starts_with(kSgrLead)) return sgrMouseAct(b);
  // A legacy report has a fixed length of six bytes. Here even its wheel does nothing, whereas
  // splitMouseReports turns that into a wheel key.
  if (b.size() > 5 && b.starts_with(kLegacyLead)) return {{}, 6, true};
  return {};
}

ViewKeysParse parseViewKeys(std::string_view chunk, bool scrolled) {
  ViewKeysParse out;
  while (!chunk.empty()) {
    const ViewKeyRead k = nextViewKey(chunk, scrolled);
    // Returning a fresh result drops the actions read so far, so a rejected chunk is never half
    // applied.
    if (!k.ok || k.len == 0) return {};
    chunk.remove_prefix(k.len);
    if (k.act == ViewAct{}) continue;
    out.acts.push_back(k.act);
    // Later keys are read in the state that earlier ones lead to: after an up, g follows; after a
    // follow, g makes the chunk fail.
    scrolled = !k.act.isFollow;
  }
  out.ok = true;
  return out;
}

MouseReport mouseReportAt(std::string_view b) {
  const SgrParts p = sgrParts(b);
  if (p.final != std::string_view::npos) return {p.final + 1, decimal(p.fields[0]), true};
  if (b.size() >= 6 && b.starts_with(kLegacyLead)) {
    // Legacy bytes carry an offset of 32: '`' is 96, hence button 64.
    return {6, static_cast<unsigned char>(b[3]) - 32, true};
  }
  return {};
}

SgrPressAt sgrPress(std::string_view report) {
  const SgrParts p = sgrParts(report);
  if (p.final == std::string_view::npos || report[p.final] != 'M') return {};
  if (!isDecimal(p.fields[1]) || !isDecimal(p.fields[2])) return {};
  return {decimal(p.fields[1]), decimal(p.fields[2]), true};
}

MouseSplit splitMouseReports(std::string_view chunk) {
  MouseSplit out;
  std::size_t i = 0;
  while (i < chunk.size()) {
    const std::string_view at = chunk.substr(i);
    const MouseReport m = at[0] == '\x1b' ? mouseReportAt(at) : MouseReport{};
    if (!m.ok) {
      out.rest.push_back(chunk[i]);
      ++i;
      continue;
    }
    out.found = true;
    const std::string_view report = at.substr(0, m.len);
    i += m.len;
    // Requiring bit 2 to be clear leaves out the sideways wheel (66, 67). Button 225 becomes 65,
    // while 84 keeps its modifier bits.
    if ((m.button & 64) != 0 && (m.button & 2) == 0) {
      // Motion and extended-button bits go; modifier bits stay.
      out.wheelKeys += std::string(kSgrLead) + std::to_string(m.button & ~(32 | 128)) + ";1;1M";
      continue;
    }
    // The exact match with 0 rules out presses with modifiers and motion; sgrPress then rejects
    // releases.
    if (m.button == 0 && report.starts_with(kSgrLead)) {
      const SgrPressAt p = sgrPress(report);
      if (p.ok) out.taps.push_back({p.col, p.row});
    }
  }
  return out;
}

int panLeftForTap(const PanGeometry& g, TapPoint tap) {
  const int w = std::max(g.cols, 1);
  const int h = std::max(g.rows - 1, 1);
  if (tap.col > w || tap.row < 2 || tap.row > h + 1) return -1;
  if (g.modelCols <= w) return -1;
  // With 80 columns the step is 64, columns 1 to 16 pan left and 65 to 80 pan right. Below five
  // columns w / 5 is 0, so no column pans left.
  const int step = std::max(4 * w / 5, 1);
  int left = 0;
  if (tap.col <= w / 5) {
    left = g.left - step;
  } else if (tap.col > 4 * w / 5) {
    left = g.left + step;
  } else {
    return -1;
  }
  // The last writer column never moves past the right edge: from 0 on a 120-column screen, 64 is
  // cut to 40.
  return std::max(0, std::min(left, g.modelCols - w));
}

}  // namespace vantel::app::view_core
