// Display order and the state groups of the picker's entries.
#include <algorithm>

#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/sessions/picker/picker.h"

namespace vantel::picker {
namespace {

// Ranks by whether the session could be opened without sharing it: live with nobody connected is
// 0, live and connected is 1. Everything else is 2, including an entry the daemon did not list,
// because Live() needs pty_found.
int Class(const Entry& e) {
  if (e.Live() && !e.InUse()) return 0;
  if (e.Live()) return 1;
  return 2;
}

std::string EntryState(const Entry& e) { return e.pty_found ? RemoteState(e.pty) : "stale"; }

// The ended states and "stale" all share rank 3, so new state names land in Stopped unless added
// here.
int SectionRankState(std::string_view state) {
  if (state == "idle") return 1;
  if (state == "connected") return 2;
  return 3;
}

}  // namespace

void SortEntries(std::vector<Entry>& entries) {
  // Unlisted entries carry only a sid, so among themselves they tie on both daemon times and
  // last_used_at decides.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (Class(a) != Class(b)) return Class(a) < Class(b);
    if (a.pty.last_interact_at != b.pty.last_interact_at) return a.pty.last_interact_at > b.pty.last_interact_at;
    if (a.pty.created_at != b.pty.created_at) return a.pty.created_at > b.pty.created_at;
    return a.last_used_at > b.last_used_at;
  });
}

std::vector<Entry> PartitionEntriesByState(std::vector<Entry> entries) {
  // Stability keeps the incoming order inside each group, so run SortEntries first.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return EntrySectionRank(a) < EntrySectionRank(b); });
  return entries;
}

std::string RemoteState(const protocol::SessionInfo& info) {
  // The connection is tested before the state, so a connected session reads "connected" whatever
  // its state says.
  if (info.connected) return "connected";
  if (info.state == "closed" || info.state == "exited" || info.state == "interrupted") return info.state;
  if (info.alive) return "idle";
  return "stale";
}

std::string EntryStateOf(const Entry& e) { return EntryState(e); }

// A pin outranks the state: a pinned stale entry gets 0, not 3.
int EntrySectionRank(const Entry& e) { return e.pinned ? 0 : SectionRankState(EntryState(e)); }

std::string SectionIcon(int rank) {
  const auto g = glyph::Now();
  switch (rank) {
    case 0: return g.Pinned;
    case 1: return g.Idle;
    case 2: return g.Live;
    default: return g.Stopped;
  }
}

std::string SectionLabel(int rank) {
  switch (rank) {
    case 0: return "Pinned";
    case 1: return "Idle";
    case 2: return "Live";
    default: return "Stopped";
  }
}

}  // namespace vantel::picker
