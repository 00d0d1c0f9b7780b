#include "cli/app/host_terminal/host_terminal_regroup.h"

#include <array>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/env_period.h"
#include "base/format.h"
#include "base/json.h"
#include "cli/app/host_terminal/host_terminal_labels.h"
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

namespace {

// A block label's parts the regroup matches on, as views into the label:
// planning asks this of every block of every group, and again of a home's
// blocks for each move into it.
struct LabelParts {
  std::string_view gw16, user, sid;
};
bool labelParts(std::string_view label, LabelParts& out) {
  std::array<std::string_view, 4> parts;
  if (!SplitBlockLabel(label, parts)) return false;
  out = {parts[1].substr(0, 16), parts[2], parts[3]};
  return true;
}

const OpenTarget* targetOf(const std::vector<OpenTarget>& targets, std::string_view gw16, std::string_view user) {
  for (const OpenTarget& t : targets) {
    if (CoversTarget(gw16, t) && t.user == user) return &t;
  }
  return nullptr;
}

}  // namespace

std::optional<OpenTarget> RegroupTarget(const std::vector<OpenTarget>& targets, const Identity& id) {
  const OpenTarget* t = targetOf(targets, id.gw16, id.user);
  if (t == nullptr) return std::nullopt;
  OpenTarget found = *t;
  found.sid = id.sid;
  return found;
}

bool GroupOwnsUser(const SyncGroup& g, const OpenTarget& target) {
  LabelParts id;
  for (const SyncWindow& w : g.windows) {
    for (const SyncBlock& b : w.blocks) {
      if (labelParts(b.label, id) && id.user == target.user && CoversTarget(id.gw16, target)) return true;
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

namespace {

// What planning many blocks asks again and again with the same inputs:
// neighbouring blocks mostly share their target and so their home group's
// key and the home itself.
struct PlanMemo {
  bool has_key = false;
  bool unorganized = false, own_server = false, view_own = false;
  std::string user, box, key;

  bool has_home = false;
  std::string home_key;
  OpenTarget home_target;  // the members Home reads
  const SyncGroup* home = nullptr;

  const std::string& GroupKey(const OpenTarget& t) {
    if (!has_key || t.unorganized != unorganized || t.own_server != own_server || t.view_own != view_own ||
        t.user != user || t.box != box) {
      has_key = true;
      unorganized = t.unorganized;
      own_server = t.own_server;
      view_own = t.view_own;
      user = t.user;
      box = t.box;
      key = t.GroupKey();
    }
    return key;
  }

  const SyncGroup* HomeOf(const std::vector<SyncGroup>& groups, const std::string& k, const OpenTarget& t) {
    const OpenTarget& h = home_target;
    if (!has_home || k != home_key || t.view_own != h.view_own || t.user != h.user || t.box_id != h.box_id ||
        t.legacy_key != h.legacy_key || t.gw_fp != h.gw_fp) {
      has_home = true;
      home_key = k;
      home_target.view_own = t.view_own;
      home_target.user = t.user;
      home_target.box_id = t.box_id;
      home_target.legacy_key = t.legacy_key;
      home_target.gw_fp = t.gw_fp;
      home = Home(groups, k, t);
    }
    return home;
  }
};

std::optional<RegroupMove> planBlock(const RegroupPlanner& p, PlanMemo& memo, const std::vector<SyncGroup>& groups,
                                     const SyncGroup& g, const SyncWindow& w, const SyncBlock& b,
                                     const std::vector<OpenTarget>& targets, const std::string& only) {
  if (!only.empty() && only != b.id) return std::nullopt;
  LabelParts id;
  if (!labelParts(b.label, id)) return std::nullopt;
  const OpenTarget* covering = targetOf(targets, id.gw16, id.user);
  if (covering == nullptr) return std::nullopt;
  OpenTarget found = *covering;
  found.sid = id.sid;
  auto [target, view] = p.view_of ? p.view_of(found) : std::make_pair(std::move(found), p.here);
  const std::string& key = memo.GroupKey(target);
  const bool same = trell_view::SameView(p.here, view);
  if (same && SyncGroupKeyView(g.label) == key) return std::nullopt;
  std::string label = target.BlockLabel();
  RegroupMove m{.from_session = g.id,
                .block = b.id,
                .label = label.empty() ? b.label : std::move(label),
                .key = key,
                .target = std::move(target),
                .focused = !g.active.empty() && g.active == w.id && w.focused == b.id,
                .cross = !same,
                .to = std::move(view)};
  // Only a home on this server is named; another server's is found there.
  if (const SyncGroup* h = same ? memo.HomeOf(groups, m.key, m.target) : nullptr; h != nullptr) {
    m.target_session = h->id;
    m.existing = p.Labelled(*h, b.label);
    if (m.existing.empty()) m.existing = p.Labelled(*h, m.label);
  }
  return m;
}

}  // namespace

std::optional<RegroupMove> RegroupPlanner::PlanBlock(const std::vector<SyncGroup>& groups, const SyncGroup& g,
                                                     const SyncWindow& w, const SyncBlock& b,
                                                     const std::vector<OpenTarget>& targets,
                                                     const std::string& only) const {
  PlanMemo memo;
  return planBlock(*this, memo, groups, g, w, b, targets, only);
}

std::vector<RegroupMove> RegroupPlanner::Plan(const std::vector<SyncGroup>& groups,
                                              const std::vector<OpenTarget>& targets, const std::string& only) const {
  std::vector<RegroupMove> moves;
  PlanMemo memo;
  for (const SyncGroup& g : groups) {
    for (const SyncWindow& w : g.windows) {
      if (owns && owns(g, w)) continue;
      for (const SyncBlock& b : w.blocks) {
        if (std::optional<RegroupMove> m = planBlock(*this, memo, groups, g, w, b, targets, only)) {
          moves.push_back(std::move(*m));
        }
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
