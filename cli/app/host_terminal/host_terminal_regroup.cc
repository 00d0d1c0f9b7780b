#include "cli/app/host_terminal/host_terminal_regroup.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/json.h"
#include "cli/app/host_terminal/host_terminal_layout_json.h"
#include "cli/internal/trell_client/trell_records.h"

namespace vantel::app::host_terminal {

const base::Error& kErrMovedPaneMissing = base::Sentinel("trell: the moved pane did not appear in its group");

namespace {

std::mutex& waitMu() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}
PaneWait& waitSlot() {
  static PaneWait* w = new PaneWait;
  return *w;
}

struct Listed {
  std::vector<Place> sessions;
};
VANTEL_JSON(Listed, (sessions, "sessions"))

base::Result<std::vector<Place>> listed(const trell_client::Client& client) {
  VANTEL_ASSIGN_OR_RETURN(std::string out, client.Run({"ls"}));
  Listed l;
  if (base::Error e = base::json::Unmarshal(out, l)) return base::Errorf("trell ls: %w", e);
  return l.sessions;
}

bool keyed(const Place& p, const std::string& key, const trell_view::BoxView& view) {
  return SyncGroupKey(view.HiddenLabel(p.label)) == key;
}

}  // namespace

PaneWait CurrentPaneWait() {
  std::lock_guard<std::mutex> lock(waitMu());
  return waitSlot();
}

ScopedPaneWait::ScopedPaneWait(PaneWait w) {
  std::lock_guard<std::mutex> lock(waitMu());
  old_ = waitSlot();
  waitSlot() = w;
}

ScopedPaneWait::~ScopedPaneWait() {
  std::lock_guard<std::mutex> lock(waitMu());
  waitSlot() = old_;
}

std::optional<OpenTarget> RegroupTarget(const std::vector<OpenTarget>& targets, const Identity& id) {
  for (const OpenTarget& t : targets) {
    if (id.Covers(t) && t.user == id.user) {
      OpenTarget found = t;
      found.sid = id.sid;
      return found;
    }
  }
  return std::nullopt;
}

bool GroupOwnsUser(const SyncGroup& g, const OpenTarget& target) {
  for (const SyncWindow& w : g.windows) {
    for (const SyncBlock& b : w.blocks) {
      const Identity id = ParseIdentity(b.label);
      if (id.ok && id.user == target.user && id.Covers(target)) return true;
    }
  }
  return false;
}

const SyncGroup* Home(const std::vector<SyncGroup>& groups, const std::string& key, const OpenTarget& target) {
  const SyncGroup* first = nullptr;
  for (const SyncGroup& g : groups) {
    if (SyncGroupKey(g.label) != key) continue;
    if (!g.empty && target.view_own && !GroupOwnsUser(g, target)) continue;
    if (!g.empty) return &g;
    if (first == nullptr) first = &g;
  }
  return first;
}

std::string RegroupPlanner::Labelled(const SyncGroup& h, const std::string& label) const {
  for (const SyncWindow& w : h.windows) {
    if (owns && owns(h, w)) continue;
    for (const SyncBlock& b : w.blocks) {
      if (b.label == label) return b.id;
    }
  }
  return {};
}

std::optional<RegroupMove> RegroupPlanner::PlanBlock(const std::vector<SyncGroup>& groups, const SyncGroup& g,
                                                     const SyncWindow& w, const SyncBlock& b,
                                                     const std::vector<OpenTarget>& targets,
                                                     const std::string& only) const {
  if (!only.empty() && only != b.id) return std::nullopt;
  const Identity id = ParseIdentity(b.label);
  if (!id.ok) return std::nullopt;
  std::optional<OpenTarget> found = RegroupTarget(targets, id);
  if (!found) return std::nullopt;
  auto [target, view] = view_of ? view_of(*found) : std::make_pair(*found, here);
  const std::string key = target.GroupKey();
  const bool same = trell_view::SameView(here, view);
  if (same && SyncGroupKey(g.label) == key) return std::nullopt;
  RegroupMove m{.from_session = g.id,
                .block = b.id,
                .label = target.BlockLabel(),
                .key = key,
                .target = target,
                .focused = !g.active.empty() && g.active == w.id && w.focused == b.id,
                .cross = !same,
                .to = view};
  if (m.label.empty()) m.label = b.label;
  if (const SyncGroup* h = Home(groups, key, target); h != nullptr && same) {
    m.target_session = h->id;
    m.existing = Labelled(*h, b.label);
    if (m.existing.empty()) m.existing = Labelled(*h, m.label);
  }
  return m;
}

std::vector<RegroupMove> RegroupPlanner::Plan(const std::vector<SyncGroup>& groups,
                                              const std::vector<OpenTarget>& targets, const std::string& only) const {
  std::vector<RegroupMove> moves;
  for (const SyncGroup& g : groups) {
    for (const SyncWindow& w : g.windows) {
      if (owns && owns(g, w)) continue;
      for (const SyncBlock& b : w.blocks) {
        if (std::optional<RegroupMove> m = PlanBlock(groups, g, w, b, targets, only)) moves.push_back(std::move(*m));
      }
    }
  }
  return moves;
}

base::Result<std::string> FindGroup(const trell_client::Client& client, const std::string& key,
                                    const trell_view::BoxView& view) {
  VANTEL_ASSIGN_OR_RETURN(std::vector<Place> sessions, listed(client));
  for (const Place& p : sessions) {
    if (keyed(p, key, view)) return p.session_id.empty() ? p.id : p.session_id;
  }
  return std::string();
}

base::Result<std::string> FindHandMade(const trell_client::Client& client, const std::string& key,
                                       const trell_view::BoxView& view) {
  VANTEL_ASSIGN_OR_RETURN(std::vector<Place> sessions, listed(client));
  for (const Place& p : sessions) {
    if (!keyed(p, key, view)) continue;
    base::Result<SyncGroup> g = ReadSyncGroup(client, p);
    if (g.ok() && !g->HoldsVantel()) return g->id;
  }
  return std::string();
}

base::Error WaitForBlock(const trell_client::Client& client, const std::string& group, const std::string& label) {
  const PaneWait w = CurrentPaneWait();
  const auto deadline = std::chrono::steady_clock::now() + w.wait;
  for (;;) {
    base::Result<View> v = ReadView(client, group);
    if (v.ok()) {
      for (const ViewWindow& win : v->windows) {
        for (const Place& p : AllBlocks(win)) {
          if (p.label == label) return {};
        }
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return kErrMovedPaneMissing;
    std::this_thread::sleep_for(w.poll);
  }
}

base::Error CloseOld(SyncApplier& applier, const std::string& group, const std::string& block) {
  base::Error e = applier.Call(group, "block.close", base::json::Marshal(trell_client::BlockRef{block}).value_or("{}"));
  if (base::Is(e, trell_client::kErrTargetNotFound)) return {};
  return e;
}

}  // namespace vantel::app::host_terminal
