/*
 * Drives the picker's Model with hand-built entries and harness rows, then checks which row ends
 * up selected, with no terminal or daemon involved. Most checks go through sids rather than cursor
 * numbers, since the selection is meant to follow an entry while filters, removals and regrouping
 * change its row. Without an auth row, row 0 is the new session, entries start at row 1 and
 * harness rows come after them. The sorting and state-group tests call the free functions
 * directly.
 */
#include <gtest/gtest.h>

#include "cli/internal/sessions/picker/picker.h"

namespace vantel::picker {
namespace model_test {
namespace {

// A listed session (state "live", alive) with an optional local record.
Entry Listed(std::string local_id, std::string sid, std::string name) {
  Entry e;
  e.local_id = std::move(local_id);
  // Differs from the daemon's name on purpose, so a test can tell which of the two was used.
  e.name = "local " + name;
  e.pty.sid = std::move(sid);
  e.pty.name = std::move(name);
  e.pty.alive = true;
  e.pty.state = "live";
  e.pty_found = true;
  return e;
}

// A local record whose session the daemon did not list.
Entry Unlisted(std::string local_id, std::string sid, std::string name) {
  // pty_found keeps its default, which is what makes the entry count as not listed.
  Entry e;
  e.local_id = std::move(local_id);
  e.name = std::move(name);
  e.pty.sid = std::move(sid);
  return e;
}

// Reads the full list in its stored order, hidden entries included, so it shows regrouping
// whatever the filter.
std::vector<std::string> Sids(const Model& m) {
  std::vector<std::string> out;
  for (const auto& e : m.entries()) out.push_back(e.pty.sid);
  return out;
}

std::string SelectedSid(Model& m) {
  auto [e, on_new] = m.Selected();
  // On a harness or auth row this gives an empty string, because Selected returns an empty entry
  // there.
  return on_new ? "<new>" : e.pty.sid;
}

harness_row::Row Harness(std::string project, std::string name) {
  harness_row::Row r;
  r.project = std::move(project);
  r.name = std::move(name);
  return r;
}

TEST(PickerModel, EmptyModelHasOnlyTheNewSessionRow) {
  Model m({}, "", "");
  EXPECT_EQ(m.cursor(), 0);
  m.Up();
  EXPECT_EQ(m.cursor(), 0);
  // The new-session row is both first and last, so neither direction can move.
  m.Down();
  EXPECT_EQ(m.cursor(), 0);
  auto [e, on_new] = m.Selected();
  EXPECT_TRUE(on_new);
  EXPECT_TRUE(e.pty.sid.empty());
  EXPECT_EQ(m.SelectedEntryIndex(), -1);
}

TEST(PickerModel, CursorIsClampedAndDoesNotWrap) {
  Model m({Listed("l1", "s1", "one"), Listed("l2", "s2", "two")}, "", "");
  // Row 0 is the new session, so two entries make row 2 the last.
  m.SetCursor(99);
  EXPECT_EQ(SelectedSid(m), "s2");  // clamped to the last row
  m.Down();
  EXPECT_EQ(m.cursor(), 2);
  m.SetCursor(-5);
  m.Up();
  EXPECT_EQ(m.cursor(), 0);
}

TEST(PickerModel, AuthRowHoldsTheCursorThroughRefilterAndRepartition) {
  Model m({Listed("l1", "s1", "lab"), Listed("l2", "s2", "other")}, "", "");
  m.auth.active = true;
  // The cursor was at 0 all along; turning auth on puts its row there and pushes the new-session
  // row to 1.
  ASSERT_TRUE(m.OnAuth());
  m.TypeSearch("la");
  EXPECT_TRUE(m.OnAuth());
  m.NextTab();
  EXPECT_TRUE(m.OnAuth());
  // Pinning s2 reorders the entries, but the auth row above them must hold the cursor.
  m.Repin([](const Entry& e) { return e.pty.sid == "s2"; });
  EXPECT_TRUE(m.OnAuth());
  m.Down();
  EXPECT_TRUE(m.OnNew());
  EXPECT_EQ(m.cursor(), 1);
}

TEST(PickerModel, RefilterFromTheNewSessionRow) {
  const struct {
    std::string query;
    std::string want;  // the selected sid, "<new>" or a harness ref
  } cases[] = {
      {"ab", "s2"},          // typing moves to the first matching entry
      {"bui", "h/builder"},  // no entry matches: the first matching harness row
      {"zzz", "<new>"},      // nothing matches
  };
  for (const auto& c : cases) {
    // For "ab", both "Lab" and "tabby" match without regard to case, and s2 comes first in the
    // list.
    Model m({Listed("l1", "s1", "zero"), Listed("l2", "s2", "Lab"), Listed("l3", "s3", "tabby")}, "", "");
    m.harnesses = {Harness("h", "builder")};
    ASSERT_TRUE(m.OnNew());
    m.TypeSearch(c.query);
    auto [h, on_h] = m.SelectedHarness();
    EXPECT_EQ(on_h ? h.Ref() : SelectedSid(m), c.want) << c.query;
  }
  // Changing the tab or clearing the search leaves the cursor on the row.
  Model m({Listed("l1", "s1", "zero")}, "", "");
  // The agent tab has no entries here, so staying on the row is not just a matter of having
  // nowhere else to go once the first tab is back.
  m.NextTab();
  m.PrevTab();
  EXPECT_TRUE(m.OnNew());
  m.StartSearch();
  m.ClearSearch();
  EXPECT_TRUE(m.OnNew());
  EXPECT_FALSE(m.Searching());
}

TEST(PickerModel, RefilterKeepsTheSelectedEntryOrHarness) {
  Model m({Listed("l1", "s1", "alpha"), Listed("l2", "s2", "alps"), Listed("l3", "s3", "beta")}, "", "");
  m.harnesses = {Harness("p", "alpine"), Harness("p", "zulu")};
  m.SetCursor(2);  // s2
  m.TypeSearch("al");
  EXPECT_EQ(SelectedSid(m), "s2");
  m.TypeSearch("p");  // "alp": s1, s2 and alpine still show
  EXPECT_EQ(SelectedSid(m), "s2");
  m.BackspaceSearch();
  EXPECT_EQ(m.query(), "al");
  // Under "al" the rows are 1 for s1, 2 for s2 and 3 for alpine. The first step reaches alpine and
  // the second stays there, on the last row.
  m.Down();
  m.Down();  // s1, s2, then alpine
  auto [h, on_h] = m.SelectedHarness();
  ASSERT_TRUE(on_h);
  // Clearing brings beta back, so alpine moves from row 3 to row 4 and has to be found by its ref.
  m.ClearSearch();
  auto [h2, on_h2] = m.SelectedHarness();
  EXPECT_TRUE(on_h2);
  EXPECT_EQ(h2.Ref(), "p/alpine");
  // The selected entry filtered away: the first shown entry.
  m.SetCursor(3);
  m.TypeSearch("alp");
  EXPECT_EQ(SelectedSid(m), "s1");
}

TEST(PickerModel, BackspaceRemovesOneCharacter) {
  Model m({}, "", "");
  m.TypeSearch("aé");
  m.BackspaceSearch();
  EXPECT_EQ(m.query(), "a");
  m.BackspaceSearch();
  // One more than there are characters, to show that an empty query is left alone.
  m.BackspaceSearch();
  EXPECT_EQ(m.query(), "");
}

TEST(PickerModel, MatchingUsesTheDaemonNameOnly) {
  Model m({Listed("l1", "s1", "Work"), Unlisted("l2", "s2", "work"), Unlisted("l3", "s3", "other")}, "", "");
  // The all tab shows every entry, so only the query decides what is visible.
  m.SetTab(kTabAll);
  m.TypeSearch("WOR");
  EXPECT_EQ(m.Visible(), std::vector<int>{0});  // a local record's own name is never searched
  m.ClearSearch();
  // Unlisted entries are named by this dash, so searching for it finds both of them.
  m.TypeSearch("—");
  EXPECT_EQ(m.Visible(), (std::vector<int>{1, 2}));
}

TEST(PickerModel, TabsAndCounts) {
  Entry agent = Listed("", "s3", "bot");
  agent.pty.opened_kind = "agent";
  Model m({Listed("l1", "s1", "ab"), Unlisted("l2", "s2", "x"), agent}, "", "");
  protocol::HarnessQuotaResponse q;
  q.harnesses.resize(4);
  m.SetQuota(q, false);
  // Matches "ab" and "bot". The unlisted entry appears as a dash, so it does not count until the
  // query is cleared.
  m.TypeSearch("b");
  EXPECT_EQ(m.TabCount(kTabHuman), 1);
  EXPECT_EQ(m.TabCount(kTabAgent), 1);
  EXPECT_EQ(m.TabCount(kTabAll), 2);
  EXPECT_EQ(m.TabCount(kTabHarnesses), 4);  // the query is ignored
  m.ClearSearch();
  EXPECT_EQ(m.TabCount(kTabHuman), 2);

  m.SetTab(kTabHuman);
  m.PrevTab();
  EXPECT_EQ(m.tab(), kTabHuman);
  // Row 2 of the human tab is s2, as unlisted records count as human.
  m.SetCursor(2);
  m.NextTab();  // 1: s2 is human, so the first agent entry
  EXPECT_EQ(SelectedSid(m), "s3");
  const int before = m.cursor();
  m.NextTab();  // entering the quota tab leaves the session cursor
  EXPECT_TRUE(m.OnQuotaTab());
  EXPECT_EQ(m.cursor(), before);
  m.Down();  // moves the quota cursor
  EXPECT_EQ(m.quota().cursor, 1);
  m.NextTab();
  // The quota cursor moved meanwhile, but the session cursor is still the row it was before the
  // visit.
  EXPECT_EQ(m.tab(), kTabAll);
  EXPECT_EQ(m.cursor(), before);
  m.NextTab();
  EXPECT_EQ(m.tab(), kTabAll);
}

TEST(PickerModel, RemoveKeepsTheSelection) {
  Model m({Listed("a", "s1", "a"), Listed("b", "s2", "b"), Listed("c", "s3", "c"), Listed("d", "s4", "d")}, "", "");
  m.SetCursor(3);  // s3
  // One shown entry above the selection goes, so the cursor drops from 3 to 2 and stays on s3.
  m.RemoveSid("s1");
  EXPECT_EQ(SelectedSid(m), "s3");
  m.RemoveSelected();  // the one that took its place
  EXPECT_EQ(SelectedSid(m), "s4");
  // Removing s4 leaves the cursor past the end at 2; clamping brings it to 1, which is s2.
  m.RemoveSelected();  // the last row
  EXPECT_EQ(SelectedSid(m), "s2");
  m.RemoveSid("");
  EXPECT_EQ(Sids(m), std::vector<std::string>{"s2"});

  // A hidden entry above the selection does not move the cursor.
  Entry agent = Listed("x", "sa", "bot");
  agent.pty.opened_kind = "agent";
  Model h({agent, Listed("a", "s1", "a"), Listed("b", "s2", "b")}, "", "");
  h.SetCursor(2);  // tab 0 shows s1, s2
  // The agent is at index 0, above the selection in the list, but has no row in this tab. The
  // cursor must stay at 2.
  h.RemoveSid("sa");
  EXPECT_EQ(SelectedSid(h), "s2");
}

TEST(PickerModel, MarkStopped) {
  Model m({Listed("a", "s1", "a"), Listed("b", "s2", "b")}, "", "");
  m.MarkStopped("s2");
  const auto& e = m.entries()[1];
  EXPECT_FALSE(e.pty.alive);
  EXPECT_EQ(e.pty.state, "closed");
  // Stopping alone does not regroup or remove anything.
  EXPECT_EQ(Sids(m), (std::vector<std::string>{"s1", "s2"}));
}

TEST(PickerModel, MarkPurgedKeepsRecordsAndDropsTheDaemonOnlyEntry) {
  Entry idle = Listed("", "s0", "idle");
  idle.pty.state = "";  // alive, not connected: idle
  Model m({Listed("a", "s1", "one"), idle, Listed("b", "s1", "dup"), Listed("", "s1", "daemon"),
           Listed("c", "s2", "two")},
          "", "");
  m.SetCursor(5);  // s2
  // Of the three entries with this sid, two have records and stay as unlisted; the third is known
  // only from the daemon and goes. Five entries become four.
  m.MarkPurged("s1");
  ASSERT_EQ(m.entries().size(), 4u);
  int kept = 0;
  for (const auto& e : m.entries()) {
    if (e.pty.sid == "s1") {
      ++kept;
      EXPECT_TRUE(e.HasRecord());
      EXPECT_FALSE(e.pty_found);
      EXPECT_TRUE(e.pty.name.empty());
    }
  }
  EXPECT_EQ(kept, 2);
  EXPECT_EQ(SelectedSid(m), "s2");  // regrouped, same entry selected
  // Idle before the Stopped records.
  EXPECT_EQ(Sids(m), (std::vector<std::string>{"s0", "s2", "s1", "s1"}));
  m.MarkPurged("");
  EXPECT_EQ(m.entries().size(), 4u);
}

TEST(PickerModel, DropSelectedRecord) {
  {  // The only record of a live session: a daemon-only entry, unpinned.
    Entry e = Listed("a", "s1", "one");
    // Pinned beforehand, so the check below shows that the pin goes with the record.
    e.pinned = true;
    Model m({e, Listed("b", "s2", "two")}, "", "");
    m.SetCursor(1);
    m.DropSelectedRecord();
    ASSERT_EQ(m.entries().size(), 2u);
    const auto it = std::find_if(m.entries().begin(), m.entries().end(), [](const Entry& x) { return x.pty.sid == "s1"; });
    ASSERT_NE(it, m.entries().end());
    EXPECT_FALSE(it->HasRecord());
    EXPECT_TRUE(it->pty_found);
    EXPECT_FALSE(it->pinned);
    EXPECT_TRUE(it->name.empty());
    // The new entry has no local id, so the selection can follow it only by sid.
    EXPECT_EQ(SelectedSid(m), "s1");
  }
  {  // Another record shares the sid: removed.
    Model m({Listed("a", "s1", "one"), Listed("b", "s1", "one")}, "", "");
    m.SetCursor(1);
    // Two records share s1, so dropping one loses nothing of the session and no daemon-only entry
    // is made.
    m.DropSelectedRecord();
    EXPECT_EQ(m.entries().size(), 1u);
    EXPECT_EQ(m.entries()[0].local_id, "b");
  }
  {  // The daemon did not list the session: removed.
    Model m({Unlisted("a", "s1", "one"), Unlisted("b", "s2", "two")}, "", "");
    m.SetCursor(1);
    // With no daemon data to keep, the entry goes even though it is the only record for its sid.
    m.DropSelectedRecord();
    EXPECT_EQ(Sids(m), std::vector<std::string>{"s2"});
  }
  {  // No record, or not on an entry: nothing.
    Model m({Listed("", "s1", "one")}, "", "");
    m.SetCursor(1);
    // An entry without a record has nothing to drop; the second call is made on the new-session
    // row.
    m.DropSelectedRecord();
    m.SetCursor(0);
    m.DropSelectedRecord();
    EXPECT_EQ(m.entries().size(), 1u);
  }
}

TEST(PickerModel, RepinRegroupsKeepingTheSelection) {
  Model m({Listed("a", "s1", "a"), Listed("b", "s2", "b"), Listed("c", "s3", "c")}, "", "");
  m.SetCursor(2);  // s2
  // The test names s3 first, but s2 comes first in the list and so stays ahead. Its row goes from
  // 2 to 1, and the cursor follows.
  m.Repin([](const Entry& e) { return e.pty.sid == "s3" || e.pty.sid == "s2"; });
  EXPECT_EQ(Sids(m), (std::vector<std::string>{"s2", "s3", "s1"}));  // order inside a group kept
  EXPECT_EQ(SelectedSid(m), "s2");
  EXPECT_EQ(m.cursor(), 1);
  m.SelectNew();
  // Unpinning regroups again; the new-session row lies above the entries and is not affected.
  m.Repin([](const Entry&) { return false; });
  EXPECT_TRUE(m.OnNew());
}

TEST(PickerModel, SortEntriesIsStable) {
  // The arguments after connected are the times of last interaction, creation and last use, the
  // values on which the entries below differ.
  auto at = [](std::string sid, bool connected, int64_t interact, int64_t created, int64_t used) {
    Entry e = Listed("", std::move(sid), "n");
    e.pty.connected = connected;
    e.pty.last_interact_at = interact;
    e.pty.created_at = created;
    e.last_used_at = used;
    return e;
  };
  // Has the latest interaction of all, yet must come last: the state group outranks the times.
  Entry stopped = at("stopped", false, 900, 0, 0);
  stopped.pty.alive = false;
  std::vector<Entry> es = {stopped, at("inuse", true, 800, 0, 0), at("tie1", false, 5, 5, 5),
                           at("newer", false, 5, 5, 6), at("tie2", false, 5, 5, 5), at("fresh", false, 7, 0, 0)};
  SortEntries(es);
  std::vector<std::string> got;
  for (const auto& e : es) got.push_back(e.pty.sid);
  // Idle entries come before connected ones, whatever their times. Among the idle, interaction 7
  // beats 5, then last use 6 beats 5. Full ties keep the input order, tie1 before tie2.
  EXPECT_EQ(got, (std::vector<std::string>{"fresh", "newer", "tie1", "tie2", "inuse", "stopped"}));
}

TEST(PickerModel, StateGroups) {
  const struct {
    bool connected, alive, found;
    std::string state;
    std::string remote;
    int rank;
  } cases[] = {
      {true, true, true, "closed", "connected", 2},  // a connected "closed" session is Live
      {false, true, true, "closed", "closed", 3},
      {false, false, true, "exited", "exited", 3},
      {false, true, true, "interrupted", "interrupted", 3},
      {false, true, true, "live", "idle", 1},
      {false, false, true, "", "stale", 3},
      {true, true, false, "", "connected", 3},  // not listed: stale whatever the record says
  };
  for (const auto& c : cases) {
    Entry e;
    e.pty.connected = c.connected;
    e.pty.alive = c.alive;
    e.pty.state = c.state;
    e.pty_found = c.found;
    // RemoteState sees only the pty, so the last case still says "connected" while its rank is 3
    // because it was not listed.
    EXPECT_EQ(RemoteState(e.pty), c.remote) << c.state;
    EXPECT_EQ(EntrySectionRank(e), c.rank) << c.state << c.found;
    // Pinning overrides each of the groups above, stopped ones included.
    e.pinned = true;
    EXPECT_EQ(EntrySectionRank(e), 0);
  }
  EXPECT_EQ(SectionLabel(0), "Pinned");
  EXPECT_EQ(SectionLabel(3), "Stopped");
}

TEST(PickerModel, IsCurrentAndSelectCurrent) {
  // The second entry has no local id, so the bound sid is enough to make it current.
  Model m({Listed("a", "s1", "a"), Listed("", "s2", "b")}, "", "s2");
  EXPECT_FALSE(m.IsCurrent(m.entries()[0]));
  EXPECT_TRUE(m.IsCurrent(m.entries()[1]));
  EXPECT_TRUE(m.SelectCurrent());
  EXPECT_EQ(SelectedSid(m), "s2");
  Model b({Listed("a", "s1", "a")}, "a", "s1");
  EXPECT_TRUE(b.IsCurrent(b.entries()[0]));
  Model none({Listed("a", "s1", "a")}, "", "s1");
  EXPECT_FALSE(none.IsCurrent(none.entries()[0]));  // a record is current only by its id
}

TEST(PickerModel, QuotaState) {
  Model m({}, "", "");
  // Nothing has been loaded yet, so a refresh cannot start.
  EXPECT_FALSE(m.StartQuotaRefresh());
  protocol::HarnessQuotaResponse q;
  q.can_refresh = true;
  q.harnesses.resize(3);
  m.SetQuota(q, false);
  m.SetTab(kTabHarnesses);
  // Five steps over three rows stop at index 2.
  for (int i = 0; i < 5; ++i) m.Down();
  EXPECT_EQ(m.quota().cursor, 2);
  ASSERT_TRUE(m.OpenQuotaDetail());
  m.Up();  // the detail holds the cursor
  EXPECT_EQ(m.quota().cursor, 2);
  EXPECT_TRUE(m.StartQuotaRefresh());
  // A second start is refused while the first is running; the failure below ends it and allows
  // another.
  EXPECT_FALSE(m.StartQuotaRefresh());
  m.QuotaFailed("timeout", true);
  EXPECT_EQ(m.quota().failure, "timeout");
  EXPECT_TRUE(m.QuotaCanRefresh());
  q.harnesses.resize(1);
  // The list shrinks from three rows to one, which pulls the cursor from 2 to 0. Success also
  // clears "timeout".
  m.SetQuota(q, true);
  EXPECT_EQ(m.quota().cursor, 0);
  EXPECT_TRUE(m.quota().failure.empty());
  q.harnesses.clear();
  // The detail has been open since before the refresh; an empty list closes it, as there is no row
  // left to show.
  m.SetQuota(q, false);
  EXPECT_FALSE(m.QuotaDetail());
  EXPECT_FALSE(m.SelectedQuota().second);
}

}  // namespace
}  // namespace model_test
}  // namespace vantel::picker
