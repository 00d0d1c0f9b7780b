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
