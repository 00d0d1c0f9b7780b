// The parts of moving an attach's pane into its home group that need no
// route target: finding a group by its key, waiting for a moved pane to
// show, and closing the old pane.
#pragma once

#include <string>

#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"
#include "cli/app/host_terminal/host_terminal_group_plan.h"
#include "cli/internal/trell_client/trell_client.h"
#include "cli/internal/trell_view/trell_view.h"

namespace vantel::app::host_terminal {

// How long a moved pane is waited for, process-wide: looks poll apart
// until wait has passed.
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
