// Moving an attach's pane into its home group: the planner (groups in,
// moves out), finding a group by its key, waiting for a moved pane to show,
// and closing the old pane.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"
#include "cli/app/host_terminal/host_terminal_group_plan.h"
#include "cli/app/host_terminal/host_terminal_open.h"
#include "cli/app/host_terminal/host_terminal_regroup_view.h"
#include "cli/internal/trell/trell_client/trell_client.h"
#include "cli/internal/trell/trell_view/trell_view.h"

namespace vantel::app::host_terminal {

// Whole-process tests shorten the wait for a moved pane (milliseconds).
inline constexpr const char* kPaneWaitEnv = "VANTEL_TEST_TRELL_PANE_WAIT_MS";

// How long a moved pane is waited for, process-wide: looks poll apart
// until wait has passed (kPaneWaitEnv, when set, gives the first wait).
struct PaneWait {
  base::Duration wait = 10 * base::kSecond;
  base::Duration poll = 250 * base::kMillisecond;
};
PaneWait CurrentPaneWait();
class ScopedPaneWait {
 public:
  explicit ScopedPaneWait(PaneWait w);
  ~ScopedPaneWait();
  ScopedPaneWait(const ScopedPaneWait&) = delete;
  ScopedPaneWait& operator=(const ScopedPaneWait&) = delete;

 private:
  PaneWait old_;
};

// One planned move of a block into its home group.
struct RegroupMove {
  std::string from_session;    // the group holding the block now
  std::string block;
  std::string label;           // the pane's label after the move
  std::string key;             // the home group's key
  OpenTarget target;           // with the block's sid and the view flags
  std::string target_session;  // the home group when found on the same server
  std::string existing;        // a block there already showing the session
  bool focused = false;
  bool cross = false;          // the destination is another server
  trell_view::BoxView to;      // the destination view
};

struct RegroupPlanner {
  trell_view::BoxView here;  // the server holding the planned blocks
  // The target with its view flags set, and its view.
  std::function<std::pair<OpenTarget, trell_view::BoxView>(const OpenTarget&)> view_of;
  // A saved layout owns the window.
  std::function<bool(const SyncGroup&, const SyncWindow&)> owns;

  // The moves of every block (only that block when only is set) of windows
  // no saved layout owns, in group and window order.
  std::vector<RegroupMove> Plan(const std::vector<SyncGroup>& groups, const std::vector<OpenTarget>& targets,
                                const std::string& only) const;
  std::optional<RegroupMove> PlanBlock(const std::vector<SyncGroup>& groups, const SyncGroup& g, const SyncWindow& w,
                                       const SyncBlock& b, const std::vector<OpenTarget>& targets,
                                       const std::string& only) const;
  // The first block of the group, outside windows a layout owns, with label.
  std::string Labelled(const SyncGroup& h, const std::string& label) const;
};

// The first target the identity covers with its user, given its sid.
std::optional<OpenTarget> RegroupTarget(const std::vector<OpenTarget>& targets, const Identity& id);
// The home group of key: the first candidate holding panes, else the first;
// with view_own, a candidate with panes needs one of the target's.
const SyncGroup* Home(const std::vector<SyncGroup>& groups, const std::string& key, const OpenTarget& target);
// Some block of the group is a pane of the target's user and box.
bool GroupOwnsUser(const SyncGroup& g, const OpenTarget& target);

// What moving a pane needs.
struct RegroupDeps {
  trell_client::Client* client = nullptr;  // the server holding the old pane
  std::string self;                        // this program's executable
  base::Writer* out = nullptr;             // the appliers' warnings
  std::function<void(const base::Error&)> on_warn;  // a failure to close the old pane
  // After a move: the destination's client, group and block.
  std::function<void(trell_client::Client&, const std::string& group, const std::string& block)> on_moved;
};

// Opens the session in its home group (or reuses the pane there), waits for
// the new pane, focuses it unless the move is in the background, and closes
// the old pane; a failure undoes what was opened.
base::Error MoveTrellPane(const RegroupDeps& d, const RegroupMove& m);
// self, user@route (else user@box), -s, sid.
std::vector<std::string> AttachArgv(const std::string& self, const OpenTarget& t);
// The home group on the client's server when the planner found none there.
base::Result<std::string> FindHome(trell_client::Client& client, const RegroupMove& m);
// Focuses the window (when given), then the block, as far as the server offers.
base::Error Focus(trell_client::Client& client, const std::string& group, const std::string& window,
                  const std::string& block);

// What the regroup on attach shares with the attach.
struct RegroupHooks {
  std::string self;                                // this program's executable
  std::function<void(const base::Error&)> log;     // the connection log's trell_regroup
  std::atomic<std::int32_t>* move_state = nullptr;  // 1 while the move runs, 2 once a close was held
  std::function<void()> queue_reconnect;           // a held close, after a failed move
  // After a move, with the destination's client, group and block (the host
  // start makes the labels follow them first).
  std::function<void(trell_client::Client&, const std::string&, const std::string&)> on_moved;
  // Older user@box layout labels to box ids; unset: the configured boxes'.
  RegroupViews::LayoutResolver resolve;
};

// Moves the attach's pane (the host's block) into the target's home group
// when it lies elsewhere; run once, off the key loop, after the labels.
void RegroupOnAttach(trell_client::Client& client, bool background, const trell_client::Host& host,
                     const OpenTarget& target, const client_config::Config& cfg, const RegroupHooks& h);

// "trell: the moved pane did not appear in its group"
extern const base::Error& kErrMovedPaneMissing;

// The first listed group whose label, as the view shows it, has the key;
// empty when none.
base::Result<std::string> FindGroup(const trell_client::Client& client, const std::string& key,
                                    const trell_view::BoxView& view);
// The first listed group with the key that reads and holds no pane of this
// program (one made by hand); empty when none.
base::Result<std::string> FindHandMade(const trell_client::Client& client, const std::string& key,
                                       const trell_view::BoxView& view);
// Until some block of group shows label; a read error costs one look.
base::Error WaitForBlock(const trell_client::Client& client, const std::string& group, const std::string& label);
// Closes the old pane: a pane already gone counts as closed.
base::Error CloseOld(SyncApplier& applier, const std::string& group, const std::string& block);

}  // namespace vantel::app::host_terminal
