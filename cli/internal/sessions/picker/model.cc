// The picker's state and every operation on it that does not draw.
#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/sessions/picker/picker_internal.h"

namespace vantel::picker {
namespace {

// The harnesses tab falls to the default and shows no entries. An entry the daemon did not list is
// never in the agent tab, whatever its other fields say.
bool InTab(const Entry& e, Tab t) {
  switch (t) {
    case kTabHuman: return e.IsHuman();
    case kTabAgent: return e.pty_found && e.pty.opened_kind == "agent";
    case kTabAll: return true;
    default: return false;
  }
}

bool Matches(const Entry& e, std::string_view query) {
  if (query.empty()) return true;
  // Both sides are lowered, so case does not matter and the query may match anywhere in the name.
  // An unlisted entry can be found only by the dash that EntryName gives it.
  return LowerText(e.EntryName()).find(LowerText(query)) != std::string::npos;
}

}  // namespace

std::string LowerText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Works by code point, not by byte, so letters outside ASCII are lowered too.
  base::utf8::ForEachRune(s, [&](char32_t r, size_t, size_t) { base::utf8::AppendRune(out, base::unicode::ToLower(r)); });
  return out;
}

std::string Entry::EntryName() const { return pty_found ? display_text::Clean(pty.name) : "—"; }

Model::Model(std::vector<Entry> entries, std::string bound_id, std::string bound_sid)
    : entries_(std::move(entries)), bound_id_(std::move(bound_id)), bound_sid_(std::move(bound_sid)) {}

bool Model::Shows(const Entry& e) const { return InTab(e, filter_.tab) && Matches(e, filter_.query); }

// Gives indexes into entries_ in list order. They go stale as soon as entries_ is reordered or
// shortened.
std::vector<int> Model::Visible() const {
  std::vector<int> out;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (Shows(entries_[i])) out.push_back(static_cast<int>(i));
  }
  return out;
}

std::vector<harness_row::Row> Model::VisibleHarnesses() const { return harness_row::Filter(harnesses, filter_.query); }

// Rows are numbered from 0: auth rows, the new-session row at AuthRows(), shown entries, then
// shown harnesses. With no auth row, 2 entries and 1 harness, the last row is 3.
int Model::LastRow() const {
  return AuthRows() + static_cast<int>(Visible().size()) + static_cast<int>(VisibleHarnesses().size());
}

bool Model::OnHarness() {
  ClampCursor();
  return cursor_ > AuthRows() + static_cast<int>(Visible().size());
}

// Does not clamp, being const, so callers that may hold a stale cursor clamp first. Gives an index
// into entries_, not a row number, and -1 on a row that is not an entry.
int Model::SelectedEntryIndex() const {
  const auto vis = Visible();
  const int k = cursor_ - AuthRows() - 1;
  if (k < 0 || k >= static_cast<int>(vis.size())) return -1;
  return vis[static_cast<size_t>(k)];
}

// Returns a copy, which stays valid while entries_ is rebuilt. An empty Entry with false means the
// cursor is on neither an entry nor the new-session row.
std::pair<Entry, bool> Model::Selected() {
  ClampCursor();
  const int i = SelectedEntryIndex();
  if (i >= 0) return {entries_[static_cast<size_t>(i)], false};
  return {Entry{}, OnNew()};
}

std::pair<harness_row::Row, bool> Model::SelectedHarness() {
  ClampCursor();
  const auto rows = VisibleHarnesses();
  const int k = cursor_ - AuthRows() - static_cast<int>(Visible().size()) - 1;
  if (k < 0 || k >= static_cast<int>(rows.size())) return {harness_row::Row{}, false};
  return {rows[static_cast<size_t>(k)], true};
}

// An entry with a local id is current only by that id, even if its sid matches the bound one. The
// sid decides only for entries without an id.
bool Model::IsCurrent(const Entry& e) const {
  if (!e.local_id.empty()) return !bound_id_.empty() && e.local_id == bound_id_;
  return !bound_sid_.empty() && e.pty.sid == bound_sid_;
}

// The outer max comes last, so the result is never negative.
void Model::ClampCursor() { cursor_ = std::max(std::min(cursor_, LastRow()), 0); }

void Model::Up() {
  if (filter_.tab == kTabHarnesses) return MoveQuota(-1);
  ClampCursor();
  if (cursor_ > 0) --cursor_;
}

void Model::Down() {
  if (filter_.tab == kTabHarnesses) return MoveQuota(1);
  ClampCursor();
  if (cursor_ < LastRow()) ++cursor_;
}

// Looks only at shown entries and takes the first match. On failure the cursor is left alone, so
// callers can try another choice.
bool Model::SelectWhere(const std::function<bool(const Entry&)>& test) {
  const auto vis = Visible();
  for (size_t k = 0; k < vis.size(); ++k) {
    if (test(entries_[static_cast<size_t>(vis[k])])) {
      cursor_ = AuthRows() + 1 + static_cast<int>(k);
      return true;
    }
  }
  return false;
}

// Tries the local id first, since several records may share one sid. The sid is the fallback,
// which also finds an entry that has just lost its record.
bool Model::SelectEntry(const Entry& e) {
  if (!e.local_id.empty() && SelectWhere([&](const Entry& x) { return x.local_id == e.local_id; })) return true;
  if (!e.pty.sid.empty()) return SelectWhere([&](const Entry& x) { return x.pty.sid == e.pty.sid; });
  return false;
}

bool Model::SelectCurrent() {
  return SelectWhere([this](const Entry& e) { return IsCurrent(e); });
}

bool Model::SelectHarness(std::string_view ref) {
  const auto rows = VisibleHarnesses();
  for (size_t k = 0; k < rows.size(); ++k) {
    if (rows[k].Ref() == ref) {
      cursor_ = AuthRows() + static_cast<int>(Visible().size()) + 1 + static_cast<int>(k);
      return true;
    }
  }
  return false;
}

bool Model::SelectFirstHarness() {
  if (VisibleHarnesses().empty()) return false;
  cursor_ = AuthRows() + static_cast<int>(Visible().size()) + 1;
  return true;
}

void Model::NextTab() {
  if (filter_.tab < kTabAll) StepTab(filter_.tab + 1);
}

void Model::PrevTab() {
  if (filter_.tab > kTabHuman) StepTab(filter_.tab - 1);
}

void Model::StepTab(Tab t) {
  quota_.detail = false;
  // Entering or leaving the harnesses tab keeps cursor_ as it is. Refilter would find no entries
  // in that tab and lose the session row, which should still be there on return.
  if (filter_.tab == kTabHarnesses || t == kTabHarnesses) {
    filter_.tab = t;
    return;
  }
  Refilter([t](::vantel::picker::Filter& f) { f.tab = t; }, false);
}

void Model::TypeSearch(std::string_view s) {
  Refilter(
      [s](::vantel::picker::Filter& f) {
        f.query += s;
        f.searching = true;
      },
      true);
}

void Model::BackspaceSearch() {
  if (filter_.query.empty()) return;
  Refilter(
      [](::vantel::picker::Filter& f) {
        // Removes one whole code point: "aé" becomes "a", although é takes two bytes.
        const auto last = base::utf8::DecodeLastRune(f.query);
        f.query.resize(f.query.size() - last.size);
      },
      true);
}

void Model::ClearSearch() {
  Refilter(
      [](::vantel::picker::Filter& f) {
        f.query.clear();
        f.searching = false;
      },
      false);
}

int Model::TabCount(Tab t) const {
  if (t == kTabHarnesses) return static_cast<int>(quota_.resp.harnesses.size());
  return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return InTab(e, t) && Matches(e, filter_.query);
  }));
}

// Notes what is selected before the change, because afterwards the same row number can mean
// another row. It then tries the same harness, the same entry, the first entry, the first harness
// and last the new-session row.
void Model::Refilter(const std::function<void(::vantel::picker::Filter&)>& change, bool typing) {
  ClampCursor();
  const auto [entry, on_new] = Selected();
  const auto [harness, on_harness] = SelectedHarness();
  const bool on_entry = SelectedEntryIndex() >= 0;
  const bool on_auth = OnAuth();
  change(filter_);
  // Auth rows do not depend on the filter, so the cursor is still right.
  if (on_auth) return;
  // Typing leaves the new-session row for the first match, so that a search lands on a result.
  // Changing the tab or clearing the search stays on the row.
  if (on_new && !typing) {
    cursor_ = AuthRows();
    return;
  }
  if (on_harness && SelectHarness(harness.Ref())) return;
  if (on_entry && Shows(entry) && SelectEntry(entry)) return;
  if (!Visible().empty()) {
    cursor_ = AuthRows() + 1;
    return;
  }
  if (SelectFirstHarness()) return;
  cursor_ = AuthRows();
}

// Keeps the cursor on the same entry by moving it up once for each shown entry removed above it.
// With s3 selected at row 3, removing s1 gives row 2, still s3. If the selected entry itself goes,
// the next one takes its row.
void Model::RemoveWhere(const std::function<bool(int, const Entry&)>& test) {
  ClampCursor();
  const int selected = SelectedEntryIndex();
  std::vector<Entry> kept;
  int shift = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const int idx = static_cast<int>(i);
    if (!test(idx, entries_[i])) {
      kept.push_back(std::move(entries_[i]));
      continue;
    }
    // A hidden entry has no row, so removing it must not shift the cursor. Entries reaching this
    // line have not been moved from, so Shows can still read them.
    if (selected >= 0 && idx < selected && Shows(entries_[i])) ++shift;
  }
  entries_ = std::move(kept);
  cursor_ -= shift;
  ClampCursor();
}

void Model::RemoveSelected() {
  ClampCursor();
  const int selected = SelectedEntryIndex();
  if (selected < 0) return;
  RemoveWhere([selected](int i, const Entry&) { return i == selected; });
}

void Model::RemoveSid(std::string_view sid) {
  // Without this, an empty sid would match every entry that has none.
  if (sid.empty()) return;
  RemoveWhere([sid](int, const Entry& e) { return e.pty.sid == sid; });
}

// Changes the entries in place without regrouping, so they keep their positions until the next
// Repartition.
void Model::MarkStopped(std::string_view sid) {
  if (sid.empty()) return;
  for (auto& e : entries_) {
    if (e.pty_found && e.pty.sid == sid) {
      e.pty.connected = false;
      e.pty.alive = false;
      e.pty.state = "closed";
    }
  }
}

// Entries with a local record stay as unlisted ones; those known only from the daemon go. The sid
// must not be a view into an entry's own pty, which is reset here before the sid is written back.
void Model::MarkPurged(std::string_view sid) {
  if (sid.empty()) return;
  for (auto& e : entries_) {
    if (e.HasRecord() && e.pty.sid == sid) {
      e.pty = protocol::SessionInfo{};
      e.pty.sid = std::string(sid);
      e.pty_found = false;
    }
  }
  RemoveWhere([sid](int, const Entry& e) { return !e.HasRecord() && e.pty.sid == sid; });
  // Losing pty_found changes an entry's group, so the list is regrouped.
  Repartition();
}

void Model::DropSelectedRecord() {
  ClampCursor();
  const int i = SelectedEntryIndex();
  if (i < 0) return;
  Entry& e = entries_[static_cast<size_t>(i)];
  if (!e.HasRecord()) return;
  if (e.pty_found) {
    // The count includes the selected entry, so 1 means that no other record stands for the
    // session. It then lives on as a daemon-only entry; otherwise, the whole entry can go.
    const auto records = std::count_if(entries_.begin(), entries_.end(),
                                       [&](const Entry& x) { return x.HasRecord() && x.pty.sid == e.pty.sid; });
    if (records <= 1) {
      // Built afresh, so the local name, the pin and the other local fields are dropped, not
      // carried over. Losing the pin may change its group.
      Entry daemon_only;
      daemon_only.pty = e.pty;
      daemon_only.pty_found = true;
      e = std::move(daemon_only);
      Repartition();
      return;
    }
  }
  RemoveSelected();
}

void Model::Repin(const std::function<bool(const Entry&)>& pinned) {
  for (auto& e : entries_) e.pinned = pinned(e);
  Repartition();
}

void Model::Repartition() {
  ClampCursor();
  const auto [entry, on_new] = Selected();
  const bool on_entry = SelectedEntryIndex() >= 0;
  const bool on_auth = OnAuth();
  entries_ = PartitionEntriesByState(std::move(entries_));
  // Auth and new-session rows lie above the entries and harness rows below an unchanged number of
  // them, so only an entry has to be found again.
  if (on_new || on_auth || !on_entry) return;
  SelectEntry(entry);
}

// A reply that is not from a refresh leaves a running one marked as running. Success clears the
// old failure text.
void Model::SetQuota(protocol::HarnessQuotaResponse resp, bool refreshed) {
  quota_.resp = std::move(resp);
  quota_.loaded = true;
  quota_.failure.clear();
  if (refreshed) quota_.refreshing = false;
  const int rows = static_cast<int>(quota_.resp.harnesses.size());
  // With no rows this is max(min(cursor, -1), 0) = 0, so the cursor never becomes negative.
  quota_.cursor = std::max(std::min(quota_.cursor, rows - 1), 0);
  if (rows == 0) quota_.detail = false;
}

void Model::QuotaFailed(std::string text, bool refreshed) {
  // The last good response stays in place, so a failed refresh does not empty the list.
  quota_.failure = std::move(text);
  if (refreshed) quota_.refreshing = false;
}

bool Model::QuotaCanRefresh() const { return quota_.loaded && quota_.resp.can_refresh && !quota_.refreshing; }

bool Model::StartQuotaRefresh() {
  if (!QuotaCanRefresh()) return false;
  quota_.refreshing = true;
  return true;
}

bool Model::OpenQuotaDetail() {
  // Needed even though the cursor is clamped: in an empty list it is 0, which is no valid index.
  if (quota_.cursor < 0 || quota_.cursor >= static_cast<int>(quota_.resp.harnesses.size())) return false;
  quota_.detail = true;
  return true;
}

std::pair<protocol::HarnessQuota, bool> Model::SelectedQuota() const {
  if (quota_.cursor < 0 || quota_.cursor >= static_cast<int>(quota_.resp.harnesses.size())) return {{}, false};
  return {quota_.resp.harnesses[static_cast<size_t>(quota_.cursor)], true};
}

void Model::MoveQuota(int d) {
  if (quota_.detail) return;
  const int rows = static_cast<int>(quota_.resp.harnesses.size());
  // Stops at both ends: with 3 rows, moving down from 2 gives min(2, 3) = 2.
  quota_.cursor = std::min(std::max(rows - 1, 0), std::max(quota_.cursor + d, 0));
}

}  // namespace vantel::picker
