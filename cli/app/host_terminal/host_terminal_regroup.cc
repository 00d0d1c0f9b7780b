#include "cli/app/host_terminal/host_terminal_regroup.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "base/env_period.h"
#include "base/format.h"
#include "base/json.h"
#include "cli/app/host_terminal/host_terminal_layout_json.h"
#include "cli/app/host_terminal/host_terminal_view.h"
#include "cli/internal/trell/trell_client/trell_records.h"

namespace vantel::app::host_terminal {

const base::Error& kErrMovedPaneMissing = base::Sentinel("trell: the moved pane did not appear in its group");

namespace {

std::mutex& waitMu() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}
PaneWait& waitSlot() {
  static PaneWait* w = [] {
    auto* first = new PaneWait;
    first->wait = base::PeriodFromEnv(kPaneWaitEnv, first->wait);
    return first;
  }();
  return *w;
}

struct RegroupWindow {
  std::string window_id;
};
VANTEL_JSON(RegroupWindow, (window_id, "window_id"))
struct LabelReq {
  std::string block_id, label;
};
VANTEL_JSON(LabelReq, (block_id, "block_id"), (label, "label"))

template <class T>
std::string jsonOf(const T& v) {
  return base::json::Marshal(v).value_or("{}");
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
    if (SyncGroupKeyView(g.label) != key) continue;
    if (!g.empty && target.view_own && !GroupOwnsUser(g, target)) continue;
    if (!g.empty) return &g;
    if (first == nullptr) first = &g;
  }
  return first;
}

std::string RegroupPlanner::Labelled(const SyncGroup& h, const std::string& label) const {
  // The layout check only for a window holding the label: it is the dearer
  // test, and planning every block asks this of each home's windows.
  for (const SyncWindow& w : h.windows) {
    for (const SyncBlock& b : w.blocks) {
      if (b.label != label) continue;
      if (owns && owns(h, w)) break;
      return b.id;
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
  if (same && SyncGroupKeyView(g.label) == key) return std::nullopt;
  RegroupMove m{.from_session = g.id,
                .block = b.id,
                .label = target.BlockLabel(),
                .key = key,
                .target = target,
                .focused = !g.active.empty() && g.active == w.id && w.focused == b.id,
                .cross = !same,
                .to = view};
  if (m.label.empty()) m.label = b.label;
  // Only a home on this server is named; another server's is found there.
  if (const SyncGroup* h = same ? Home(groups, key, target) : nullptr; h != nullptr) {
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

std::vector<std::string> AttachArgv(const std::string& self, const OpenTarget& t) {
  const std::string who = t.user.empty() ? std::string() : t.user + "@";
  return {self, who + (t.route.empty() ? t.box : t.route), "-s", t.sid};
}

base::Error Focus(trell_client::Client& client, const std::string& group, const std::string& window,
                  const std::string& block) {
  auto call = [&](const std::string& method, const std::string& payload) {
    return client.Run({"api", "call", "-s", group, method, payload}).error();
  };
  if (!window.empty() && client.Has("session.focus_window")) {
    VANTEL_TRY(call("session.focus_window", jsonOf(RegroupWindow{window})));
  }
  if (client.Has("session.focus_block")) VANTEL_TRY(call("session.focus_block", jsonOf(trell_client::BlockRef{block})));
  return {};
}

base::Result<std::string> FindHome(trell_client::Client& client, const RegroupMove& m) {
  if (!m.target.view_own) return FindGroup(client, m.key, m.to);
  VANTEL_ASSIGN_OR_RETURN(std::vector<SyncGroup> groups, ReadSyncGroups(client, m.to));
  if (const SyncGroup* h = Home(groups, m.key, m.target)) return h->id;
  return FindHandMade(client, m.key, m.to);
}

namespace {

struct OpenedMove {
  Opened at;
  bool created = false;
  base::Error err;
};

OpenedMove openMoved(trell_client::Client& client, SyncApplier& a, const std::string& self, const RegroupMove& m) {
  OpenedMove r;
  std::string group = m.target_session;
  if (group.empty()) {
    base::Result<std::string> home = FindHome(client, m);
    if (!home.ok()) {
      r.err = home.error();
      return r;
    }
    group = *home;
  }
  std::vector<std::string> args;
  if (group.empty()) {
    args = {"new", ShownLabel(m.to, m.key, m.target.box), "--shell=none", "--"};
  } else {
    args = {"run", "-s", group, "--shell=none"};
    if (!m.focused) args.push_back("--focus=false");
    args.push_back("--");
  }
  for (std::string& w : AttachArgv(self, m.target)) args.push_back(std::move(w));
  r.created = group.empty();
  base::Result<Opened> o = a.Open(args, group);
  if (!o.ok()) {
    if (const Opened* part = base::As<Opened>(o.error())) r.at = *part;
    r.err = o.error();
    return r;
  }
  r.at = *o;
  if (base::Error e = a.Call(r.at.group, "session.set_block_label", jsonOf(LabelReq{r.at.block, m.label}))) {
    r.err = base::Errorf("%s: %w", "session.set_block_label", e);
    return r;
  }
  if (client.Has("session.disown_block")) {
    a.Warn(a.Call(r.at.group, "session.disown_block", jsonOf(trell_client::BlockRef{r.at.block})));
  }
  return r;
}

void closeVerified(const RegroupDeps& d, SyncApplier& base_applier, const RegroupMove& m) {
  base::Error e = CloseOld(base_applier, m.from_session, m.block);
  if (!e) return;
  e = base::Errorf("the pane is open in %s; closing the old pane %s: %w", m.key, m.block, e);
  if (d.on_warn) {
    d.on_warn(e);
  } else {
    base_applier.Warn(e);
  }
}

}  // namespace

base::Error MoveTrellPane(const RegroupDeps& d, const RegroupMove& m) {
  SyncApplier base_applier(*d.client, d.out);
  std::optional<trell_client::Client> other;
  if (m.cross) other.emplace(d.client->Bin(), m.to.own ? std::string() : m.to.server);
  trell_client::Client& dest = other ? *other : *d.client;
  SyncApplier a(dest, d.out);
  auto moved = [&](const std::string& group, const std::string& block) {
    if (d.on_moved && !group.empty() && !block.empty()) d.on_moved(dest, group, block);
  };
  if (!m.existing.empty()) {
    if (m.focused) a.Warn(Focus(dest, m.target_session, "", m.existing));
    closeVerified(d, base_applier, m);
    moved(m.target_session, m.existing);
    return {};
  }
  OpenedMove o = openMoved(dest, a, d.self, m);
  if (o.err) return a.Undo(o.at.group, o.at.window, o.at.block, o.created, o.err);
  if (base::Error e = WaitForBlock(dest, o.at.group, m.label)) {
    return a.Undo(o.at.group, o.at.window, o.at.block, o.created, e);
  }
  if (m.focused) a.Warn(Focus(dest, o.at.group, o.at.window, o.at.block));
  closeVerified(d, base_applier, m);
  moved(o.at.group, o.at.block);
  return {};
}

void RegroupOnAttach(trell_client::Client& client, bool background, const trell_client::Host& host,
                     const OpenTarget& target, const client_config::Config& cfg, const RegroupHooks& h) {
  if (!host.Inside) return;
  auto log = [&](const base::Error& e) {
    if (h.log) h.log(e);
  };
  RegroupViews views(client, cfg, nullptr, h.resolve);
  const trell_view::BoxView here = views.Here(host.Server);
  base::Result<std::vector<SyncGroup>> groups = ReadSyncGroups(client, here);
  if (!groups.ok()) {
    log(groups.error());
    return;
  }
  const LayoutStore layouts = views.Layouts(here);
  const RegroupPlanner planner{
      .here = here,
      .view_of = [&](const OpenTarget& t) { return views.ViewOf(t); },
      .owns = [&](const SyncGroup& g, const SyncWindow& w) { return layouts.OwnsWindow(g, w); }};
  std::vector<RegroupMove> moves = planner.Plan(*groups, {target}, host.Block);
  if (moves.size() != 1) return;
  RegroupMove m = std::move(moves.front());
  if (m.cross && m.to.own) return;  // never from a view server back to the main one
  m.focused = !background;
  if (h.move_state) h.move_state->store(1);
  const RegroupDeps d{.client = &client, .self = h.self, .on_warn = h.log, .on_moved = h.on_moved};
  if (base::Error e = MoveTrellPane(d, m)) {
    log(e);
    const std::int32_t was = h.move_state ? h.move_state->exchange(0) : 0;
    if (was == 2 && h.queue_reconnect) h.queue_reconnect();
  }
}

}  // namespace vantel::app::host_terminal
