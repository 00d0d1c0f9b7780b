#include "cli/internal/boxes/relays_view/relays_table.h"

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "base/tabwriter.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/routes/quillane_matrix/gateway_name.h"

namespace vantel::relays_view {
namespace {

using display_text::Clean;

std::string Where(relay_pref::LANKind kind) {
  if (kind == relay_pref::kLAN) return "lan";
  if (kind == relay_pref::kOffSubnet) return "lan*";
  return "—";
}

void WriteRelayRow(base::TabWriter& tw, const relay_select::RelayRow& r, const relay_select::CLISnapshot& snap) {
  (void)tw.Write(base::Sprintf("%s\t%s\t%s\t%s\t%s\t%s\n", r.rank > 0 ? std::to_string(r.rank) : "", Clean(r.id),
                               r.url.empty() ? "—" : Clean(r.url), Where(r.kind), Clean(r.observed),
                               RelayStatus(r, snap)));
}

void WriteFaceRows(base::TabWriter& tw, const relay_select::RelayRow& r, const relay_select::CLISnapshot& snap) {
  for (const relay_pref::Row& row : r.face_rows) {
    const quillane_matrix::Face& f = *row.face;
    std::string status;
    if (row.stale) {
      status = "stale — not published";
    } else if (!f.Dialable) {
      status = "not dialable";
    } else if (r.id == snap.chosen && !f.Pick.empty() && f.Pick == r.pick) {
      status = glyph::Now().Pinned + " pinned";
    }
    (void)tw.Write(base::Sprintf("\t%s\t%s\t%s\t%s\t%s\n", "↳", Clean(f.Pick.empty() ? f.Address : f.Pick), "lan", "",
                                 status));
  }
}

}  // namespace

std::string ShortDuration(base::Duration d) {
  const int64_t s = (d + base::kSecond / 2) / base::kSecond;
  if (s < 60) return base::Sprintf("%ds", s);
  if (s < 3600) return base::Sprintf("%dm", s / 60);
  return base::Sprintf("%dh%02dm", s / 3600, s % 3600 / 60);
}

std::string RelayStatus(const relay_select::RelayRow& row, const relay_select::CLISnapshot& snap) {
  if (row.skip) return "⊘ skip";
  if (row.kind == relay_pref::kOffSubnet) return "offline (off-subnet)";
  if (row.cooldown_left > base::Duration::zero()) return "zz retry " + ShortDuration(row.cooldown_left);
  if (!snap.chosen.empty() && row.id == snap.chosen) return glyph::Now().Pinned + " pinned";
  if (!snap.head.empty() && row.id == snap.head) return "preferred";
  return "";
}

void RenderRelaysTable(base::Writer& out, const relay_select::CLISnapshot& snap) {
  const std::string note =
      snap.gateway_count > 1
          ? base::Sprintf("  (%d gateways · `relays gateway <id>` to switch)", snap.gateway_count)
          : std::string();
  std::string head = base::Sprintf("gateway %s (%s)%s\n\n", Clean(snap.display_name),
                                   Clean(quillane_matrix::ShortGatewayKey(snap.gateway)), note);
  if (snap.rows.empty()) {
    (void)out.Write(head + std::string(kNoRelaysLine) + "\n");
    return;
  }
  (void)out.Write(head);
  std::vector<const relay_select::RelayRow*> ranked;
  for (const relay_select::RelayRow& r : snap.rows) {
    if (r.rank > 0) ranked.push_back(&r);
  }
  std::sort(ranked.begin(), ranked.end(), [](const auto* a, const auto* b) { return a->rank < b->rank; });
  for (const relay_select::RelayRow& r : snap.rows) {
    if (r.rank == 0) ranked.push_back(&r);
  }
  base::TabWriter tw(&out, 0, 8, 2, ' ', 0);
  (void)tw.Write("#\tRELAY\tURL\tWHERE\tOBSERVED\tSTATUS\n");
  for (const relay_select::RelayRow* r : ranked) {
    WriteRelayRow(tw, *r, snap);
    WriteFaceRows(tw, *r, snap);
  }
  (void)tw.Flush();
  std::string tail;
  if (!snap.stale_note.empty()) tail += "\n" + Clean(snap.stale_note) + "\n";
  tail += "\nverbs: relays priority <id…> · relays skip <id> · relays use <id|face> · relays auto · relays probe\n";
  (void)out.Write(tail);
}

}  // namespace vantel::relays_view
