// The full-screen session picker as values: its model (entries made by
// joining the local records with the daemon's list, the cursor, the four
// tabs, the search, the state groups, the edits after row actions, the
// harness section and the quota tab's state), the screen drawn from it, and
// the plain two-line listing of the `sessions` verb.
//
// Nothing here reads a key, a file or a socket. The picker's run loop owns
// one Model per pass and is the only thread that touches it. The cursor is
// never trusted as stored: every query and motion clamps it first.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/internal/harnesses/harness_row/harness_row.h"
#include "cli/internal/screen_text/list_frame/list_frame.h"
#include "core/protocol/harness_quota.h"
#include "core/protocol/session.h"

namespace vantel::picker {

// One session line of the picker.
struct Entry {
  std::string local_id;     // empty: the daemon's session has no local record
  std::string name;         // the local record's name
  int64_t created_at = 0;   // the local record's times
  int64_t last_used_at = 0;
  protocol::SessionInfo pty;  // only sid set when the daemon did not list it
  bool pty_found = false;
  bool pinned = false;

  bool HasRecord() const { return !local_id.empty(); }
  bool InUse() const { return pty_found && pty.connected; }
  bool IsHuman() const { return !(pty_found && pty.opened_kind == "agent"); }
  bool Live() const { return pty_found && pty.alive && pty.state == "live"; }
  // The name searched: the daemon's name made safe, or "—" when unlisted.
  std::string EntryName() const;
};

// 0 Human, 1 Agent, 2 Harnesses (the quota view), 3 All.
using Tab = int;
inline constexpr Tab kTabHuman = 0;
inline constexpr Tab kTabAgent = 1;
inline constexpr Tab kTabHarnesses = 2;
inline constexpr Tab kTabAll = 3;

struct Filter {
  Tab tab = kTabHuman;
  std::string query;
  bool searching = false;  // the search input is open
  friend bool operator==(const Filter&, const Filter&) = default;
};

struct AuthRow {
  bool active = false;  // shown as row 0
  std::string detail;
};

// The purge waiting for its answer; empty sid when none.
struct Purging {
  std::string sid;
  std::string spinner;
  std::string question;
};

// Shown instead of harness rows, and its short form.
struct HarnessNotice {
  std::string wide;
  std::string narrow;
};

// 0 none, 1 pair, 2 waiting, 3 continue, 4 checking.
using PairForm = int;

struct PairHeader {
  bool active = false;
  PairForm form = 0;
  std::string gateway;
  std::string gw_fp;
  std::string status;
  std::string key_fp;
};

// One session of the plain listing: its sid and two lines.
struct ListedRow {
  std::string sid;
  std::array<std::string, 2> lines;
};

struct QuotaState {
  protocol::HarnessQuotaResponse resp;
  bool loaded = false;
  bool refreshing = false;
  std::string failure;
  int cursor = 0;
  bool detail = false;
};

// The picker's colour strings, passed by value. DefaultPalette() is what the
// screen uses; a Palette{} (every field empty) draws without escapes.
struct Palette {
  std::string dim, sky, sky_bg, muted, green, green_bg, grey, accent, reset, connected, idle_fg, stale, current,
      diamond, sky2, lavender, auth_fg, behind, yellow;
};
Palette DefaultPalette();

class Model {
 public:
  Model() = default;
  // A model over entries already in display order; cursor 0.
  Model(std::vector<Entry> entries, std::string bound_id, std::string bound_sid);

  // Header and footer fields, filled by the run loop.
  std::string route_line;
  std::string notice;
  std::string update_version;
  std::string version;
  std::string ravudid_version;
  std::string own_kind;  // empty counts as "tui"
  std::string ravudid_update;
  std::string gateway_label;
  std::string user_label;
  bool gateway_switch = false;
  std::string via;
  bool relay_switch = false;
  PairHeader pair_header;
  AuthRow auth;
  bool devices = false;
  std::string footer_host, footer_gw, footer_latency, footer_ttl;
  bool footer_probing = false;
  int footer_rows = 0;  // terminal height
  int cols = 0;         // terminal width; 0 or less: unknown
  list_frame::Viewport view;
  Purging purging;
  std::vector<harness_row::Row> harnesses;
  HarnessNotice harness_notice;
  std::string shown_harness;  // ref of the harness shown in place of the current session
  std::string zone;           // zone of quota times; empty: local

  const std::vector<Entry>& entries() const { return entries_; }
  int cursor() const { return cursor_; }
  void SetCursor(int row) { cursor_ = row; }

  ::vantel::picker::Filter Filter() const { return filter_; }
  void SetFilter(const ::vantel::picker::Filter& f) { filter_ = f; }
  bool Searching() const { return filter_.searching; }
  Tab tab() const { return filter_.tab; }
  const std::string& query() const { return filter_.query; }

  // Row numbering: [auth row], new-session row, shown entries, shown harness rows.
  int AuthRows() const { return auth.active ? 1 : 0; }
  std::vector<int> Visible() const;
  std::vector<harness_row::Row> VisibleHarnesses() const;
  int LastRow() const;
  bool OnAuth() const { return auth.active && cursor_ == 0; }
  bool OnNew() const { return cursor_ == AuthRows(); }
  bool OnHarness();
  int SelectedEntryIndex() const;
  // On an entry: a copy and false; elsewhere an empty entry and whether the
  // cursor is on the new-session row.
  std::pair<Entry, bool> Selected();
  std::pair<harness_row::Row, bool> SelectedHarness();
  bool IsCurrent(const Entry& e) const;
  bool IsPurging(const Entry& e) const { return !purging.sid.empty() && purging.sid == e.pty.sid; }

  void ClampCursor();
  void Up();
  void Down();
  bool SelectEntry(const Entry& e);
  bool SelectCurrent();
  void SelectNew() { cursor_ = AuthRows(); }
  bool SelectHarness(std::string_view ref);

  void NextTab();
  void PrevTab();
  void SetTab(Tab t) { filter_.tab = t; }
  bool OnQuotaTab() const { return filter_.tab == kTabHarnesses; }
  void StartSearch() { filter_.searching = true; }
  void TypeSearch(std::string_view s);
  void BackspaceSearch();
  void ClearSearch();
  int TabCount(Tab t) const;

  void RemoveSelected();
  void RemoveSid(std::string_view sid);
  void MarkStopped(std::string_view sid);
  void MarkPurged(std::string_view sid);
  void DropSelectedRecord();
  void Repin(const std::function<bool(const Entry&)>& pinned);

  // The quota tab's state.
  void SetQuota(protocol::HarnessQuotaResponse resp, bool refreshed);
  void QuotaFailed(std::string text, bool refreshed);
  bool QuotaCanRefresh() const;
  bool StartQuotaRefresh();
  bool OpenQuotaDetail();
  bool QuotaDetail() const { return quota_.detail; }
  void CloseQuotaDetail() { quota_.detail = false; }
  std::pair<protocol::HarnessQuota, bool> SelectedQuota() const;
  const QuotaState& quota() const { return quota_; }
  // A rebuilt model takes over the previous model's quota state whole.
  void SetQuotaState(QuotaState q) { quota_ = std::move(q); }

 private:
  bool Shows(const Entry& e) const;
  bool SelectWhere(const std::function<bool(const Entry&)>& test);
  bool SelectFirstHarness();
  void StepTab(Tab t);
  void Refilter(const std::function<void(::vantel::picker::Filter&)>& change, bool typing);
  void RemoveWhere(const std::function<bool(int, const Entry&)>& test);
  void Repartition();
  void MoveQuota(int d);

  std::vector<Entry> entries_;
  int cursor_ = 0;
  std::string bound_id_;
  std::string bound_sid_;
  ::vantel::picker::Filter filter_;
  QuotaState quota_;
};

// Display order, stable: idle live sessions, then live ones in use, then the
// rest; then newest interaction, daemon creation, local use.
void SortEntries(std::vector<Entry>& entries);
// A copy sorted stably into Pinned, Idle, Live and Stopped groups.
std::vector<Entry> PartitionEntriesByState(std::vector<Entry> entries);
// "connected", "closed", "exited", "interrupted", "idle" or "stale".
std::string RemoteState(const protocol::SessionInfo& info);
// 0 pinned, 1 idle, 2 connected, 3 anything else.
int EntrySectionRank(const Entry& e);
std::string SectionIcon(int rank);
std::string SectionLabel(int rank);

// The relative age: "—", "just now", "5m ago", "3h ago", "2d ago".
std::string Ago(int64_t now, int64_t then);

// Draws one picker screen in one write. May clamp the cursor; moves the
// model's viewport.
void Render(const std::function<void(std::string_view)>& write, Model& m, int64_t now, std::string_view own_fp,
            const Palette& p);

// The plain listing of the `sessions` verb: the column header and two lines
// per shown entry.
std::pair<std::string, std::vector<ListedRow>> Listing(const std::vector<Entry>& entries, Tab tab, int64_t now,
                                                       std::string_view own_fp, std::string_view own_kind,
                                                       const Palette& p, std::string_view daemon_version, int cols);

}  // namespace vantel::picker
